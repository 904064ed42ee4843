// The records the core answers come from the contract (records.ts, written
// from the core's declarations); here stand only the interface's own types:
// the request bundles its wrappers take and narrower words for a few texts.
import type { AgentChatTurn } from "./records";

export type * from "./records";

export type ResolvedTheme = "dark" | "light";

export type FinalAction = "ALLOW" | "REDACT" | "REQUIRE_APPROVAL" | "BLOCK" | "ALLOW_AFTER_APPROVAL";

export interface ChatPipelineRequest {
  prompt: string;
  providerId: string;
  providerModel: string;
  approvalChallengeId?: string | null;
}

export interface AgentChatRequest {
  requestId: string;
  history: AgentChatTurn[];
  providerId: string;
  providerModel: string;
  includeTools: boolean;
  approvalChallengeId?: string | null;
}
