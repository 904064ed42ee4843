#pragma once
// Finds the successive matches of every scanner rule in a normalised text.
// Each rule's result equals iterating its pattern as written over the whole
// text (leftmost match, next search where the last one ended, or right after
// the captured number for the numeric rules). The search only skips places
// where the pattern provably cannot start: one pass over the text lists the
// few places where each rule may begin, and the engine is asked only there.
// The numeric rules, tokens and key prefixes are matched by hand, asking
// the engine only where a character outside ASCII decides. The compiled
// patterns are built once per process and shared; any thread.

#include "pii/number_rules.h"
#include "pii/regex.h"
#include "pii/rules.h"
#include "pii/subject_index.h"
#include "platform/result.h"

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace dovoz::pii {

// The regions of each rule's matches, by rule index, in text order.
using RuleRegions = std::array<std::vector<MatchRegion>, pii_rule_count>;

class RuleFinders {
public:
    // The process-wide instance, compiled on first use; the error names the
    // rule whose pattern the engine refused.
    [[nodiscard]] static Result<RuleFinders const*> instance();

    [[nodiscard]] SubjectIndex index(std::string_view subject) const;

    // Fills out with the matches of every rule. Fails when the engine stops
    // early (a match or memory limit); the error names the rule.
    [[nodiscard]] Result<void> find_all(SubjectIndex const& index, Matcher& matcher, RuleRegions& out) const;

    struct Patterns;
    explicit RuleFinders(std::unique_ptr<Patterns> patterns);
    ~RuleFinders();

private:
    std::unique_ptr<Patterns> m_patterns;
};

} // namespace dovoz::pii
