import type { AppIdentity, AppSettings, AuthStatusReport, BenchmarkReport, CredentialStatus, EngineStatusReport, SecurityActivityEntry } from "../bridge";
import type { Navigate } from "../shell/callbacks";
import { ViewPlaceholder } from "./ViewPlaceholder";

export interface OverviewViewProps {
  identity: AppIdentity;
  settings: AppSettings;
  engineStatus: EngineStatusReport;
  authStatus: AuthStatusReport;
  credentials: CredentialStatus[];
  logs: SecurityActivityEntry[];
  chainValid: boolean;
  benchmarks: BenchmarkReport | null;
  onNavigate: Navigate;
}

// Placeholder until the view is built; the properties are what the shell hands in.
export function OverviewView(_props: OverviewViewProps) {
  return <ViewPlaceholder title="Overview" summary="The security posture at a glance: guard state, sign-in, providers and recent activity." />;
}
