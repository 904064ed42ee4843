// Model-runtime records as the core answers them: the catalogue entries,
// download reports, the readiness report, slots and update checks. Each
// function returns a new object; pass the fields a test changes.
import type {
  ChannelUpdateStatus,
  DownloadProgressEvent,
  LoadedSlotInfo,
  ModelArtifactSpec,
  SystemReadinessReport,
  UpdateCheckReport,
} from "../src/bridge";

export function agentArtifact(changes: Partial<ModelArtifactSpec> = {}): ModelArtifactSpec {
  return {
    model_id: "vorsel-guard-agent-1.7b",
    display_name: "Vorsel Doror Agent 1.7B (Developer Preview)",
    role: "conversational_assistant",
    release_stage: "Developer Preview (corrective-v6)",
    version: "corrective-v6-Q4_K_M",
    provenance: "Qwen/Qwen3-1.7B base (70d244cc) + corrective QLoRA v6 merged GGUF",
    filename: "Vorsel-Doror-Agent-1.7B-Preview-Q4_K_M.gguf",
    expected_sha256: "9d4af1ab5bc9b9402ff15c3a5d16d8c0a1cbfafa0f6f20ca1e0e90780a147645",
    expected_bytes: 1107408736,
    configured_url: null,
    local_path: null,
    verified_sha256: null,
    status: "not_installed",
    partial_bytes: 0,
    backend_notes: "Runs natively in built-in llama.cpp on the CPU.",
    ...changes,
  };
}

export function guardArtifact(changes: Partial<ModelArtifactSpec> = {}): ModelArtifactSpec {
  return {
    model_id: "vorsel-guard-4b",
    display_name: "Vorsel Doror 4B (Developer Preview)",
    role: "security_classifier",
    release_stage: "Advisory Developer Preview (2603184795216034)",
    version: "2603184795216034-merged-Q8_0",
    provenance: "Qwen/Qwen3.5-4B adapter SHA-256 5c1e07a94d2b",
    filename: "Vorsel-Doror-4B-Developer-Preview-Q8_0.gguf",
    expected_sha256: "9db59c213557d35013e36b29cab28400eec15735751615ad987c496ca9520ab3",
    expected_bytes: 4482400128,
    configured_url: null,
    local_path: null,
    verified_sha256: null,
    status: "not_installed",
    partial_bytes: 0,
    backend_notes: "Verified merged Q8_0 GGUF. Advisory preview only.",
    ...changes,
  };
}

export const installedAgentPath = "/home/ada/.vorsel-dovoz/models/Vorsel-Doror-Agent-1.7B-Preview-Q4_K_M.gguf";
export const installedGuardPath = "/home/ada/.vorsel-dovoz/models/Vorsel-Doror-4B-Developer-Preview-Q8_0.gguf";

export function progressEvent(changes: Partial<DownloadProgressEvent> = {}): DownloadProgressEvent {
  return {
    model_id: "vorsel-guard-agent-1.7b",
    status: "downloading",
    bytes_downloaded: 256 * 1024 * 1024,
    total_bytes: 1024 * 1024 * 1024,
    speed_bytes_per_sec: 2 * 1024 * 1024,
    eta_seconds: 384,
    message: "Downloading verified artifact...",
    ...changes,
  };
}

export function sampleReadiness(changes: Partial<SystemReadinessReport> = {}): SystemReadinessReport {
  return {
    os: "linux",
    arch: "x86_64",
    os_version: "Debian GNU/Linux 12 (bookworm)",
    cpu_brand: "AMD Ryzen 7 7840U",
    apple_silicon_metal_supported: false,
    total_ram_bytes: 32 * 1024 ** 3,
    available_disk_bytes: 200 * 1024 ** 3,
    model_storage_dir: "/home/ada/.vorsel-dovoz/models",
    meets_minimum_ram: true,
    meets_recommended_ram: true,
    meets_minimum_disk: true,
    warnings: [],
    ...changes,
  };
}

export function sampleSlot(changes: Partial<LoadedSlotInfo> = {}): LoadedSlotInfo {
  return {
    slot_id: "agent",
    model_name: "vorsel-guard-agent-1.7b",
    model_path: installedAgentPath,
    backend: "llama.cpp (CPU)",
    port: 41234,
    pid: 4242,
    ctx_size: 4096,
    healthy: true,
    started_at_ms: 1_800_000_000_000,
    last_error: null,
    ...changes,
  };
}

export function channelStatus(changes: Partial<ChannelUpdateStatus> = {}): ChannelUpdateStatus {
  return {
    channel: "app",
    current_version: "0.2.0-preview.1",
    current_sequence: 2,
    latest_version: "0.2.0-preview.1",
    latest_sequence: 2,
    update_available: false,
    downgrade_blocked: false,
    signature_present: true,
    checksum_present: true,
    download_url: null,
    release_notes: [],
    verification_status: "up_to_date",
    message: "Channel 'app' is up to date (0.2.0-preview.1).",
    ...changes,
  };
}

export function updateReport(changes: Partial<UpdateCheckReport> = {}): UpdateCheckReport {
  return {
    endpoint: "https://releases.example.com/releases/vorsel-dovoz/manifest.json",
    checked_at_ms: 1_800_000_000_000,
    updater_pubkey_configured: false,
    channels: [
      channelStatus(),
      channelStatus({
        channel: "agent-1.7b",
        current_version: "0.6.0-preview",
        current_sequence: 6,
        latest_version: "0.6.0-preview",
        latest_sequence: 6,
        message: "Channel 'agent-1.7b' is up to date (0.6.0-preview).",
      }),
      channelStatus({
        channel: "dovoz-4b",
        current_version: "0.4.0-preview",
        current_sequence: 4,
        latest_version: "0.4.0-preview",
        latest_sequence: 4,
        message: "Channel 'dovoz-4b' is up to date (0.4.0-preview).",
      }),
      channelStatus({
        channel: "policies",
        current_version: "1.1.0",
        current_sequence: 2,
        latest_version: "1.1.0",
        latest_sequence: 2,
        message: "Channel 'policies' is up to date (1.1.0).",
      }),
    ],
    error: null,
    ...changes,
  };
}
