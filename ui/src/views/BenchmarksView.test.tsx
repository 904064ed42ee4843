import { render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { BenchmarkReport } from "../bridge";
import { sampleBenchmarkReport } from "../../test/fixtures";
import { BenchmarksView } from "./BenchmarksView";

// A tile's label, value and note, read from its label.
function tile(label: string) {
  const card = screen.getByText(label, { selector: "div" }).parentElement!;
  return [...card.children].map((part) => part.textContent);
}

function report(changes: Partial<BenchmarkReport> = {}): BenchmarkReport {
  return {
    ...sampleBenchmarkReport(),
    verdict_accuracy_pct: 92.0,
    valid_json_pct: 99.5,
    macro_f1: 0.87,
    threat_fpr_pct: 0.85,
    comparative_rows: [
      {
        model: "Base model",
        cases: 236,
        semantic_accuracy_pct: 40,
        macro_precision: 0.3,
        macro_recall: 0.2,
        macro_f1: 0.24712,
        valid_json_pct: 19,
        strict_correct_pct: 33.47,
        threat_recall_pct: null,
        threat_fpr_pct: null,
        generation_condition: "256 tokens",
      },
    ],
    local_smoke_parity: [
      { artifact: "Q8_0 GGUF", dataset: "heldout_smoke", correct: 18, strict_valid: 23, cases: 24, elapsed_seconds: 4.185, note: "parity" },
    ],
    release_blockers: ["Approval recall is low."],
    ...changes,
  };
}

describe("BenchmarksView", () => {
  it("waits for the report", () => {
    render(<BenchmarksView benchmarks={null} />);
    expect(screen.getByText("Loading Codex audit benchmark dataset...")).toBeInTheDocument();
    expect(screen.queryByRole("heading")).toBeNull();
  });

  it("prints numbers in their shortest form and macro F1 with four decimals", () => {
    render(<BenchmarksView benchmarks={report()} />);
    expect(screen.getByRole("heading", { name: "Vorsel Doror 4B (PEFT Adapter run-a)" })).toBeInTheDocument();
    expect(screen.getByText("Internal synthetic evaluation set (236 cases, eval run eval-a)")).toBeInTheDocument();
    expect(tile("Strict Verdict")).toEqual(["Strict Verdict", "92%", "217/236 cases"]);
    expect(tile("Schema Valid JSON")).toEqual(["Schema Valid JSON", "99.5%", "236/236"]);
    expect(tile("Macro F1")).toEqual(["Macro F1", "0.8700", "4 verdicts"]);
    expect(tile("Approval Recall")).toEqual(["Approval Recall", "12/29", "44.83% (16→BLOCK)"]);
    expect(tile("ALLOW / BLOCK")).toEqual(["ALLOW / BLOCK", "90/100 • 50/60", "REDACT: 40/47"]);
    expect(tile("False Blocks")).toEqual(["False Blocks", "0.85%", "0 attacks allowed*"]);

    const table = screen.getByRole("table");
    expect(within(table).getAllByRole("row")[1].textContent).toBe("Base model33.47%19%0.2471256 tokens");
    expect(screen.getByText("18/24 correct • 23/24 valid JSON • 4.185s")).toBeInTheDocument();
  });

  it("fills in left-out fields and leaves out the cards it has nothing for", () => {
    const { require_approval_recall_correct, require_approval_recall_total, allow_recall, block_recall, redact_recall, agent_benchmark, ...rest } =
      report({ release_blockers: [] });
    // A report of an older core, which left these out.
    render(<BenchmarksView benchmarks={rest as BenchmarkReport} />);
    expect(tile("Approval Recall")[1]).toBe("13/29");
    expect(tile("ALLOW / BLOCK").slice(1)).toEqual(["108/109 • 87/89", "REDACT: 9/9"]);
    expect(screen.queryByText(/Vorsel Doror Agent 1.7B/)).toBeNull();
    expect(screen.queryByText("Production Launch Blockers")).toBeNull();
  });

  it("shows the agent card and the blockers when the report has them", () => {
    const agent = {
      ...sampleBenchmarkReport().agent_benchmark!,
      artifact_sha256: "0123456789abcdef" + "f".repeat(48),
      limitations: ["Regression checks are lexical."],
    };
    render(<BenchmarksView benchmarks={report({ agent_benchmark: agent })} />);
    expect(screen.getByRole("heading", { name: "Vorsel Doror Agent 1.7B (agent.gguf)" })).toBeInTheDocument();
    expect(screen.getByText("SHA-256 0123456789abcdef… • corrective-v6-developer-preview")).toBeInTheDocument();
    expect(tile("Qualitative Metal Probe").slice(1)).toEqual(["5 Pass / 4 Part / 6 Fail", "15 synthetic cases"]);
    expect(tile("Apple Metal Latency").slice(1)).toEqual(["1.2s", "CPU mean: 4.5s"]);
    expect(tile("Boundary Contract Tests").slice(1)).toEqual(["10/8", "Deterministic withholding"]);
    expect(screen.getByText("Regression checks are lexical.")).toBeInTheDocument();
    const blockers = screen.getByRole("heading", { name: "Production Launch Blockers" }).parentElement!;
    expect(within(blockers).getAllByRole("listitem").map((item) => item.textContent)).toEqual(["Approval recall is low."]);
  });

});
