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

// E is Error or a type derived from it that says more (HttpError): its
// Result still composes with TRY in functions returning Result<U>, which
// take the error as a plain Error.
template<typename T, typename E = Error>
class [[nodiscard]] Result {
public:
    Result(T value) : m_storage(std::in_place_index<0>, std::move(value)) { }
    Result(E error) : m_storage(std::in_place_index<1>, std::move(error)) { }

    // Lets `return some_value;` work for values convertible to T.
    template<typename U>
        requires(std::is_convertible_v<U, T> && !std::is_same_v<std::decay_t<U>, T>
                 && !std::is_base_of_v<Error, std::decay_t<U>>)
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

    E const& error() const { return std::get<1>(m_storage); }
    std::string const& error_text() const { return std::get<1>(m_storage).message; }
    E release_error() { return std::get<1>(std::move(m_storage)); }
    // The error's kind, for error types that carry one.
    auto error_kind() const
        requires requires(E const& e) { e.kind; }
    {
        return error().kind;
    }

    T value_or(T fallback) const& { return is_ok() ? value() : std::move(fallback); }

private:
    std::variant<T, E> m_storage;
};

// For operations that succeed with nothing to say.
struct Unit { };

template<typename E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(Unit) { }
    Result(E error) : m_error(std::move(error)) { }

    [[nodiscard]] bool is_ok() const { return !m_error.has_value(); }
    [[nodiscard]] bool is_error() const { return m_error.has_value(); }
    explicit operator bool() const { return is_ok(); }

    void value() const { }
    void release_value() { }
    E const& error() const { return *m_error; }
    std::string const& error_text() const { return m_error->message; }
    E release_error() { return std::move(*m_error); }
    auto error_kind() const
        requires requires(E const& e) { e.kind; }
    {
        return error().kind;
    }

private:
    std::optional<E> m_error;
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
