#pragma once
// Finds the successive matches of each scanner rule in a normalised text.
// The result equals iterating the rule's pattern as written over the whole
// text (leftmost match, next search where the last one ended, or right after
// the captured number for the numeric rules). The search only skips places
// where the pattern provably cannot start: one pass over the text lists the
// few places where each rule may begin (digit runs, short runs of capitals,
// key prefixes at word starts, "eyJ", password words), and the engine is
// asked only there. The compiled patterns are built once per process and
// shared; any thread.

#include "pii/regex.h"
#include "pii/rules.h"
#include "platform/result.h"

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace dovoz::pii {

// The reported part of one match (group 1 if it took part, else the whole
// match), as offsets into the searched text.
struct MatchRegion {
    std::size_t start;
    std::size_t end;
};

// Where in one text each rule may start a match, found in one pass.
struct SubjectIndex {
    struct CapitalRun {
        std::size_t start;
        std::size_t length;
    };

    std::string_view subject;
    // A character that may be a decimal digit (or a "+" before "91") with no
    // ASCII digit before it.
    std::vector<std::size_t> number_starts;
    // Maximal runs of ASCII capitals four or five long.
    std::vector<CapitalRun> capital_runs;
    // Word starts with the first two letters of a key prefix.
    std::vector<std::size_t> key_starts;
    // Word starts spelling "eyJ".
    std::vector<std::size_t> token_starts;
    // Word starts "pa" or "pw" in any case.
    std::vector<std::size_t> password_starts;
};

class RuleFinders {
public:
    // The process-wide instance, compiled on first use; the error names the
    // rule whose pattern the engine refused.
    [[nodiscard]] static Result<RuleFinders const*> instance();

    [[nodiscard]] SubjectIndex index(std::string_view subject) const;

    // Appends the regions of the successive matches of rule rule_index to
    // out. Fails when the engine stops early (a match or memory limit).
    [[nodiscard]] Result<void> find(std::size_t rule_index, SubjectIndex const& index, Matcher& matcher,
        std::vector<MatchRegion>& out) const;

    struct Patterns;
    explicit RuleFinders(std::unique_ptr<Patterns> patterns);
    ~RuleFinders();

private:
    std::unique_ptr<Patterns> m_patterns;
};

} // namespace dovoz::pii
