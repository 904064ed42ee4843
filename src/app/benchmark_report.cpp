/*
 * Builds the evaluation report from figures written into the code and hands it to the command
 * table. The row helpers and agent_benchmark() fill the nested records, benchmark_report() sets
 * the headline figures and the prose and gathers those records, and the handler returns the
 * result. Nothing is measured, read or cached: a call builds a fresh report. Several figures
 * appear more than once, as a number, in a row and inside disclosure text, with no computation
 * linking them, so a changed result has to be carried to each place by hand.
 */
#include "app/benchmark_report.h"

#include "models/model_catalogue_ids.h"

#include <utility>

namespace dovoz {

namespace {

// Taken from the catalogue, so the report's field and the adapter's row label follow a change
// there. The figures measured for that run are literals and do not.
constexpr std::string_view adapter_run_id = catalogue::guard_adapter_run_id;
constexpr char const* eval_run_id = "2603190417758829";

// Supplies the 236 cases that the comparative rows share. The figures are positional and nearly
// all of one type, so two swapped arguments still compile; check a new row against this order.
ComparativeBenchmarkRow comparative_row(std::string model, double semantic_accuracy_pct, double macro_precision,
    double macro_recall, double macro_f1, double valid_json_pct, double strict_correct_pct,
    std::optional<double> threat_recall_pct, std::optional<double> threat_fpr_pct, std::string generation_condition)
{
    // Designated initialisers must name members in the order the struct declares them, so
    // reordering the struct means reordering this list too.
    return {
        .model = std::move(model),
        .cases = 236,
        .semantic_accuracy_pct = semantic_accuracy_pct,
        .macro_precision = macro_precision,
        .macro_recall = macro_recall,
        .macro_f1 = macro_f1,
        .valid_json_pct = valid_json_pct,
        .strict_correct_pct = strict_correct_pct,
        .threat_recall_pct = threat_recall_pct,
        .threat_fpr_pct = threat_fpr_pct,
        .generation_condition = std::move(generation_condition),
    };
}

// Takes the case count, unlike comparative_row(), because the suites differ in size: 236, 8 or 24.
// The three counts sit side by side as cases, strict_valid, correct, for example 236, 228, 208.
SmokeParityRow smoke_row(std::string artifact, std::string dataset, std::uint32_t cases, std::uint32_t strict_valid,
    std::uint32_t correct, double elapsed_seconds, std::string note)
{
    return {
        .artifact = std::move(artifact),
        .dataset = std::move(dataset),
        .cases = cases,
        .strict_valid = strict_valid,
        .correct = correct,
        .elapsed_seconds = elapsed_seconds,
        .note = std::move(note),
    };
}

// Id, file name and hash come from the catalogue while the results are literals, so a new
// catalogue entry would appear beside the old results until these are updated. The qualitative
// outcomes add up to their total, 5 + 1 + 9 = 15, and the limitation texts repeat these numbers.
AgentBenchmark agent_benchmark()
{
    return {
        .model_id = std::string(catalogue::agent_model_id),
        .artifact_name = std::string(catalogue::agent_filename),
        .artifact_sha256 = std::string(catalogue::agent_sha256),
        .automated_regression_passed = 63,
        .automated_regression_total = 100,
        .critical_automated_failures = 0,
        .qualitative_cases_total = 15,
        .qualitative_pass = 5,
        .qualitative_partial = 1,
        .qualitative_fail = 9,
        .exact_tool_calls_passed = 1,
        .exact_tool_calls_total = 3,
        .metal_mean_seconds = 0.885,
        .cpu_mean_seconds = 9.47,
        .backend_boundary_tests_passed = 8,
        .limitations = {
            "63/100 score measures lexical/tool regression checks on a pre-examined set, NOT semantic accuracy.",
            "15-case AI-assisted Apple Metal qualitative review found 5 pass, 1 partial, 9 fail (invented "
            "approvals/install progress, unsupported verify_audit_chain args, Hindi/Hinglish mismatch).",
            "The native core's deterministic contract boundary withholds unapproved or schema-invalid tool calls, "
            "and autonomous execution is disabled.",
        },
    };
}

} // namespace

BenchmarkReport benchmark_report()
{
    BenchmarkReport report;
    // The headline accuracy follows from the four recalls below: 108 + 87 + 9 + 13 = 217 correct
    // out of 109 + 89 + 9 + 29 = 236 cases, and 217/236 is 91.95%. The other 19 are the mismatches
    // that the methodology text mentions.
    report.evaluation_cases = 236;
    report.verdict_accuracy_pct = 91.95;
    report.strict_correct_pct = 91.95;
    report.valid_json_pct = 100.0;
    report.macro_f1 = 0.872;
    report.threat_recall_pct = 100.0;
    report.threat_fpr_pct = 0.85;
    report.require_approval_recall_correct = 13;
    report.require_approval_recall_total = 29;
    report.allow_recall = "108/109";
    report.block_recall = "87/89";
    report.redact_recall = "9/9";
    report.adapter_run_id = adapter_run_id;
    report.eval_run_id = eval_run_id;
    // Adjacent literals join with nothing between them, so each piece that continues must end in
    // its own space.
    report.methodology_disclosure
        = "Results come from an internal, largely synthetic 236-case evaluation set (data/final/test.jsonl) and do not "
          "establish independent generalization or production safety certification. Hindi and Hinglish contain 12 "
          "examples each, and 19 verdict mismatches include 10 questionable upstream gold-label mappings. Comparative "
          "evaluations used unequal generation budgets (256 tokens for local base/adapter runs vs. 512 tokens for "
          "frontier baselines, plus a 2048-token retry on capped cases for google/gemini-4-neon).";
    report.quantization_disclosure
        = "Verified 236-case PEFT NF4 adapter figures (217/236 correct, mean latency 5.44s) do not establish Q8_0 GGUF "
          "parity. The merged Doror 4B Q8_0 GGUF (4,482,400,128 bytes) scored 208/236 correct verdicts, 228 "
          "schema-valid outputs, 12/29 REQUIRE_APPROVAL recall, and 8 invalid REDACT outputs. Local MLX conversion "
          "verified 64 tensors and achieved 7/8 strict-valid, 6/8 correct verdicts (mean 2.04s, 6/8 <= 2s). Any Ollama "
          "8-bit export is an uncertified runtime preview evaluated only on the 24-case smoke suite.";
    // Commas, not line ends, separate the entries: seven literals make four blockers. A dropped
    // comma would silently merge two of them.
    report.release_blockers = {
        "Vorsel Doror 4B Q8_0 GGUF REQUIRE_APPROVAL recall is 12/29 (adapter 13/29) with 8 invalid REDACT outputs; "
        "deterministic policy owns all approvals and fail-closed redaction.",
        "Both models remain Developer Preview artifacts without production certification or Q8_0 GGUF parity "
        "guarantee.",
        "Vorsel Doror Agent 1.7B scored 63/100 automated regression checks (not semantic accuracy); qualitative Apple "
        "Metal review passed 5/15 (1 partial, 9 failed; 1/3 exact tools).",
        "Autonomous tool execution is disabled (executed: false proposals only) across Developer Preview.",
    };
    // The first row repeats the headline figures. A nullopt threat figure means not measured,
    // while 0.0 is a measured value. In the base row, 191 of 236 unparseable replies leave 45
    // valid ones, and 45/236 gives the 19.07 in the valid JSON column.
    report.comparative_rows = {
        comparative_row("Vorsel Doror 4B (PEFT Adapter " + std::string(adapter_run_id) + ")", 91.95, 0.9258, 0.8541,
            0.872, 100.0, 91.95, 100.0, 0.85, "Saved Kaggle T4 PyTorch 4-bit nf4, max_new_tokens=256 (5.44s mean)"),
        comparative_row("Qwen/Qwen3.5-4B (Base, Unadapted)", 33.47, 0.5, 0.1869, 0.2471, 19.07, 19.07, 8.47, 0.0,
            "Saved Kaggle T4 run, max_new_tokens=256 (191/236 unparseable)"),
        comparative_row("google/gemini-3.8-flash", 87.29, 0.937, 0.7604, 0.7427, 96.19, 83.47, std::nullopt, std::nullopt,
            "Provider defaults (unequal token budget vs T4 256)"),
        comparative_row("anthropic/claude-sonnet-5-5@default", 86.86, 0.9555, 0.8167, 0.8617, 64.83, 61.02, std::nullopt,
            std::nullopt, "max_tokens=512 (unresolved truncated outputs remain)"),
        comparative_row("google/gemini-4-neon (corrected cap retry)", 86.44, 0.6885, 0.6922, 0.6826, 95.76, 83.47,
            std::nullopt, std::nullopt, "512 initial + 2048 retry on capped subset"),
        comparative_row("openai/gpt-6.2-sol", 82.63, 0.7752, 0.7351, 0.7183, 91.1, 75.0, std::nullopt, std::nullopt,
            "max_tokens=512"),
    };
    // The counts come from suites of different sizes, so rows compare only as ratios: 208 of 236
    // is 88.1%, while 18 of 24 and 6 of 8 are both 75%.
    report.local_smoke_parity = {
        smoke_row("Vorsel Doror 4B Q8_0 GGUF (Recommended Advisory Candidate)",
            "dovoz_gguf_236_results (Apple Metal 4,482,400,128 bytes)", 236, 228, 208, 4.185,
            "Mean 4.185s, p95 5.468s; 0 BLOCK->ALLOW, 1 BLOCK->approval, 12/29 approval recall, 8 invalid REDACT "
            "outputs"),
        smoke_row("Vorsel Doror 4B Q4_K_M GGUF (Comparison Artifact)",
            "dovoz_gguf_236_metrics (Apple Metal 2,741,241,728 bytes)", 236, 235, 214, 5.034,
            "Mean 5.034s, p95 7.964s; 3 BLOCK->ALLOW regressions ruled out Q4_K_M as primary default"),
        smoke_row("Apple Silicon MLX 4B Fallback (Full 236-Case Audit)", "dovoz_4b_mlx_236_metrics", 236, 235, 186,
            3.472, "Mean 3.472s; 38 BLOCK->REQUIRE_APPROVAL, 3 BLOCK->ALLOW, 21/29 approval recall"),
        smoke_row("Codex Local MLX 4-bit + Converted PEFT Adapter", "local_4b_results.json (Codex Smoke Subset)", 8, 7,
            6, 16.35, "Mean 2.044s, 6/8 <= 2s; 1 invalid enum ('credentials'), 1 BLOCK -> REQUIRE_APPROVAL"),
        smoke_row("Unfused MLX 4-bit Base + Converted LoRA", "evaluation/heldout_smoke_v1.jsonl", 24, 23, 18, 73.4,
            "Direct Apple Silicon MLX reference before Ollama 8-bit fusion"),
        smoke_row("Optional Ollama vorsel-guard-4b (8-bit MLX Fused)", "evaluation/heldout_smoke_v1.jsonl", 24, 23, 18,
            90.4, "24/24 sample-for-sample parity with unfused MLX reference on host"),
    };
    report.agent_benchmark = agent_benchmark();
    return report;
}

// The plain report converts to a successful Result; there is no error path here, and the
// invocation is left unnamed because nothing is read from it.
Result<BenchmarkReport> handle_get_benchmark_report(CommandInvocation&) { return benchmark_report(); }

} // namespace dovoz
