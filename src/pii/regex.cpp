#include "pii/regex.h"

#include <utility>

namespace dovoz::pii {

std::string regex_error_text(int code)
{
    PCRE2_UCHAR buffer[256];
    int length = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (length < 0)
        return "regular-expression error " + std::to_string(code);
    return std::string(reinterpret_cast<char const*>(buffer), static_cast<std::size_t>(length));
}

Result<Pattern> Pattern::compile(std::string_view source, PatternOptions options)
{
    std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY;
    if (options.dot_all)
        flags |= PCRE2_DOTALL;
    if (options.anchored)
        flags |= PCRE2_ANCHORED;
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    auto* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), flags, &error_code,
        &error_offset, nullptr);
    if (!code)
        return Error(regex_error_text(error_code) + " at offset " + std::to_string(error_offset));
    // Without JIT the interpreter gives the same answers, only slower, so a
    // refused JIT compile is not an error.
    bool jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
    return Pattern(code, jit);
}

Pattern& Pattern::operator=(Pattern&& other) noexcept
{
    if (this != &other) {
        pcre2_code_free(m_code);
        m_code = std::exchange(other.m_code, nullptr);
        m_jit = other.m_jit;
    }
    return *this;
}

Pattern::~Pattern() { pcre2_code_free(m_code); }

Result<Matcher> Matcher::create(MatchLimits limits)
{
    Matcher matcher;
    // Two pairs: the whole match and group 1.
    matcher.m_match_data = pcre2_match_data_create(2, nullptr);
    matcher.m_context = pcre2_match_context_create(nullptr);
    matcher.m_jit_stack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
    if (!matcher.m_match_data || !matcher.m_context || !matcher.m_jit_stack)
        return Error("out of memory for the regular-expression engine");
    pcre2_set_match_limit(matcher.m_context, limits.match_limit);
    pcre2_set_depth_limit(matcher.m_context, limits.depth_limit);
    pcre2_set_heap_limit(matcher.m_context, limits.heap_limit_kib);
    pcre2_jit_stack_assign(matcher.m_context, nullptr, matcher.m_jit_stack);
    return matcher;
}

Matcher::Matcher(Matcher&& other) noexcept
    : m_match_data(std::exchange(other.m_match_data, nullptr))
    , m_context(std::exchange(other.m_context, nullptr))
    , m_jit_stack(std::exchange(other.m_jit_stack, nullptr))
{
}

Matcher::~Matcher()
{
    pcre2_match_data_free(m_match_data);
    pcre2_match_context_free(m_context);
    pcre2_jit_stack_free(m_jit_stack);
}

Result<std::optional<RegexMatch>> Matcher::find(Pattern const& pattern, std::string_view subject,
    std::size_t start_offset)
{
    auto const* bytes = reinterpret_cast<PCRE2_SPTR>(subject.data());
    // The JIT's direct entry skips the argument checks, which matters when
    // a scan makes thousands of short anchored calls.
    int rc = pattern.is_jit_compiled()
        ? pcre2_jit_match(pattern.code(), bytes, subject.size(), start_offset, 0, m_match_data, m_context)
        : pcre2_match(pattern.code(), bytes, subject.size(), start_offset, PCRE2_NO_UTF_CHECK, m_match_data,
              m_context);
    if (rc == PCRE2_ERROR_NOMATCH)
        return std::optional<RegexMatch> {};
    if (rc < 0)
        return Error(regex_error_text(rc));
    auto const* ovector = pcre2_get_ovector_pointer(m_match_data);
    RegexMatch match { ovector[0], ovector[1], std::string_view::npos, std::string_view::npos };
    // rc is one more than the highest group that was set (0 when the
    // ovector is too short for them all). Pairs past the pattern's own groups
    // keep stale values, so they are read only when rc says they were set.
    if ((rc >= 2 || rc == 0) && ovector[2] != PCRE2_UNSET) {
        match.group_start = ovector[2];
        match.group_end = ovector[3];
    }
    return std::optional<RegexMatch> { match };
}

} // namespace dovoz::pii
