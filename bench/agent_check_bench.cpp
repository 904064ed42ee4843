// Cost of the agent response check on long answers: plain prose (the phrase
// filters and the trim), one tool block after the prose, and prose strewn with
// opening tags that never close (must stay linear, not one scan per tag).

#include "agent/agent_response_check.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace dovoz;

AgentTrustedContext agent_turn_context()
{
    AgentTrustedContext context;
    context.download_allowlist = { "vorsel-guard-agent-1.7b", "vorsel-guard-4b" };
    context.ingress_policy_decision = "ALLOW";
    context.dovoz_available = true;
    context.local_runtime = true;
    return context;
}

std::string prose(std::size_t bytes, std::string_view filler = "The guard model checked the prompt locally. ")
{
    std::string out;
    out.reserve(bytes + filler.size());
    while (out.size() < bytes)
        out += filler;
    return out;
}

void run(benchmark::State& state, std::string const& answer)
{
    auto context = agent_turn_context();
    for (auto _ : state) {
        auto outcome = check_agent_response(answer, context);
        benchmark::DoNotOptimize(outcome);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(answer.size()));
}

void plain_answer(benchmark::State& state) { run(state, prose(static_cast<std::size_t>(state.range(0)))); }

void answer_with_one_block(benchmark::State& state)
{
    run(state,
        prose(static_cast<std::size_t>(state.range(0)))
            + R"(<tool_call>{"name":"inspect_application_logs","arguments":{"limit":5}}</tool_call>)");
}

void unclosed_opening_tags(benchmark::State& state)
{
    run(state,
        R"(<tool_call>{"name":"get_security_policy","arguments":{}}</tool_call>)"
            + prose(static_cast<std::size_t>(state.range(0)), "text <tool_call> "));
}

} // namespace

BENCHMARK(plain_answer)->Range(1 << 10, 1 << 20);
BENCHMARK(answer_with_one_block)->Range(1 << 10, 1 << 20);
BENCHMARK(unclosed_opening_tags)->Range(1 << 10, 1 << 20);
