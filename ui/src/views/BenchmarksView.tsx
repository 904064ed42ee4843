import type { BenchmarkReport } from "../bridge";
import { ViewPlaceholder } from "./ViewPlaceholder";

export interface BenchmarksViewProps {
  benchmarks: BenchmarkReport | null;
}

// Placeholder until the view is built; the properties are what the shell hands in.
export function BenchmarksView(_props: BenchmarksViewProps) {
  return <ViewPlaceholder title="Benchmarks" summary="The guard and agent models' evaluation report." />;
}
