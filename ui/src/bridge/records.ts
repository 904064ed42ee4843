// Generated from the core's command contract by tools/contract/records_ts.mjs;
// do not edit. Run `cmake --build build --target ui-records` after changing a
// record in the core. Keys are the core's own; times are Unix epoch milliseconds.

export type ThemePreference = "dark" | "light" | "system";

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

export interface AgentChatTurn {
  role: string;
  content: string;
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

export interface DownloadProgressEvent {
  model_id: string;
  status: string;
  bytes_downloaded: number;
  total_bytes: number | null;
  speed_bytes_per_sec: number;
  eta_seconds: number | null;
  message: string;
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
  get_app_identity: unknown;
  get_settings: unknown;
  save_settings: unknown;
  select_security_model: unknown;
  detect_ollama: unknown;
  pull_ollama_model: unknown;
  import_vorsel_dovoz_model: unknown;
  get_provider_catalog: unknown;
  list_credential_statuses: unknown;
  save_provider_api_key: unknown;
  delete_provider_api_key: unknown;
  test_provider_connection: unknown;
  inspect_security_payload: unknown;
  approve_pending_action: unknown;
  run_chat_pipeline: unknown;
  list_activity_logs: unknown;
  verify_audit_chain: unknown;
  clear_activity_logs: unknown;
  get_benchmark_report: unknown;
  auth_get_status: unknown;
  auth_sign_up_email: unknown;
  auth_sign_in_email: unknown;
  auth_google_oauth_login: unknown;
  auth_resend_verification: unknown;
  auth_send_password_reset: unknown;
  auth_refresh_session: unknown;
  auth_continue_offline: unknown;
  auth_sign_out: unknown;
  auth_save_firebase_config: unknown;
  get_system_readiness: unknown;
  list_model_artifacts: unknown;
  verify_model_checksum: unknown;
  start_model_download: unknown;
  pause_model_download: unknown;
  resume_model_download: unknown;
  cancel_model_download: unknown;
  get_download_states: unknown;
  save_hf_download_token: unknown;
  get_engine_status: unknown;
  load_engine_model: unknown;
  unload_engine_model: unknown;
  cancel_chat_generation: unknown;
  run_protected_agent_chat: unknown;
  execute_approved_read_tool: unknown;
  list_conversations: unknown;
  save_conversation: unknown;
  delete_conversation: unknown;
  check_all_updates: unknown;
  apply_channel_update_cmd: unknown;
}

export interface EventPayloads {
  "ollama-install-progress": OllamaProgressEvent;
  "chat-stream-progress": StreamProgressPayload;
  "download-progress": DownloadProgressEvent;
  "chat-stream": ChatStreamDeltaEvent;
}
