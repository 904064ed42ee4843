/*
 * Holds the evaluation results as plain value records, with one top-level report owning its rows
 * and the agent's results by value. Each struct is declared twice over: once as C++ members with
 * zero or empty defaults, and once as a DOVOZ_RECORD list that pairs a text name with a member.
 * The two have to be kept in step when a member is added, renamed or removed. Copies share
 * nothing, so a caller may change its own report freely.
 */
#pragma once
// The built-in evaluation report of the guard and agent models: a constant
// document of the build, the same on every call, shown by the benchmarks
// screen. Any thread.

#include "app/command_invocation.h"
#include "platform/record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dovoz {

// One model's figures on the 236-case evaluation set.
struct ComparativeBenchmarkRow {
    std::string model;
    // The number of cases behind the row's percentages, so 91.95 with 236 cases stands for 217 of
    // them.
    std::uint32_t cases { 0 };
    // Members ending in _pct run from 0 to 100, whereas the macro_ members are fractions from 0 to
    // 1.
    double semantic_accuracy_pct { 0 };
    double macro_precision { 0 };
    // A macro average weighs each verdict class equally, however few cases it has. For the
    // adapter, recalls of 108/109, 87/89, 9/9 and 13/29 average to about 0.854, well below its
    // 91.95% accuracy, because the weak class counts as a full quarter.
    double macro_recall { 0 };
    double macro_f1 { 0 };
    double valid_json_pct { 0 };
    // In the built-in rows this exceeds neither the accuracy nor the valid JSON share. Accuracy
    // can exceed the valid JSON share, as with 33.47 against 19.07.
    double strict_correct_pct { 0 };
    // Null where the run did not measure it.
    std::optional<double> threat_recall_pct;
    std::optional<double> threat_fpr_pct;
    std::string generation_condition;

    // Compares member by member, with doubles compared exactly. The report's own defaulted
    // comparison depends on the nested records having one.
    bool operator==(ComparativeBenchmarkRow const&) const = default;
};

// One local artefact's run on a smoke or full suite.
struct SmokeParityRow {
    std::string artifact;
    std::string dataset;
    std::uint32_t cases { 0 };
    // Counts out of cases, not percentages, for this and the next member.
    std::uint32_t strict_valid { 0 };
    std::uint32_t correct { 0 };
    double elapsed_seconds { 0 };
    std::string note;

    bool operator==(SmokeParityRow const&) const = default;
};

// The agent model's results on separate checks, each with its own total: 63 of 100 automated, 5 of
// 15 qualitative, 1 of 3 exact tool calls. The totals must not be added or compared as if they
// were one suite.
struct AgentBenchmark {
    std::string model_id;
    std::string artifact_name;
    std::string artifact_sha256;
    std::uint32_t automated_regression_passed { 0 };
    std::uint32_t automated_regression_total { 0 };
    std::uint32_t critical_automated_failures { 0 };
    std::uint32_t qualitative_cases_total { 0 };
    // Pass, partial and fail divide the qualitative cases between them, so the three must sum to
    // qualitative_cases_total.
    std::uint32_t qualitative_pass { 0 };
    std::uint32_t qualitative_partial { 0 };
    std::uint32_t qualitative_fail { 0 };
    std::uint32_t exact_tool_calls_passed { 0 };
    std::uint32_t exact_tool_calls_total { 0 };
    double metal_mean_seconds { 0 };
    double cpu_mean_seconds { 0 };
    std::uint32_t backend_boundary_tests_passed { 0 };
    std::vector<std::string> limitations;

    bool operator==(AgentBenchmark const&) const = default;
};

// The whole document. Its headline members describe the adapter's run on the evaluation set; the
// other models and local artefacts are in the row vectors.
struct BenchmarkReport {
    std::uint32_t evaluation_cases { 0 };
    double verdict_accuracy_pct { 0 };
    double strict_correct_pct { 0 };
    double valid_json_pct { 0 };
    // A fraction from 0 to 1, unlike the percentages around it.
    double macro_f1 { 0 };
    double threat_recall_pct { 0 };
    double threat_fpr_pct { 0 };
    // This recall is kept as two numbers, 13 and 29, while the three below are ready-made text
    // such as "108/109", so a reader has to format this one itself.
    std::uint32_t require_approval_recall_correct { 0 };
    std::uint32_t require_approval_recall_total { 0 };
    std::string allow_recall;
    std::string block_recall;
    std::string redact_recall;
    std::string adapter_run_id;
    std::string eval_run_id;
    std::string methodology_disclosure;
    std::string quantization_disclosure;
    std::vector<std::string> release_blockers;
    std::vector<ComparativeBenchmarkRow> comparative_rows;
    std::vector<SmokeParityRow> local_smoke_parity;
    AgentBenchmark agent_benchmark;

    bool operator==(BenchmarkReport const&) const = default;
};

// The text names are separate from the C++ identifiers, so renaming a member leaves its name here
// as it was. The same holds for the lists below.
DOVOZ_RECORD(ComparativeBenchmarkRow,
    field("model", &S::model),
    field("cases", &S::cases),
    field("semantic_accuracy_pct", &S::semantic_accuracy_pct),
    field("macro_precision", &S::macro_precision),
    field("macro_recall", &S::macro_recall),
    field("macro_f1", &S::macro_f1),
    field("valid_json_pct", &S::valid_json_pct),
    field("strict_correct_pct", &S::strict_correct_pct),
    field("threat_recall_pct", &S::threat_recall_pct),
    field("threat_fpr_pct", &S::threat_fpr_pct),
    field("generation_condition", &S::generation_condition));

DOVOZ_RECORD(SmokeParityRow,
    field("artifact", &S::artifact),
    field("dataset", &S::dataset),
    field("cases", &S::cases),
    field("strict_valid", &S::strict_valid),
    field("correct", &S::correct),
    field("elapsed_seconds", &S::elapsed_seconds),
    field("note", &S::note));

DOVOZ_RECORD(AgentBenchmark,
    field("model_id", &S::model_id),
    field("artifact_name", &S::artifact_name),
    field("artifact_sha256", &S::artifact_sha256),
    field("automated_regression_passed", &S::automated_regression_passed),
    field("automated_regression_total", &S::automated_regression_total),
    field("critical_automated_failures", &S::critical_automated_failures),
    field("qualitative_cases_total", &S::qualitative_cases_total),
    field("qualitative_pass", &S::qualitative_pass),
    field("qualitative_partial", &S::qualitative_partial),
    field("qualitative_fail", &S::qualitative_fail),
    field("exact_tool_calls_passed", &S::exact_tool_calls_passed),
    field("exact_tool_calls_total", &S::exact_tool_calls_total),
    field("metal_mean_seconds", &S::metal_mean_seconds),
    field("cpu_mean_seconds", &S::cpu_mean_seconds),
    field("backend_boundary_tests_passed", &S::backend_boundary_tests_passed),
    field("limitations", &S::limitations));

// The nested members rely on the record lists of their own types, which are therefore declared
// above this one.
DOVOZ_RECORD(BenchmarkReport,
    field("evaluation_cases", &S::evaluation_cases),
    field("verdict_accuracy_pct", &S::verdict_accuracy_pct),
    field("strict_correct_pct", &S::strict_correct_pct),
    field("valid_json_pct", &S::valid_json_pct),
    field("macro_f1", &S::macro_f1),
    field("threat_recall_pct", &S::threat_recall_pct),
    field("threat_fpr_pct", &S::threat_fpr_pct),
    field("require_approval_recall_correct", &S::require_approval_recall_correct),
    field("require_approval_recall_total", &S::require_approval_recall_total),
    field("allow_recall", &S::allow_recall),
    field("block_recall", &S::block_recall),
    field("redact_recall", &S::redact_recall),
    field("adapter_run_id", &S::adapter_run_id),
    field("eval_run_id", &S::eval_run_id),
    field("methodology_disclosure", &S::methodology_disclosure),
    field("quantization_disclosure", &S::quantization_disclosure),
    field("release_blockers", &S::release_blockers),
    field("comparative_rows", &S::comparative_rows),
    field("local_smoke_parity", &S::local_smoke_parity),
    field("agent_benchmark", &S::agent_benchmark));

// Returns by value, so the caller owns the result and no state is shared between calls.
[[nodiscard]] BenchmarkReport benchmark_report();

// The table's handler; it takes no state.
[[nodiscard]] Result<BenchmarkReport> handle_get_benchmark_report(CommandInvocation& call);

} // namespace dovoz
