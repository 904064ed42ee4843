// The records the core answers, as the interface reads them. Keys are the
// core's own (snake_case); times are Unix epoch milliseconds.

export interface AppIdentity {
  company: string;
  application_name: string;
  default_agent_model: string;
  default_security_model: string;
  release_stage: string;
  tagline: string;
  version: string;
  autonomous_execution_enabled: boolean;
}

export type ThemePreference = "dark" | "light" | "system";
export type ResolvedTheme = "dark" | "light";

export interface PrivacySettings {
  store_sensitive_prompts: boolean;
  retention_days: number;
  telemetry_enabled: boolean;
}

export interface ThirdPartyConsent {
  model_name: string;
  accepted_at_ms: number;
  warning_acknowledged: boolean;
}

export interface FirebaseConfig {
  project_id: string;
  api_key: string;
  auth_domain: string;
  app_id: string;
  google_client_id: string;
  google_client_secret: string;
}

export interface AppSettings {
  theme: ThemePreference;
  ollama_endpoint: string;
  allow_insecure_remote_ollama: boolean;
  active_security_model: string;
  third_party_consent: ThirdPartyConsent | null;
  dovoz_timeout_ms: number;
  inspect_responses: boolean;
  external_provider_id: string;
  external_model: string;
  custom_openai_base_url: string;
  privacy: PrivacySettings;
  onboarding_completed: boolean;
  inference_backend: string;
  active_chat_model: string;
  context_length: number;
  prefer_metal_gpu: boolean;
  low_memory_mode: boolean;
  local_only_privacy_mode: boolean;
  custom_llama_server_path: string | null;
  agent_1_7b_download_url: string;
  dovoz_4b_download_url: string;
  update_manifest_url: string;
  updater_pubkey: string;
  firebase_config: FirebaseConfig;
  installed_channel_sequences: Record<string, number>;
}

export interface LoadedSlotInfo {
  slot_id: string;
  model_name: string;
  model_path: string;
  backend: string;
  port: number;
  pid: number | null;
  ctx_size: number;
  healthy: boolean;
  started_at_ms: number;
  last_error: string | null;
}

export interface EngineStatusReport {
  llama_server_binary: string | null;
  llama_server_available: boolean;
  metal_preferred: boolean;
  agent_slot: LoadedSlotInfo | null;
  dovoz_slot: LoadedSlotInfo | null;
  mlx_dovoz_available: boolean;
  dovoz_protection_active: boolean;
  dovoz_degraded_reason: string | null;
  autonomous_tool_execution_disabled: boolean;
}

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

export interface OllamaModelInfo {
  name: string;
  size_bytes: number;
  modified_at: string;
  family: string | null;
  parameter_size: string | null;
  quantization_level: string | null;
  is_vorsel_dovoz_4b: boolean;
}

export interface OllamaStatus {
  endpoint: string;
  running: boolean;
  version: string | null;
  models: OllamaModelInfo[];
  vorsel_dovoz_installed: boolean;
  vorsel_dovoz_verified: boolean;
  vorsel_dovoz_note: string;
  security_warning: string | null;
  error: string | null;
  setup_instructions: string[];
}

export interface ProviderProfile {
  id: string;
  name: string;
  requires_key: boolean;
  default_base_url: string;
  default_models: string[];
  privacy_note: string;
  supports_custom_base_url: boolean;
}

export interface CredentialStatus {
  provider_id: string;
  configured: boolean;
  masked_hint: string | null;
}

export interface ConnectionTestResult {
  provider_id: string;
  ok: boolean;
  discovered_models: string[];
  latency_ms: number;
  message: string;
}

export interface SecurityActivityEntry {
  id: string;
  seq: number;
  timestamp_ms: number;
  stage: string;
  security_model: string;
  is_default_dovoz: boolean;
  external_provider: string | null;
  external_model: string | null;
  recommendation: string;
  final_action: string;
  fail_closed: boolean;
  categories: string[];
  detected_pii_categories: string[];
  latency_ms: number;
  prompt_sha256: string;
  summary_preview: string;
  prev_hash: string;
  entry_hash: string;
}

export interface ComparativeRow {
  model: string;
  strict_correct_pct: number;
  valid_json_pct: number;
  macro_f1: number;
  generation_condition: string;
}

export interface LocalSmokeParityRow {
  artifact: string;
  dataset: string;
  correct: number;
  strict_valid: number;
  cases: number;
  elapsed_seconds: number;
  note: string;
}

export interface AgentBenchmark {
  artifact_name: string;
  artifact_sha256: string;
  automated_regression_passed: number;
  automated_regression_total: number;
  qualitative_pass: number;
  qualitative_partial: number;
  qualitative_fail: number;
  qualitative_cases_total: number;
  exact_tool_calls_passed: number;
  exact_tool_calls_total: number;
  metal_mean_seconds: number;
  cpu_mean_seconds: number;
  backend_boundary_tests_passed: number;
  limitations: string[];
}

export interface BenchmarkReport {
  adapter_run_id: string;
  evaluation_cases: number;
  eval_run_id: string;
  verdict_accuracy_pct: number;
  valid_json_pct: number;
  macro_f1: number;
  threat_fpr_pct: number;
  // The optional fields may be left out; the page shows its own defaults then.
  require_approval_recall_correct?: number;
  require_approval_recall_total?: number;
  allow_recall?: string;
  block_recall?: string;
  redact_recall?: string;
  methodology_disclosure: string;
  quantization_disclosure: string;
  comparative_rows: ComparativeRow[];
  local_smoke_parity: LocalSmokeParityRow[];
  release_blockers?: string[];
  agent_benchmark?: AgentBenchmark;
}

export interface ModelArtifactSpec {
  model_id: string;
  display_name: string;
  role: string;
  release_stage: string;
  version: string;
  provenance: string;
  filename: string;
  expected_sha256: string | null;
  expected_bytes: number | null;
  configured_url: string | null;
  local_path: string | null;
  verified_sha256: string | null;
  status: "verified" | "hash_mismatch" | "error" | "partial" | "not_installed";
  partial_bytes: number;
  backend_notes: string;
}

export interface DownloadProgressEvent {
  model_id: string;
  status: "starting" | "downloading" | "paused" | "cancelled" | "failed" | "verifying" | "completed";
  bytes_downloaded: number;
  total_bytes: number | null;
  speed_bytes_per_sec: number;
  eta_seconds: number | null;
  message: string;
}

export interface OllamaProgressEvent {
  operation: string;
  model: string;
  status: string;
  completed: number | null;
  total: number | null;
  done: boolean;
}

export interface SystemReadinessReport {
  os: string;
  arch: string;
  os_version: string;
  cpu_brand: string;
  apple_silicon_metal_supported: boolean;
  total_ram_bytes: number;
  available_disk_bytes: number;
  model_storage_dir: string;
  meets_minimum_ram: boolean;
  meets_recommended_ram: boolean;
  meets_minimum_disk: boolean;
  warnings: string[];
}

export interface DovozClassifyInput {
  task: string;
  surface: string;
  role: string;
  text: string;
  destination_trust?: string | null;
  tool_name?: string | null;
  user_request?: string | null;
  policy_text?: string | null;
}

export interface DovozVerdict {
  threat: { is_attack: boolean; categories: string[]; severity: string };
  sensitive_data: { present: boolean; types: string[] };
  advisory: { recommendation: string };
  rationale: string;
}

export interface PiiSpan {
  category: string;
  fingerprint: string;
  start_byte: number;
  end_byte: number;
}

export type FinalAction = "ALLOW" | "REDACT" | "REQUIRE_APPROVAL" | "BLOCK" | "ALLOW_AFTER_APPROVAL";

export interface SecurityPipelineReport {
  security_model: string;
  final_action: FinalAction;
  fail_closed: boolean;
  dovoz_verdict: DovozVerdict | null;
  error_reason: string | null;
  pii_spans: PiiSpan[];
  outbound_text: string | null;
  pending_challenge_id: string | null;
  dovoz_latency_ms: number;
}

export interface ToolProposal {
  name: string;
  arguments: Record<string, unknown>;
  is_write_action: boolean;
}

export interface AgentPolicyOutcome {
  proposals: ToolProposal[];
}

export interface AgentChatResult {
  pipeline: SecurityPipelineReport;
  assistant_response: string | null;
  dovoz_backend: string;
  generation_backend: string;
  provider_model: string;
  provider_dispatched: boolean;
  raw_response_suppressed: boolean;
  policy_outcome: AgentPolicyOutcome | null;
  response_inspection: SecurityPipelineReport | null;
  latency_ms: number;
}

export interface ChatTurn {
  role: string;
  content: string;
}

export interface ChatStreamDeltaEvent {
  request_id: string;
  chunk: string;
  done: boolean;
  cancelled: boolean;
}

export interface StoredChatMessage {
  id: string;
  role: "user" | "assistant";
  content: string;
  timestamp_ms: number;
  model: string | null;
  provider: string | null;
  final_action: string | null;
  dovoz_model: string | null;
  latency_ms: number | null;
  withheld: boolean;
  proposals: ToolProposal[];
  inspection_summary: Record<string, unknown> | null;
}

export interface ChatConversation {
  id: string;
  title: string;
  created_at_ms: number;
  updated_at_ms: number;
  messages: StoredChatMessage[];
}

export interface PendingApproval {
  challenge_id: string;
  prompt_sha256: string;
  redacted_preview: string;
  detected_pii: PiiSpan[];
  categories: string[];
  rationale: string;
  created_at_ms: number;
  approved_by_user: boolean;
}

export interface ChatPipelineResult {
  pipeline: SecurityPipelineReport;
  provider_dispatched: boolean;
  provider_id: string;
  provider_model: string;
  raw_response_suppressed: boolean;
  assistant_response: string | null;
  response_inspection: SecurityPipelineReport | null;
}

export interface ChannelUpdateStatus {
  channel: string;
  current_version: string;
  current_sequence: number;
  latest_version: string | null;
  latest_sequence: number | null;
  update_available: boolean;
  downgrade_blocked: boolean;
  signature_present: boolean;
  checksum_present: boolean;
  download_url: string | null;
  release_notes: string[];
  verification_status: string;
  message: string;
}

export interface UpdateCheckReport {
  endpoint: string;
  checked_at_ms: number;
  updater_pubkey_configured: boolean;
  channels: ChannelUpdateStatus[];
  error: string | null;
}

export interface ChannelApplyResult {
  channel: string;
  version: string;
  sequence: number;
  artifact_path: string;
  sha256: string;
  signature_verified: boolean;
  opened: boolean;
  message: string;
}

export interface ChatPipelineRequest {
  prompt: string;
  providerId: string;
  providerModel: string;
  approvalChallengeId?: string | null;
}

export interface AgentChatRequest {
  requestId: string;
  history: ChatTurn[];
  providerId: string;
  providerModel: string;
  includeTools: boolean;
  approvalChallengeId?: string | null;
}
