#pragma once
// Errors as values: a Result holds either a value or the ready-to-show English
// sentence that explains why there is none. Safe to use from any thread.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace dovoz {

// The error side of a Result. Kept as its own type so that Result<std::string>
// can tell a value from an error.
struct Error {
    std::string message;

    explicit Error(std::string text) : message(std::move(text)) { }

    // "Prefix: " + lower error, the one way error texts are composed.
    [[nodiscard]] Error with_prefix(std::string_view prefix) const
    {
        return Error(std::string(prefix) + message);
    }
};

template<typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_storage(std::in_place_index<0>, std::move(value)) { }
    Result(Error error) : m_storage(std::in_place_index<1>, std::move(error)) { }

    // Lets `return some_value;` work for values convertible to T.
    template<typename U>
        requires(std::is_convertible_v<U, T> && !std::is_same_v<std::decay_t<U>, T>
                 && !std::is_same_v<std::decay_t<U>, Error>)
    Result(U&& value) : m_storage(std::in_place_index<0>, T(std::forward<U>(value)))
    {
    }

    [[nodiscard]] bool is_ok() const { return m_storage.index() == 0; }
    [[nodiscard]] bool is_error() const { return m_storage.index() == 1; }
    explicit operator bool() const { return is_ok(); }

    T& value() & { return std::get<0>(m_storage); }
    T const& value() const& { return std::get<0>(m_storage); }
    T&& value() && { return std::get<0>(std::move(m_storage)); }
    T release_value() { return std::get<0>(std::move(m_storage)); }

    Error const& error() const { return std::get<1>(m_storage); }
    std::string const& error_text() const { return std::get<1>(m_storage).message; }
    Error release_error() { return std::get<1>(std::move(m_storage)); }

    T value_or(T fallback) const& { return is_ok() ? value() : std::move(fallback); }

private:
    std::variant<T, Error> m_storage;
};

// For operations that succeed with nothing to say.
struct Unit { };

template<>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Unit) { }
    Result(Error error) : m_error(std::move(error)) { }

    [[nodiscard]] bool is_ok() const { return !m_error.has_value(); }
    [[nodiscard]] bool is_error() const { return m_error.has_value(); }
    explicit operator bool() const { return is_ok(); }

    void value() const { }
    void release_value() { }
    Error const& error() const { return *m_error; }
    std::string const& error_text() const { return m_error->message; }
    Error release_error() { return std::move(*m_error); }

private:
    std::optional<Error> m_error;
};

inline Error make_error(std::string text) { return Error(std::move(text)); }

} // namespace dovoz

// Early return on error, like AK's TRY: `auto text = TRY(read_file(path));`.
// Uses a GNU statement expression, which GCC and Clang both support.
#define TRY(expression)                                   \
    ({                                                    \
        auto&& _try_result = (expression);                \
        if (_try_result.is_error())                       \
            return _try_result.release_error();           \
        std::move(_try_result).release_value();           \
    })

// The same, with "Prefix: " put before the lower error.
#define TRY_PREFIXED(prefix, expression)                                \
    ({                                                                  \
        auto&& _try_result = (expression);                              \
        if (_try_result.is_error())                                     \
            return _try_result.release_error().with_prefix(prefix);    \
        std::move(_try_result).release_value();                         \
    })
