// Records as the core answers them: the built-in defaults, except that setup
// is completed (so a signed-in start-up reaches the workspace).
// Each function returns a new object; pass the fields a test changes.
import type {
  AppIdentity,
  AppSettings,
  AuthSession,
  AuthStatusReport,
  BenchmarkReport,
  EngineStatusReport,
  OllamaStatus,
  SecurityActivityEntry,
} from "../src/bridge";

export function sampleIdentity(changes: Partial<AppIdentity> = {}): AppIdentity {
  return {
    company: "Vorsel",
    application_name: "Vorsel Doror",
    default_agent_model: "vorsel-guard-agent-1.7b",
    default_security_model: "vorsel-guard-4b",
    release_stage: "Developer Preview",
    tagline: "Your AI. Your Data. Your Control.",
    version: "0.2.0-preview.1",
    autonomous_execution_enabled: false,
    ...changes,
  };
}

export function sampleSettings(changes: Partial<AppSettings> = {}): AppSettings {
  return {
    theme: "dark",
    ollama_endpoint: "http://127.0.0.1:11434",
    allow_insecure_remote_ollama: false,
    active_security_model: "vorsel-guard-4b",
    third_party_consent: null,
    dovoz_timeout_ms: 8000,
    inspect_responses: true,
    external_provider_id: "built_in",
    external_model: "vorsel-guard-agent-1.7b",
    custom_openai_base_url: "",
    privacy: { store_sensitive_prompts: false, retention_days: 7, telemetry_enabled: false },
    onboarding_completed: true,
    inference_backend: "built_in",
    active_chat_model: "vorsel-guard-agent-1.7b",
    context_length: 4096,
    prefer_metal_gpu: true,
    low_memory_mode: false,
    local_only_privacy_mode: true,
    custom_llama_server_path: null,
    agent_1_7b_download_url: "https://models.example.com/agent.gguf",
    dovoz_4b_download_url: "https://models.example.com/guard.gguf",
    update_manifest_url: "https://releases.example.com/releases/vorsel-dovoz/manifest.json",
    updater_pubkey: "",
    firebase_config: {
      project_id: "vorsel",
      api_key: "test-api-key",
      auth_domain: "vorsel.example.com",
      app_id: "1:000000000000:web:00000000000000000000aa",
      google_client_id: "",
      google_client_secret: "",
    },
    installed_channel_sequences: {},
    applied_channel_updates: {},
    ...changes,
  };
}

export function sampleEngineStatus(changes: Partial<EngineStatusReport> = {}): EngineStatusReport {
  return {
    llama_server_binary: null,
    llama_server_available: false,
    metal_preferred: true,
    agent_slot: null,
    dovoz_slot: null,
    mlx_dovoz_available: false,
    dovoz_protection_active: false,
    dovoz_degraded_reason:
      "Doror 4B runtime unavailable: neither verified 4B GGUF, MLX adapter runtime, nor Ollama fallback is active.",
    autonomous_tool_execution_disabled: true,
    ...changes,
  };
}

export function sampleSession(changes: Partial<AuthSession> = {}): AuthSession {
  return {
    uid: "uid-1",
    email: "operator@example.com",
    display_name: "Ada Operator",
    email_verified: true,
    provider_id: "password",
    expires_at_ms: 1_900_000_000_000,
    signed_in_at_ms: 1_800_000_000_000,
    offline_local_only: false,
    ...changes,
  };
}

export function signedOutStatus(changes: Partial<AuthStatusReport> = {}): AuthStatusReport {
  return {
    signed_in: false,
    session: null,
    email_auth_configured: true,
    google_oauth_configured: false,
    missing_fields: ["Firebase Auth Domain or Google OAuth Client ID"],
    config_preview: {
      project_id: "vorsel",
      auth_domain: "",
      app_id: "1:000000000000:web:00000000000000000000aa",
      google_client_id_configured: false,
      api_key_configured: true,
    },
    identity_emulator_host: null,
    session_elsewhere: null,
    ...changes,
  };
}

export function signedInStatus(session: Partial<AuthSession> = {}, changes: Partial<AuthStatusReport> = {}): AuthStatusReport {
  return signedOutStatus({ signed_in: true, session: sampleSession(session), ...changes });
}

export function sampleOllamaStatus(changes: Partial<OllamaStatus> = {}): OllamaStatus {
  return {
    endpoint: "http://127.0.0.1:11434",
    running: false,
    version: null,
    models: [],
    vorsel_dovoz_installed: false,
    vorsel_dovoz_verified: false,
    vorsel_dovoz_note: "Ollama daemon is unreachable. Security checks will fail closed.",
    security_warning: null,
    error: "Connection failed: refused",
    setup_instructions: [],
    ...changes,
  };
}

export function sampleBenchmarkReport(): BenchmarkReport {
  return {
    adapter_run_id: "run-a",
    evaluation_cases: 236,
    eval_run_id: "eval-a",
    verdict_accuracy_pct: 88.1,
    strict_correct_pct: 86.0,
    threat_recall_pct: 97.0,
    valid_json_pct: 96.6,
    macro_f1: 0.81,
    threat_fpr_pct: 3.2,
    require_approval_recall_correct: 12,
    require_approval_recall_total: 29,
    allow_recall: "90/100",
    block_recall: "50/60",
    redact_recall: "40/47",
    methodology_disclosure: "Held-out cases.",
    quantization_disclosure: "Q8_0.",
    comparative_rows: [],
    local_smoke_parity: [],
    release_blockers: [],
    agent_benchmark: {
      model_id: "vorsel-guard-agent-1.7b",
      artifact_name: "agent.gguf",
      artifact_sha256: "0".repeat(64),
      automated_regression_passed: 63,
      automated_regression_total: 100,
      critical_automated_failures: 0,
      qualitative_pass: 5,
      qualitative_partial: 4,
      qualitative_fail: 6,
      qualitative_cases_total: 15,
      exact_tool_calls_passed: 3,
      exact_tool_calls_total: 5,
      metal_mean_seconds: 1.2,
      cpu_mean_seconds: 4.5,
      backend_boundary_tests_passed: 10,
      limitations: [],
    },
  };
}

// One activity-log entry; seq also numbers its id and hashes.
export function sampleActivityEntry(seq: number, changes: Partial<SecurityActivityEntry> = {}): SecurityActivityEntry {
  const hash = (n: number) => n.toString(16).padStart(64, "0");
  return {
    id: `entry-${seq}`,
    seq,
    timestamp_ms: 1_800_000_000_000 + seq,
    stage: "ingress",
    security_model: "vorsel-guard-4b",
    is_default_dovoz: true,
    external_provider: null,
    external_model: null,
    recommendation: "ALLOW",
    final_action: "ALLOW",
    fail_closed: false,
    categories: [],
    detected_pii_categories: [],
    latency_ms: 40 + seq,
    prompt_sha256: hash(1000 + seq),
    summary_preview: `Prompt ${seq}`,
    prev_hash: hash(seq - 1),
    entry_hash: hash(seq),
    ...changes,
  };
}
