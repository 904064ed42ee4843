import type { AuthStatusReport, EngineStatusReport } from "../bridge";

// Shown until the core's first answer arrives, and kept when it never does.
export const placeholderEngineStatus: EngineStatusReport = {
  llama_server_binary: null,
  llama_server_available: false,
  metal_preferred: true,
  agent_slot: null,
  dovoz_slot: null,
  mlx_dovoz_available: false,
  dovoz_protection_active: false,
  dovoz_degraded_reason: "Engine status unavailable",
  autonomous_tool_execution_disabled: true,
};

export const placeholderAuthStatus: AuthStatusReport = {
  signed_in: false,
  session: null,
  email_auth_configured: false,
  google_oauth_configured: false,
  missing_fields: ["Firebase Project ID", "Firebase Web API Key"],
  config_preview: {
    project_id: "",
    auth_domain: "",
    app_id: "",
    google_client_id_configured: false,
    api_key_configured: false,
  },
  identity_emulator_host: null,
  session_elsewhere: null,
};
