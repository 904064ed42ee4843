// The records the core answers come from the contract (records.ts, written
// from the core's declarations); here stand only the interface's own types:
// the request bundles its wrappers take and narrower words for a few texts.
import type { AgentChatTurn } from "./records";

export type * from "./records";

export type ResolvedTheme = "dark" | "light";

export interface AuthSession {
  uid: string;
  email: string;
  display_name: string | null;
  email_verified: boolean;
  provider_id: string;
  expires_at_ms: number;
  signed_in_at_ms: number;
  offline_local_only: boolean;
}

export interface AuthConfigPreview {
  project_id: string;
  auth_domain: string;
  app_id: string;
  google_client_id_configured: boolean;
  api_key_configured: boolean;
}

export interface AuthStatusReport {
  signed_in: boolean;
  session: AuthSession | null;
  email_auth_configured: boolean;
  google_oauth_configured: boolean;
  missing_fields: string[];
  config_preview: AuthConfigPreview;
  // "HOST:PORT" of the local identity-service emulator whose test accounts
  // these are; null (or absent) when sign-in goes to the real service.
  identity_emulator_host?: string | null;
  // Set when the saved sign-in belongs to another service (the emulator, or
  // another project), which then counts as none: the line that says so.
  session_elsewhere?: string | null;
}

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
