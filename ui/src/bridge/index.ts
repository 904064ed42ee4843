// The command layer: the only place in the interface that names a command or
// an event. Views call these wrappers; the shell's bridge modules load on
// first use. Optional arguments left out travel as null.
import type {
  AgentChatRequest,
  AgentChatResult,
  AppIdentity,
  AppSettings,
  AuthSession,
  AuthStatusReport,
  BenchmarkReport,
  ChannelApplyResult,
  ChatConversation,
  ChatPipelineRequest,
  ChatPipelineResult,
  ChatStreamDeltaEvent,
  ConnectionTestResult,
  CredentialStatus,
  DovozClassifyInput,
  DownloadProgressEvent,
  EngineStatusReport,
  FirebaseConfig,
  ModelArtifactSpec,
  OllamaProgressEvent,
  OllamaStatus,
  PendingApproval,
  ProviderProfile,
  SecurityActivityEntry,
  SecurityPipelineReport,
  SystemReadinessReport,
  UpdateCheckReport,
} from "./types";

export type * from "./types";

export type Unsubscribe = () => void;

async function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  const alternative = window.__DOVOZ_BRIDGE__;
  if (alternative) return (await alternative.invoke(command, args)) as T;
  const core = await import("./core");
  return core.invoke<T>(command, args);
}

const inert: Unsubscribe = () => {};

async function subscribe<T>(event: string, handler: (payload: T) => void): Promise<Unsubscribe> {
  const alternative = window.__DOVOZ_BRIDGE__;
  if (alternative) {
    if (!alternative.listen) return inert;
    const stop = await alternative.listen(event, handler as (payload: unknown) => void);
    return typeof stop === "function" ? stop : inert;
  }
  if (!window.__DOVOZ_IPC__) return inert;
  const events = await import("./event");
  const stop = await events.listen<T>(event, handler);
  return () => {
    void stop();
  };
}

const orNull = <T>(value: T | null | undefined): T | null => (value === undefined ? null : value);

export const bridge = {
  getIdentity: () => invoke<AppIdentity>("get_app_identity"),
  getSettings: () => invoke<AppSettings>("get_settings"),
  saveSettings: (settings: AppSettings) => invoke<AppSettings>("save_settings", { settings }),
  selectSecurityModel: (modelName: string, thirdPartyConsentAccepted: boolean) =>
    invoke<AppSettings>("select_security_model", { modelName, thirdPartyConsentAccepted }),
  getSystemReadiness: () => invoke<SystemReadinessReport>("get_system_readiness"),
  listModelArtifacts: (verifyHashes?: boolean) =>
    invoke<ModelArtifactSpec[]>("list_model_artifacts", { verifyHashes: verifyHashes ?? false }),
  verifyModelChecksum: (modelId: string) => invoke<string>("verify_model_checksum", { modelId }),
  startModelDownload: (modelId: string, customUrl?: string | null) =>
    invoke<string>("start_model_download", { modelId, customUrl: orNull(customUrl) }),
  pauseModelDownload: (modelId: string) => invoke<null>("pause_model_download", { modelId }),
  resumeModelDownload: (modelId: string) => invoke<null>("resume_model_download", { modelId }),
  cancelModelDownload: (modelId: string) => invoke<null>("cancel_model_download", { modelId }),
  getDownloadStates: () => invoke<DownloadProgressEvent[]>("get_download_states"),
  saveHfDownloadToken: (token: string) => invoke<null>("save_hf_download_token", { token }),
  getEngineStatus: () => invoke<EngineStatusReport>("get_engine_status"),
  loadEngineModel: (slotId: string) => invoke<EngineStatusReport>("load_engine_model", { slotId }),
  unloadEngineModel: (slotId: string) => invoke<EngineStatusReport>("unload_engine_model", { slotId }),
  authGetStatus: () => invoke<AuthStatusReport>("auth_get_status"),
  authSignUpEmail: (email: string, password: string, displayName?: string | null) =>
    invoke<AuthSession>("auth_sign_up_email", { email, password, displayName: orNull(displayName) }),
  authSignInEmail: (email: string, password: string) =>
    invoke<AuthSession>("auth_sign_in_email", { email, password }),
  authGoogleOAuthLogin: () => invoke<AuthSession>("auth_google_oauth_login"),
  authResendVerification: () => invoke<null>("auth_resend_verification"),
  authSendPasswordReset: (email: string) => invoke<null>("auth_send_password_reset", { email }),
  authRefreshSession: () => invoke<AuthSession>("auth_refresh_session"),
  authContinueOffline: () => invoke<AuthSession>("auth_continue_offline"),
  authSignOut: () => invoke<null>("auth_sign_out"),
  authSaveFirebaseConfig: (config: FirebaseConfig) =>
    invoke<AuthStatusReport>("auth_save_firebase_config", { config }),
  detectOllama: (endpointOverride?: string | null) =>
    invoke<OllamaStatus>("detect_ollama", { endpointOverride: orNull(endpointOverride) }),
  pullOllamaModel: (model: string, userConsented: boolean) =>
    invoke<null>("pull_ollama_model", { model, userConsented }),
  importVorselDovozModel: (userConsented: boolean) =>
    invoke<string>("import_vorsel_dovoz_model", { userConsented }),
  getProviderCatalog: () => invoke<ProviderProfile[]>("get_provider_catalog"),
  listCredentialStatuses: () => invoke<CredentialStatus[]>("list_credential_statuses"),
  saveProviderApiKey: (providerId: string, apiKey: string) =>
    invoke<CredentialStatus[]>("save_provider_api_key", { providerId, apiKey }),
  deleteProviderApiKey: (providerId: string) =>
    invoke<CredentialStatus[]>("delete_provider_api_key", { providerId }),
  testProviderConnection: (providerId: string, customUrl?: string | null) =>
    invoke<ConnectionTestResult>("test_provider_connection", { providerId, customUrl: orNull(customUrl) }),
  inspectSecurityPayload: (input: DovozClassifyInput) =>
    invoke<SecurityPipelineReport>("inspect_security_payload", { input }),
  approvePendingAction: (challengeId: string) =>
    invoke<PendingApproval>("approve_pending_action", { challengeId }),
  runChatPipeline: (request: ChatPipelineRequest) =>
    invoke<ChatPipelineResult>("run_chat_pipeline", {
      prompt: request.prompt,
      providerId: request.providerId,
      providerModel: request.providerModel,
      approvalChallengeId: orNull(request.approvalChallengeId),
    }),
  runProtectedAgentChat: (request: AgentChatRequest) =>
    invoke<AgentChatResult>("run_protected_agent_chat", {
      requestId: request.requestId,
      history: request.history,
      providerId: request.providerId,
      providerModel: request.providerModel,
      includeTools: request.includeTools,
      approvalChallengeId: orNull(request.approvalChallengeId),
    }),
  cancelChatGeneration: (requestId: string) => invoke<boolean>("cancel_chat_generation", { requestId }),
  executeApprovedReadTool: (toolName: string, args: unknown, explicitUserClick: boolean) =>
    invoke<unknown>("execute_approved_read_tool", { toolName, arguments: args, explicitUserClick }),
  listConversations: () => invoke<ChatConversation[]>("list_conversations"),
  saveConversation: (conversation: ChatConversation) =>
    invoke<ChatConversation>("save_conversation", { conversation }),
  deleteConversation: (conversationId: string) => invoke<null>("delete_conversation", { conversationId }),
  listActivityLogs: () => invoke<SecurityActivityEntry[] | null>("list_activity_logs"),
  verifyAuditChain: () => invoke<boolean>("verify_audit_chain"),
  clearActivityLogs: () => invoke<null>("clear_activity_logs"),
  getBenchmarkReport: () => invoke<BenchmarkReport>("get_benchmark_report"),
  checkAllUpdates: (endpointOverride?: string | null) =>
    invoke<UpdateCheckReport>("check_all_updates", { endpointOverride: orNull(endpointOverride) }),
  applyChannelUpdate: (channel: string, endpointOverride?: string | null, autoOpen?: boolean) =>
    invoke<ChannelApplyResult>("apply_channel_update_cmd", {
      channel,
      endpointOverride: orNull(endpointOverride),
      autoOpen: autoOpen ?? true,
    }),

  onDownloadProgress: (handler: (event: DownloadProgressEvent) => void) =>
    subscribe<DownloadProgressEvent>("download-progress", handler),
  onOllamaProgress: (handler: (event: OllamaProgressEvent) => void) =>
    subscribe<OllamaProgressEvent>("ollama-install-progress", handler),
  onChatStream: (handler: (event: ChatStreamDeltaEvent) => void) =>
    subscribe<ChatStreamDeltaEvent>("chat-stream", handler),
};

export type Bridge = typeof bridge;
