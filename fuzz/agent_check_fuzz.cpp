// Feeds arbitrary model answers to the agent response check. It must never
// crash, and every outcome must keep its invariants: a withheld answer has a
// reason and no proposal, a shown one has no reason and at most one
// proposal, and nothing is ever executed.

#include "agent/agent_response_check.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

[[noreturn]] void fail(char const* what, std::string_view answer)
{
    std::fprintf(stderr, "%s for answer of %zu bytes\n", what, answer.size());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto answer = std::string_view(reinterpret_cast<char const*>(data), size);
    dovoz::AgentTrustedContext context;
    context.download_allowlist = { "vorsel-guard-agent-1.7b", "vorsel-guard-4b" };
    context.ingress_policy_decision = "ALLOW";
    context.dovoz_available = true;
    context.local_runtime = true;
    // The first byte picks the filter that only runs off the local runtime.
    if (size > 0 && (data[0] & 1)) {
        context.local_only = true;
        context.local_runtime = false;
    }

    auto outcome = dovoz::check_agent_response(answer, context);
    if (outcome.withheld != outcome.withhold_reason.has_value())
        fail("withheld and reason disagree", answer);
    if (outcome.withheld && !outcome.proposals.empty())
        fail("a withheld answer carries a proposal", answer);
    if (outcome.proposals.size() > 1)
        fail("more than one proposal", answer);
    if (!outcome.autonomous_execution_disabled)
        fail("autonomous execution enabled", answer);
    for (auto const& proposal : outcome.proposals) {
        if (proposal.executed || !proposal.validated || !proposal.requires_user_confirmation
            || !proposal.arguments.is_object())
            fail("a proposal breaks its fixed fields", answer);
    }
    (void)dovoz::to_compact_json(dovoz::to_json(outcome));
    return 0;
}
