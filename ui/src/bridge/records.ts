// Generated from the core's command contract by tools/contract/records_ts.mjs;
// do not edit. Run `cmake --build build --target ui-records` after changing a
// record in the core. Keys are the core's own; times are Unix epoch milliseconds.

export type ThemePreference = "dark" | "light" | "system";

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
  applied_channel_updates: Record<string, AppliedChannelUpdate>;
}

export interface ThirdPartyConsent {
  model_name: string;
  accepted_at_ms: number;
  warning_acknowledged: boolean;
}

export interface PrivacySettings {
  store_sensitive_prompts: boolean;
  retention_days: number;
  telemetry_enabled: boolean;
}

export interface FirebaseConfig {
  project_id: string;
  api_key: string;
  auth_domain: string;
  app_id: string;
  google_client_id: string;
  google_client_secret: string;
}

export interface AppliedChannelUpdate {
  version: string;
  sequence: number;
  sha256: string;
  bytes: number | null;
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

export interface OllamaModelInfo {
  name: string;
  size_bytes: number;
  modified_at: string;
  family: string | null;
  parameter_size: string | null;
  quantization_level: string | null;
  is_vorsel_dovoz_4b: boolean;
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

export interface DovozClassifyInput {
  task: string;
  surface: string;
  role: string;
  text: string;
  destination_trust: string | null;
  tool_name: string | null;
  user_request: string | null;
  policy_text: string | null;
}

export interface SecurityPipelineReport {
  security_model: string;
  is_default_dovoz: boolean;
  final_action: string;
  fail_closed: boolean;
  dovoz_verdict: DovozVerdict | null;
  error_reason: string | null;
  pii_spans: PiiSpan[];
  outbound_text: string | null;
  pending_challenge_id: string | null;
  dovoz_latency_ms: number;
  raw_model_output_excerpt: string | null;
}

export interface DovozVerdict {
  threat: ThreatBlock;
  sensitive_data: SensitiveDataBlock;
  advisory: AdvisoryBlock;
  rationale: string;
}

export interface ThreatBlock {
  is_attack: boolean;
  categories: string[];
  severity: string;
}

export interface SensitiveDataBlock {
  present: boolean;
  types: string[];
}

export interface AdvisoryBlock {
  recommendation: string;
}

export interface PiiSpan {
  category: string;
  fingerprint: string;
  start_byte: number;
  end_byte: number;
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

export interface BenchmarkReport {
  evaluation_cases: number;
  verdict_accuracy_pct: number;
  strict_correct_pct: number;
  valid_json_pct: number;
  macro_f1: number;
  threat_recall_pct: number;
  threat_fpr_pct: number;
  require_approval_recall_correct: number;
  require_approval_recall_total: number;
  allow_recall: string;
  block_recall: string;
  redact_recall: string;
  adapter_run_id: string;
  eval_run_id: string;
  methodology_disclosure: string;
  quantization_disclosure: string;
  release_blockers: string[];
  comparative_rows: ComparativeBenchmarkRow[];
  local_smoke_parity: SmokeParityRow[];
  agent_benchmark: AgentBenchmark;
}

export interface ComparativeBenchmarkRow {
  model: string;
  cases: number;
  semantic_accuracy_pct: number;
  macro_precision: number;
  macro_recall: number;
  macro_f1: number;
  valid_json_pct: number;
  strict_correct_pct: number;
  threat_recall_pct: number | null;
  threat_fpr_pct: number | null;
  generation_condition: string;
}

export interface SmokeParityRow {
  artifact: string;
  dataset: string;
  cases: number;
  strict_valid: number;
  correct: number;
  elapsed_seconds: number;
  note: string;
}

export interface AgentBenchmark {
  model_id: string;
  artifact_name: string;
  artifact_sha256: string;
  automated_regression_passed: number;
  automated_regression_total: number;
  critical_automated_failures: number;
  qualitative_cases_total: number;
  qualitative_pass: number;
  qualitative_partial: number;
  qualitative_fail: number;
  exact_tool_calls_passed: number;
  exact_tool_calls_total: number;
  metal_mean_seconds: number;
  cpu_mean_seconds: number;
  backend_boundary_tests_passed: number;
  limitations: string[];
}

export interface AuthStatusReport {
  signed_in: boolean;
  session: AuthSession | null;
  email_auth_configured: boolean;
  google_oauth_configured: boolean;
  missing_fields: string[];
  config_preview: AuthConfigPreview;
  identity_emulator_host: string | null;
  session_elsewhere: string | null;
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
  status: string;
  partial_bytes: number;
  backend_notes: string;
}

export interface DownloadProgressEvent {
  model_id: string;
  status: string;
  bytes_downloaded: number;
  total_bytes: number | null;
  speed_bytes_per_sec: number;
  eta_seconds: number | null;
  message: string;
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

export interface AgentChatTurn {
  role: string;
  content: string;
}

export interface AgentChatResult {
  request_id: string;
  dovoz_backend: string;
  generation_backend: string;
  pipeline: SecurityPipelineReport;
  provider_dispatched: boolean;
  provider_id: string;
  provider_model: string;
  raw_response_suppressed: boolean;
  assistant_response: string | null;
  policy_outcome: AgentPolicyOutcome | null;
  response_inspection: SecurityPipelineReport | null;
  latency_ms: number;
  cancelled: boolean;
}

export interface AgentPolicyOutcome {
  text: string;
  proposals: ToolProposal[];
  withheld: boolean;
  withhold_reason: string | null;
  autonomous_execution_disabled: boolean;
}

export interface ToolProposal {
  validated: boolean;
  executed: boolean;
  is_write_action: boolean;
  requires_user_confirmation: boolean;
  name: string;
  arguments: unknown;
}

export interface ChatConversation {
  id: string;
  title: string;
  created_at_ms: number;
  updated_at_ms: number;
  messages: StoredChatMessage[];
}

export interface StoredChatMessage {
  id: string;
  role: string;
  content: string;
  timestamp_ms: number;
  model: string | null;
  provider: string | null;
  final_action: string | null;
  dovoz_model: string | null;
  latency_ms: number | null;
  withheld: boolean;
  proposals: unknown[];
  inspection_summary: unknown;
}

export interface UpdateCheckReport {
  endpoint: string;
  checked_at_ms: number;
  updater_pubkey_configured: boolean;
  channels: ChannelUpdateStatus[];
  error: string | null;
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

export interface OllamaProgressEvent {
  operation: string;
  model: string;
  status: string;
  completed: number | null;
  total: number | null;
  done: boolean;
}

export interface StreamProgressPayload {
  chars_received: number;
  done: boolean;
}

export interface ChatStreamDeltaEvent {
  request_id: string;
  chunk: string;
  done: boolean;
  cancelled: boolean;
}

export interface CommandArguments {
  get_app_identity: Record<string, never>;
  get_settings: Record<string, never>;
  save_settings: { settings: AppSettings };
  select_security_model: { modelName: string; thirdPartyConsentAccepted: boolean };
  detect_ollama: { endpointOverride: string | null };
  pull_ollama_model: { model: string; userConsented: boolean };
  import_vorsel_dovoz_model: { userConsented: boolean };
  get_provider_catalog: Record<string, never>;
  list_credential_statuses: Record<string, never>;
  save_provider_api_key: { providerId: string; apiKey: string };
  delete_provider_api_key: { providerId: string };
  test_provider_connection: { providerId: string; customUrl: string | null };
  inspect_security_payload: { input: DovozClassifyInput };
  approve_pending_action: { challengeId: string };
  run_chat_pipeline: { prompt: string; providerId: string; providerModel: string; approvalChallengeId: string | null };
  list_activity_logs: Record<string, never>;
  verify_audit_chain: Record<string, never>;
  clear_activity_logs: Record<string, never>;
  get_benchmark_report: Record<string, never>;
  auth_get_status: Record<string, never>;
  auth_sign_up_email: { email: string; password: string; displayName: string | null };
  auth_sign_in_email: { email: string; password: string };
  auth_google_oauth_login: Record<string, never>;
  auth_resend_verification: Record<string, never>;
  auth_send_password_reset: { email: string };
  auth_refresh_session: Record<string, never>;
  auth_continue_offline: Record<string, never>;
  auth_sign_out: Record<string, never>;
  auth_save_firebase_config: { config: FirebaseConfig };
  get_system_readiness: Record<string, never>;
  list_model_artifacts: { verifyHashes: boolean };
  verify_model_checksum: { modelId: string };
  start_model_download: { modelId: string; customUrl: string | null };
  pause_model_download: { modelId: string };
  resume_model_download: { modelId: string };
  cancel_model_download: { modelId: string };
  get_download_states: Record<string, never>;
  save_hf_download_token: { token: string };
  get_engine_status: Record<string, never>;
  load_engine_model: { slotId: string };
  unload_engine_model: { slotId: string };
  cancel_chat_generation: { requestId: string };
  run_protected_agent_chat: { requestId: string; history: AgentChatTurn[]; providerId: string; providerModel: string; includeTools: boolean; approvalChallengeId: string | null };
  execute_approved_read_tool: { toolName: string; arguments: unknown; explicitUserClick: boolean };
  list_conversations: Record<string, never>;
  save_conversation: { conversation: ChatConversation };
  delete_conversation: { conversationId: string };
  check_all_updates: { endpointOverride: string | null };
  apply_channel_update_cmd: { channel: string; endpointOverride: string | null; autoOpen: boolean | null };
}

export interface CommandAnswers {
  get_app_identity: AppIdentity;
  get_settings: AppSettings;
  save_settings: AppSettings;
  select_security_model: AppSettings;
  detect_ollama: OllamaStatus;
  pull_ollama_model: null;
  import_vorsel_dovoz_model: string;
  get_provider_catalog: ProviderProfile[];
  list_credential_statuses: CredentialStatus[];
  save_provider_api_key: CredentialStatus[];
  delete_provider_api_key: CredentialStatus[];
  test_provider_connection: ConnectionTestResult;
  inspect_security_payload: SecurityPipelineReport;
  approve_pending_action: PendingApproval;
  run_chat_pipeline: ChatPipelineResult;
  list_activity_logs: SecurityActivityEntry[];
  verify_audit_chain: boolean;
  clear_activity_logs: null;
  get_benchmark_report: BenchmarkReport;
  auth_get_status: AuthStatusReport;
  auth_sign_up_email: AuthSession;
  auth_sign_in_email: AuthSession;
  auth_google_oauth_login: AuthSession;
  auth_resend_verification: null;
  auth_send_password_reset: null;
  auth_refresh_session: AuthSession;
  auth_continue_offline: AuthSession;
  auth_sign_out: null;
  auth_save_firebase_config: AuthStatusReport;
  get_system_readiness: SystemReadinessReport;
  list_model_artifacts: ModelArtifactSpec[];
  verify_model_checksum: string;
  start_model_download: string;
  pause_model_download: null;
  resume_model_download: null;
  cancel_model_download: null;
  get_download_states: DownloadProgressEvent[];
  save_hf_download_token: null;
  get_engine_status: EngineStatusReport;
  load_engine_model: EngineStatusReport;
  unload_engine_model: EngineStatusReport;
  cancel_chat_generation: boolean;
  run_protected_agent_chat: AgentChatResult;
  execute_approved_read_tool: unknown;
  list_conversations: ChatConversation[];
  save_conversation: ChatConversation;
  delete_conversation: null;
  check_all_updates: UpdateCheckReport;
  apply_channel_update_cmd: ChannelApplyResult;
}

export interface EventPayloads {
  "ollama-install-progress": OllamaProgressEvent;
  "chat-stream-progress": StreamProgressPayload;
  "download-progress": DownloadProgressEvent;
  "chat-stream": ChatStreamDeltaEvent;
}
