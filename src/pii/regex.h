#pragma once
// A small PCRE2 (8-bit) layer for the scanner: UTF with Unicode classes
// (\d, \s, \w and \b by Unicode properties), $ only at the very end of the
// subject, JIT where the platform allows it, and limits on every match so a
// runaway match stops with an error instead of running on. A Pattern is
// immutable once compiled and may be shared by any number of threads; a
// Matcher holds per-thread scratch and belongs to one thread at a time.

#ifndef PCRE2_CODE_UNIT_WIDTH
#    define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

#include "platform/result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dovoz::pii {

// Bounds for one call into the engine. The JIT honours the match limit; the
// depth and heap limits bound the interpreter, used where JIT is unavailable.
struct MatchLimits {
    std::uint32_t match_limit { 10'000'000 };
    std::uint32_t depth_limit { 1'000'000 };
    std::uint32_t heap_limit_kib { 64 * 1024 };
};

struct PatternOptions {
    bool dot_all { false };
    // Matches only at the start offset given to the search.
    bool anchored { false };
};

class Pattern {
public:
    static Result<Pattern> compile(std::string_view source, PatternOptions options = {});

    Pattern(Pattern&& other) noexcept : m_code(other.m_code), m_jit(other.m_jit) { other.m_code = nullptr; }
    Pattern& operator=(Pattern&& other) noexcept;
    Pattern(Pattern const&) = delete;
    Pattern& operator=(Pattern const&) = delete;
    ~Pattern();

    [[nodiscard]] pcre2_code const* code() const { return m_code; }
    [[nodiscard]] bool is_jit_compiled() const { return m_jit; }

private:
    Pattern(pcre2_code* code, bool jit) : m_code(code), m_jit(jit) { }
    pcre2_code* m_code;
    bool m_jit;
};

// Byte offsets into the subject. Group 1 is empty (group_start ==
// group_end == npos) when the pattern has no such group or it did not take part.
struct RegexMatch {
    std::size_t start;
    std::size_t end;
    std::size_t group_start;
    std::size_t group_end;

    [[nodiscard]] bool has_group() const { return group_start != std::string_view::npos; }
};

class Matcher {
public:
    static Result<Matcher> create(MatchLimits limits = {});

    Matcher(Matcher&& other) noexcept;
    Matcher& operator=(Matcher&&) = delete;
    Matcher(Matcher const&) = delete;
    Matcher& operator=(Matcher const&) = delete;
    ~Matcher();

    // The leftmost match starting at or after start_offset (only at it, for
    // an anchored pattern), nothing when there is none, or the engine's error
    // when it stopped (a limit, for instance). The subject must be valid
    // UTF-8 and start_offset a character boundary: neither is checked again.
    [[nodiscard]] Result<std::optional<RegexMatch>> find(Pattern const& pattern, std::string_view subject,
        std::size_t start_offset);

private:
    Matcher() = default;

    pcre2_match_data* m_match_data { nullptr };
    pcre2_match_context* m_context { nullptr };
    pcre2_jit_stack* m_jit_stack { nullptr };
};

// PCRE2's text for an error code.
[[nodiscard]] std::string regex_error_text(int code);

} // namespace dovoz::pii
