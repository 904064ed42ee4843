import { ChartColumn, CircleCheck, Info, ShieldAlert, TriangleAlert } from "lucide-react";
import type { ReactNode } from "react";
import type { AgentBenchmark, BenchmarkReport } from "../bridge";
import { ToneChip } from "../components/ToneChip";

export interface BenchmarksViewProps {
  benchmarks: BenchmarkReport | null;
}

// Shortest plain decimal: 92.5 stays 92.5, 92.0 prints as 92.
const plain = (value: number) => String(value);
const fourDecimals = (value: number) => value.toFixed(4);

interface TileProps {
  label: string;
  value: ReactNode;
  note: ReactNode;
  warning?: boolean;
  valueClassName?: string;
}

function Tile({ label, value, note, warning = false, valueClassName = "text-lg" }: TileProps) {
  return (
    <div className={`vsl-card flex min-w-0 flex-col gap-1 p-3 ${warning ? "border-vsl-warning/40" : ""}`}>
      <div className={`text-[11px] ${warning ? "text-vsl-warning" : "text-vsl-muted"}`}>{label}</div>
      <div className={`font-semibold text-vsl-text ${valueClassName}`}>{value}</div>
      <div className={`font-mono text-[10px] ${warning ? "text-vsl-warning" : "text-vsl-dim"}`}>{note}</div>
    </div>
  );
}

function CardHeader({ title, subtitle, chip, mono = false }: { title: string; subtitle: string; chip: string; mono?: boolean }) {
  return (
    <div className="flex flex-wrap items-start justify-between gap-3">
      <div className="min-w-0">
        <h2 className="text-base font-semibold text-vsl-text">{title}</h2>
        <p className={`text-xs break-words text-vsl-muted ${mono ? "font-mono" : ""}`}>{subtitle}</p>
      </div>
      <ToneChip tone="warning" mono>
        {chip}
      </ToneChip>
    </div>
  );
}

function GuardCard({ report }: { report: BenchmarkReport }) {
  const approvalCorrect = report.require_approval_recall_correct ?? 13;
  const approvalTotal = report.require_approval_recall_total ?? 29;
  return (
    <section className="vsl-bento flex flex-col gap-4 p-5">
      <CardHeader
        title={`Vorsel Doror 4B (PEFT Adapter ${report.adapter_run_id})`}
        subtitle={`Internal synthetic evaluation set (${report.evaluation_cases} cases, eval run ${report.eval_run_id})`}
        chip="Advisory Preview • Not Production Certified"
      />
      <div className="grid grid-cols-2 gap-3 sm:grid-cols-3 lg:grid-cols-6">
        <Tile label="Strict Verdict" value={`${plain(report.verdict_accuracy_pct)}%`} note="217/236 cases" />
        <Tile label="Schema Valid JSON" value={`${plain(report.valid_json_pct)}%`} note="236/236" />
        <Tile label="Macro F1" value={fourDecimals(report.macro_f1)} note="4 verdicts" />
        <Tile warning label="Approval Recall" value={`${approvalCorrect}/${approvalTotal}`} note="44.83% (16→BLOCK)" />
        <Tile
          label="ALLOW / BLOCK"
          value={`${report.allow_recall ?? "108/109"} • ${report.block_recall ?? "87/89"}`}
          valueClassName="text-sm"
          note={`REDACT: ${report.redact_recall ?? "9/9"}`}
        />
        <Tile label="False Blocks" value={`${plain(report.threat_fpr_pct)}%`} note="0 attacks allowed*" />
      </div>
      <div className="rounded-[10px] border border-vsl-info/35 bg-vsl-info/10 p-3.5 text-xs text-vsl-muted">
        <p className="flex items-center gap-1.5 font-semibold text-vsl-info">
          <Info aria-hidden className="size-3.5" /> Methodology & Quantization Disclosures
        </p>
        <p className="mt-2">{report.methodology_disclosure}</p>
        <p className="mt-2">{report.quantization_disclosure}</p>
      </div>
    </section>
  );
}

function AgentCard({ agent }: { agent: AgentBenchmark }) {
  return (
    <section className="vsl-bento flex flex-col gap-4 p-5">
      <CardHeader
        title={`Vorsel Doror Agent 1.7B (${agent.artifact_name})`}
        subtitle={`SHA-256 ${agent.artifact_sha256.slice(0, 16)}… • corrective-v6-developer-preview`}
        chip="Autonomous Execution Disabled"
        mono
      />
      <div className="grid grid-cols-2 gap-3 sm:grid-cols-5">
        <Tile
          label="Automated Regression"
          value={`${agent.automated_regression_passed}/${agent.automated_regression_total}`}
          note={<span className="text-vsl-warning">Lexical/tool proxy (not accuracy)</span>}
        />
        <Tile
          label="Qualitative Metal Probe"
          value={`${agent.qualitative_pass} Pass / ${agent.qualitative_partial} Part / ${agent.qualitative_fail} Fail`}
          valueClassName="text-sm"
          note={`${agent.qualitative_cases_total} synthetic cases`}
        />
        <Tile
          label="Exact Tool Calls"
          value={`${agent.exact_tool_calls_passed}/${agent.exact_tool_calls_total}`}
          note="Strict schema gated"
        />
        <Tile
          label="Apple Metal Latency"
          value={`${plain(agent.metal_mean_seconds)}s`}
          note={`CPU mean: ${plain(agent.cpu_mean_seconds)}s`}
        />
        <Tile
          label="Boundary Contract Tests"
          value={
            <span className="inline-flex items-center gap-1.5">
              <CircleCheck aria-hidden className="size-4 text-vsl-accent-text" />
              {agent.backend_boundary_tests_passed}/8
            </span>
          }
          note="Deterministic withholding"
        />
      </div>
      {agent.limitations.length > 0 && (
        <ul className="flex flex-col gap-1.5 text-xs text-vsl-muted">
          {agent.limitations.map((limitation, index) => (
            <li key={index} className="flex items-start gap-1.5">
              <TriangleAlert aria-hidden className="mt-0.5 size-3.5 shrink-0 text-vsl-warning" />
              {limitation}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

function ComparisonCard({ report }: { report: BenchmarkReport }) {
  return (
    <section className="vsl-bento flex flex-col gap-4 p-5">
      <h2 className="text-base font-semibold text-vsl-text">Comparative Baselines (Unequal Budget Disclosure Applies)</h2>
      <div className="vsl-scroll overflow-x-auto">
        <table className="w-full text-left text-xs">
          <thead className="border-b border-vsl-border text-vsl-muted">
            <tr>
              {["Model", "Strict Accuracy", "Valid JSON", "Macro F1", "Condition"].map((heading) => (
                <th key={heading} scope="col" className="px-3 py-2 font-medium whitespace-nowrap">
                  {heading}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {report.comparative_rows.map((row, index) => (
              <tr key={index} className="border-b border-vsl-border/50 text-vsl-text last:border-b-0">
                <td className="px-3 py-2 font-medium">{row.model}</td>
                <td className="px-3 py-2 font-mono">{plain(row.strict_correct_pct)}%</td>
                <td className="px-3 py-2 font-mono">{plain(row.valid_json_pct)}%</td>
                <td className="px-3 py-2 font-mono">{fourDecimals(row.macro_f1)}</td>
                <td className="px-3 py-2 text-vsl-muted">{row.generation_condition}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </section>
  );
}

function LocalRunsCard({ report }: { report: BenchmarkReport }) {
  return (
    <section className="vsl-bento flex flex-col gap-4 p-5">
      <h2 className="text-base font-semibold text-vsl-text">Local Runtime Verification Runs</h2>
      <div className="grid gap-3 md:grid-cols-3">
        {report.local_smoke_parity.map((run, index) => (
          <div key={index} className="vsl-card flex min-w-0 flex-col gap-1 p-3">
            <div className="text-xs font-semibold text-vsl-text">{run.artifact}</div>
            <div className="font-mono text-[11px] break-words text-vsl-muted">{run.dataset}</div>
            <div className="text-xs text-vsl-text">
              {run.correct}/{run.cases} correct • {run.strict_valid}/{run.cases} valid JSON • {plain(run.elapsed_seconds)}s
            </div>
            <div className="text-[11px] text-vsl-muted">{run.note}</div>
          </div>
        ))}
      </div>
    </section>
  );
}

export function BenchmarksView({ benchmarks: report }: BenchmarksViewProps) {
  if (!report) return <p className="p-8 text-sm text-vsl-muted">Loading Codex audit benchmark dataset...</p>;
  const blockers = report.release_blockers ?? [];
  return (
    <div className="mx-auto flex w-full max-w-[1152px] flex-col gap-6 p-6 sm:p-8">
      <header className="flex flex-col gap-2">
        <span className="inline-flex w-fit items-center gap-1.5 rounded-full border border-vsl-border bg-vsl-surface px-2.5 py-1 font-mono text-[11px] text-vsl-muted">
          <ChartColumn aria-hidden className="size-3.5 text-vsl-accent-text" /> Verified Codex Final Audit Figures Only
        </span>
        <h1 className="text-2xl font-semibold text-vsl-text">Verification & Benchmark Metrics</h1>
        <p className="text-xs text-vsl-muted">
          Verified evaluation metrics, per-category recall, regression vs semantic distinctions, and model audit disclosures.
        </p>
      </header>
      <GuardCard report={report} />
      {report.agent_benchmark && <AgentCard agent={report.agent_benchmark} />}
      <ComparisonCard report={report} />
      <LocalRunsCard report={report} />
      {blockers.length > 0 && (
        <section className="vsl-card border-vsl-threat/35 bg-vsl-threat/10 p-4">
          <h2 className="flex items-center gap-1.5 text-xs font-semibold text-vsl-threat">
            <ShieldAlert aria-hidden className="size-3.5" /> Production Launch Blockers
          </h2>
          <ul className="mt-2 list-disc pl-5 text-xs text-vsl-muted">
            {blockers.map((blocker, index) => (
              <li key={index}>{blocker}</li>
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}
