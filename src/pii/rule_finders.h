#pragma once
// Finds the successive matches of each scanner rule in a normalised text.
// The result equals iterating the rule's pattern as written over the whole
// text (leftmost match, next search where the last one ended, or right after
// the captured number for the numeric rules); the search only skips places
// where the pattern provably cannot start: away from an "@", an "eyJ", a key
// prefix, a run of capitals and so on. The compiled patterns are built once
// per process and shared; any thread.

#include "pii/regex.h"
#include "pii/rules.h"
#include "platform/result.h"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace dovoz::pii {

// The reported part of one match (group 1 if it took part, else the whole
// match), as offsets into the searched text.
struct MatchRegion {
    std::size_t start;
    std::size_t end;
};

// What several rules look for in one text, found once per scan.
class SubjectIndex {
public:
    explicit SubjectIndex(std::string_view subject) : m_subject(subject) { }

    [[nodiscard]] std::string_view subject() const { return m_subject; }

    struct Run {
        std::size_t start;
        std::size_t length;
    };
    // Maximal runs of ASCII capitals four or five long, in text order.
    [[nodiscard]] std::vector<Run> const& short_capital_runs();

private:
    std::string_view m_subject;
    std::optional<std::vector<Run>> m_capital_runs;
};

class RuleFinders {
public:
    // The process-wide instance, compiled on first use; the error names the
    // rule whose pattern the engine refused.
    [[nodiscard]] static Result<RuleFinders const*> instance();

    // Appends the regions of the successive matches of rule rule_index to
    // out. Fails when the engine stops early (a match or memory limit).
    [[nodiscard]] Result<void> find(std::size_t rule_index, SubjectIndex& index, Matcher& matcher,
        std::vector<MatchRegion>& out) const;

    struct Patterns;
    explicit RuleFinders(std::unique_ptr<Patterns> patterns);
    ~RuleFinders();

private:
    std::unique_ptr<Patterns> m_patterns;
};

} // namespace dovoz::pii
