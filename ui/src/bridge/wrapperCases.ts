// Every wrapper of the command layer with sample arguments: what the caller
// passes, the command, and the exact record it must send. The wrapper test
// checks each record; the contract test checks what they send against the
// core's command table.
import { bridge } from "./index";

const conversation = { id: "c1", title: "t", created_at_ms: 1, updated_at_ms: 2, messages: [] };
const settings = { theme: "light" } as never;
const history = [{ role: "user", content: "hi" }];
const classifyInput = { task: "t", surface: "s", role: "r", text: "x", destination_trust: null, tool_name: null, user_request: null, policy_text: null };

// Every command wrapper, by its name and the variant: what the caller
// passes, the command, the exact record sent.
export const cases: [string, () => Promise<unknown>, string, Record<string, unknown> | undefined][] = [
  ["getIdentity", () => bridge.getIdentity(), "get_app_identity", undefined],
  ["getSettings", () => bridge.getSettings(), "get_settings", undefined],
  ["saveSettings", () => bridge.saveSettings(settings), "save_settings", { settings }],
  ["selectSecurityModel", () => bridge.selectSecurityModel("other", true), "select_security_model", { modelName: "other", thirdPartyConsentAccepted: true }],
  ["getSystemReadiness", () => bridge.getSystemReadiness(), "get_system_readiness", undefined],
  ["listModelArtifacts default", () => bridge.listModelArtifacts(), "list_model_artifacts", { verifyHashes: false }],
  ["listModelArtifacts true", () => bridge.listModelArtifacts(true), "list_model_artifacts", { verifyHashes: true }],
  ["verifyModelChecksum", () => bridge.verifyModelChecksum("m"), "verify_model_checksum", { modelId: "m" }],
  ["startModelDownload absent url", () => bridge.startModelDownload("m"), "start_model_download", { modelId: "m", customUrl: null }],
  ["startModelDownload empty url", () => bridge.startModelDownload("m", ""), "start_model_download", { modelId: "m", customUrl: "" }],
  ["pauseModelDownload", () => bridge.pauseModelDownload("m"), "pause_model_download", { modelId: "m" }],
  ["resumeModelDownload", () => bridge.resumeModelDownload("m"), "resume_model_download", { modelId: "m" }],
  ["cancelModelDownload", () => bridge.cancelModelDownload("m"), "cancel_model_download", { modelId: "m" }],
  ["getDownloadStates", () => bridge.getDownloadStates(), "get_download_states", undefined],
  ["saveHfDownloadToken", () => bridge.saveHfDownloadToken("tok"), "save_hf_download_token", { token: "tok" }],
  ["getEngineStatus", () => bridge.getEngineStatus(), "get_engine_status", undefined],
  ["loadEngineModel", () => bridge.loadEngineModel("agent"), "load_engine_model", { slotId: "agent" }],
  ["unloadEngineModel", () => bridge.unloadEngineModel("dovoz"), "unload_engine_model", { slotId: "dovoz" }],
  ["authGetStatus", () => bridge.authGetStatus(), "auth_get_status", undefined],
  ["authSignUpEmail without name", () => bridge.authSignUpEmail("a@b.c", "secret1"), "auth_sign_up_email", { email: "a@b.c", password: "secret1", displayName: null }],
  ["authSignUpEmail with name", () => bridge.authSignUpEmail("a@b.c", "secret1", "Ada"), "auth_sign_up_email", { email: "a@b.c", password: "secret1", displayName: "Ada" }],
  ["authSignInEmail", () => bridge.authSignInEmail(" a@b.c ", " pw "), "auth_sign_in_email", { email: " a@b.c ", password: " pw " }],
  ["authGoogleOAuthLogin", () => bridge.authGoogleOAuthLogin(), "auth_google_oauth_login", undefined],
  ["authResendVerification", () => bridge.authResendVerification(), "auth_resend_verification", undefined],
  ["authSendPasswordReset", () => bridge.authSendPasswordReset("a@b.c"), "auth_send_password_reset", { email: "a@b.c" }],
  ["authRefreshSession", () => bridge.authRefreshSession(), "auth_refresh_session", undefined],
  ["authContinueOffline", () => bridge.authContinueOffline(), "auth_continue_offline", undefined],
  ["authSignOut", () => bridge.authSignOut(), "auth_sign_out", undefined],
  ["authSaveFirebaseConfig", () => bridge.authSaveFirebaseConfig({ project_id: "p" } as never), "auth_save_firebase_config", { config: { project_id: "p" } }],
  ["detectOllama absent", () => bridge.detectOllama(), "detect_ollama", { endpointOverride: null }],
  ["detectOllama given", () => bridge.detectOllama("http://127.0.0.1:1"), "detect_ollama", { endpointOverride: "http://127.0.0.1:1" }],
  ["pullOllamaModel", () => bridge.pullOllamaModel("llama3", true), "pull_ollama_model", { model: "llama3", userConsented: true }],
  ["importVorselDovozModel", () => bridge.importVorselDovozModel(true), "import_vorsel_dovoz_model", { userConsented: true }],
  ["getProviderCatalog", () => bridge.getProviderCatalog(), "get_provider_catalog", undefined],
  ["listCredentialStatuses", () => bridge.listCredentialStatuses(), "list_credential_statuses", undefined],
  ["saveProviderApiKey", () => bridge.saveProviderApiKey("openai", "sk"), "save_provider_api_key", { providerId: "openai", apiKey: "sk" }],
  ["deleteProviderApiKey", () => bridge.deleteProviderApiKey("openai"), "delete_provider_api_key", { providerId: "openai" }],
  ["testProviderConnection absent url", () => bridge.testProviderConnection("openai"), "test_provider_connection", { providerId: "openai", customUrl: null }],
  ["testProviderConnection undefined url", () => bridge.testProviderConnection("custom_openai", undefined), "test_provider_connection", { providerId: "custom_openai", customUrl: null }],
  ["inspectSecurityPayload", () => bridge.inspectSecurityPayload(classifyInput), "inspect_security_payload", { input: classifyInput }],
  ["approvePendingAction", () => bridge.approvePendingAction("ch"), "approve_pending_action", { challengeId: "ch" }],
  ["runChatPipeline", () => bridge.runChatPipeline({ prompt: "p", providerId: "openai", providerModel: "m" }), "run_chat_pipeline", { prompt: "p", providerId: "openai", providerModel: "m", approvalChallengeId: null }],
  ["runProtectedAgentChat", () => bridge.runProtectedAgentChat({ requestId: "r", history, providerId: "built_in", providerModel: "m", includeTools: true }), "run_protected_agent_chat", { requestId: "r", history, providerId: "built_in", providerModel: "m", includeTools: true, approvalChallengeId: null }],
  ["runProtectedAgentChat with challenge", () => bridge.runProtectedAgentChat({ requestId: "r", history, providerId: "built_in", providerModel: "m", includeTools: false, approvalChallengeId: "ch" }), "run_protected_agent_chat", { requestId: "r", history, providerId: "built_in", providerModel: "m", includeTools: false, approvalChallengeId: "ch" }],
  ["cancelChatGeneration", () => bridge.cancelChatGeneration("r"), "cancel_chat_generation", { requestId: "r" }],
  ["executeApprovedReadTool", () => bridge.executeApprovedReadTool("verify_audit_chain", {}, true), "execute_approved_read_tool", { toolName: "verify_audit_chain", arguments: {}, explicitUserClick: true }],
  ["listConversations", () => bridge.listConversations(), "list_conversations", undefined],
  ["saveConversation", () => bridge.saveConversation(conversation), "save_conversation", { conversation }],
  ["deleteConversation", () => bridge.deleteConversation("c1"), "delete_conversation", { conversationId: "c1" }],
  ["listActivityLogs", () => bridge.listActivityLogs(), "list_activity_logs", undefined],
  ["verifyAuditChain", () => bridge.verifyAuditChain(), "verify_audit_chain", undefined],
  ["clearActivityLogs", () => bridge.clearActivityLogs(), "clear_activity_logs", undefined],
  ["getBenchmarkReport", () => bridge.getBenchmarkReport(), "get_benchmark_report", undefined],
  ["checkAllUpdates", () => bridge.checkAllUpdates(), "check_all_updates", { endpointOverride: null }],
  ["applyChannelUpdate defaults", () => bridge.applyChannelUpdate("app"), "apply_channel_update_cmd", { channel: "app", endpointOverride: null, autoOpen: true }],
  ["applyChannelUpdate given", () => bridge.applyChannelUpdate("policies", "https://u.example/m.json", false), "apply_channel_update_cmd", { channel: "policies", endpointOverride: "https://u.example/m.json", autoOpen: false }],
];

// Every event wrapper and the event it listens to.
export const subscriptions = [
  ["onDownloadProgress", bridge.onDownloadProgress, "download-progress"],
  ["onOllamaProgress", bridge.onOllamaProgress, "ollama-install-progress"],
  ["onChatStream", bridge.onChatStream, "chat-stream"],
] as const;
