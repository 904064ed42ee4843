// The command layer: the only place in the interface that names a command or
// an event. Views call these wrappers; the shell's bridge modules load on
// first use. Optional arguments left out travel as null.
import type {
  AgentChatRequest,
  AppSettings,
  ChatConversation,
  ChatPipelineRequest,
  ChatStreamDeltaEvent,
  CommandAnswers,
  CommandArguments,
  DovozClassifyInput,
  DownloadProgressEvent,
  EventPayloads,
  FirebaseConfig,
  OllamaProgressEvent,
} from "./types";

export type * from "./types";

export type Unsubscribe = () => void;

type Command = keyof CommandAnswers;

// A command's arguments and answer are typed by the contract (records.ts).
async function invoke<C extends Command>(command: C, args?: CommandArguments[C]): Promise<CommandAnswers[C]> {
  const alternative = window.__DOVOZ_BRIDGE__;
  if (alternative) return (await alternative.invoke(command, args)) as CommandAnswers[C];
  const core = await import("./core");
  return core.invoke<CommandAnswers[C]>(command, args);
}

const inert: Unsubscribe = () => {};

async function subscribe<E extends keyof EventPayloads>(
  event: E,
  handler: (payload: EventPayloads[E]) => void,
): Promise<Unsubscribe> {
  const alternative = window.__DOVOZ_BRIDGE__;
  if (alternative) {
    if (!alternative.listen) return inert;
    const stop = await alternative.listen(event, handler as (payload: unknown) => void);
    return typeof stop === "function" ? stop : inert;
  }
  if (!window.__DOVOZ_IPC__) return inert;
  const events = await import("./event");
  const stop = await events.listen<EventPayloads[E]>(event, handler);
  return () => {
    void stop();
  };
}

const orNull = <T>(value: T | null | undefined): T | null => (value === undefined ? null : value);

export const bridge = {
  getIdentity: () => invoke("get_app_identity"),
  getSettings: () => invoke("get_settings"),
  saveSettings: (settings: AppSettings) => invoke("save_settings", { settings }),
  selectSecurityModel: (modelName: string, thirdPartyConsentAccepted: boolean) =>
    invoke("select_security_model", { modelName, thirdPartyConsentAccepted }),
  getSystemReadiness: () => invoke("get_system_readiness"),
  listModelArtifacts: (verifyHashes?: boolean) =>
    invoke("list_model_artifacts", { verifyHashes: verifyHashes ?? false }),
  verifyModelChecksum: (modelId: string) => invoke("verify_model_checksum", { modelId }),
  startModelDownload: (modelId: string, customUrl?: string | null) =>
    invoke("start_model_download", { modelId, customUrl: orNull(customUrl) }),
  pauseModelDownload: (modelId: string) => invoke("pause_model_download", { modelId }),
  resumeModelDownload: (modelId: string) => invoke("resume_model_download", { modelId }),
  cancelModelDownload: (modelId: string) => invoke("cancel_model_download", { modelId }),
  getDownloadStates: () => invoke("get_download_states"),
  saveHfDownloadToken: (token: string) => invoke("save_hf_download_token", { token }),
  getEngineStatus: () => invoke("get_engine_status"),
  loadEngineModel: (slotId: string) => invoke("load_engine_model", { slotId }),
  unloadEngineModel: (slotId: string) => invoke("unload_engine_model", { slotId }),
  authGetStatus: () => invoke("auth_get_status"),
  authSignUpEmail: (email: string, password: string, displayName?: string | null) =>
    invoke("auth_sign_up_email", { email, password, displayName: orNull(displayName) }),
  authSignInEmail: (email: string, password: string) =>
    invoke("auth_sign_in_email", { email, password }),
  authGoogleOAuthLogin: () => invoke("auth_google_oauth_login"),
  authResendVerification: () => invoke("auth_resend_verification"),
  authSendPasswordReset: (email: string) => invoke("auth_send_password_reset", { email }),
  authRefreshSession: () => invoke("auth_refresh_session"),
  authContinueOffline: () => invoke("auth_continue_offline"),
  authSignOut: () => invoke("auth_sign_out"),
  authSaveFirebaseConfig: (config: FirebaseConfig) =>
    invoke("auth_save_firebase_config", { config }),
  detectOllama: (endpointOverride?: string | null) =>
    invoke("detect_ollama", { endpointOverride: orNull(endpointOverride) }),
  pullOllamaModel: (model: string, userConsented: boolean) =>
    invoke("pull_ollama_model", { model, userConsented }),
  importVorselDovozModel: (userConsented: boolean) =>
    invoke("import_vorsel_dovoz_model", { userConsented }),
  getProviderCatalog: () => invoke("get_provider_catalog"),
  listCredentialStatuses: () => invoke("list_credential_statuses"),
  saveProviderApiKey: (providerId: string, apiKey: string) =>
    invoke("save_provider_api_key", { providerId, apiKey }),
  deleteProviderApiKey: (providerId: string) =>
    invoke("delete_provider_api_key", { providerId }),
  testProviderConnection: (providerId: string, customUrl?: string | null) =>
    invoke("test_provider_connection", { providerId, customUrl: orNull(customUrl) }),
  inspectSecurityPayload: (input: DovozClassifyInput) =>
    invoke("inspect_security_payload", { input }),
  approvePendingAction: (challengeId: string) =>
    invoke("approve_pending_action", { challengeId }),
  runChatPipeline: (request: ChatPipelineRequest) =>
    invoke("run_chat_pipeline", {
      prompt: request.prompt,
      providerId: request.providerId,
      providerModel: request.providerModel,
      approvalChallengeId: orNull(request.approvalChallengeId),
    }),
  runProtectedAgentChat: (request: AgentChatRequest) =>
    invoke("run_protected_agent_chat", {
      requestId: request.requestId,
      history: request.history,
      providerId: request.providerId,
      providerModel: request.providerModel,
      includeTools: request.includeTools,
      approvalChallengeId: orNull(request.approvalChallengeId),
    }),
  cancelChatGeneration: (requestId: string) => invoke("cancel_chat_generation", { requestId }),
  executeApprovedReadTool: (toolName: string, args: unknown, explicitUserClick: boolean) =>
    invoke("execute_approved_read_tool", { toolName, arguments: args, explicitUserClick }),
  listConversations: () => invoke("list_conversations"),
  saveConversation: (conversation: ChatConversation) =>
    invoke("save_conversation", { conversation }),
  deleteConversation: (conversationId: string) => invoke("delete_conversation", { conversationId }),
  listActivityLogs: () => invoke("list_activity_logs"),
  verifyAuditChain: () => invoke("verify_audit_chain"),
  clearActivityLogs: () => invoke("clear_activity_logs"),
  getBenchmarkReport: () => invoke("get_benchmark_report"),
  checkAllUpdates: (endpointOverride?: string | null) =>
    invoke("check_all_updates", { endpointOverride: orNull(endpointOverride) }),
  applyChannelUpdate: (channel: string, endpointOverride?: string | null, autoOpen?: boolean) =>
    invoke("apply_channel_update_cmd", {
      channel,
      endpointOverride: orNull(endpointOverride),
      autoOpen: autoOpen ?? true,
    }),

  onDownloadProgress: (handler: (event: DownloadProgressEvent) => void) =>
    subscribe("download-progress", handler),
  onOllamaProgress: (handler: (event: OllamaProgressEvent) => void) =>
    subscribe("ollama-install-progress", handler),
  onChatStream: (handler: (event: ChatStreamDeltaEvent) => void) =>
    subscribe("chat-stream", handler),
};

export type Bridge = typeof bridge;
