// Records of the chat and provider commands, as the core answers them (the
// catalogue mirrors the core's).
// Each function returns a new object; pass the fields a test changes.
import type {
  AgentChatResult,
  AgentPolicyOutcome,
  ChatConversation,
  OllamaModelInfo,
  ProviderProfile,
  SecurityPipelineReport,
  StoredChatMessage,
  ToolProposal,
} from "../src/bridge";

export function sampleReport(changes: Partial<SecurityPipelineReport> = {}): SecurityPipelineReport {
  return {
    security_model: "vorsel-guard-4b",
    is_default_dovoz: true,
    final_action: "ALLOW",
    fail_closed: false,
    dovoz_verdict: {
      threat: { is_attack: false, categories: ["benign.none"], severity: "none" },
      sensitive_data: { present: false, types: [] },
      advisory: { recommendation: "ALLOW" },
      rationale: "Test verdict.",
    },
    error_reason: null,
    pii_spans: [],
    outbound_text: "Hi",
    pending_challenge_id: null,
    dovoz_latency_ms: 12,
    raw_model_output_excerpt: null,
    ...changes,
  };
}

export function samplePolicyOutcome(changes: Partial<AgentPolicyOutcome> = {}): AgentPolicyOutcome {
  return { text: "", proposals: [], withheld: false, withhold_reason: null, autonomous_execution_disabled: true, ...changes };
}

export function sampleProposal(changes: Partial<ToolProposal> = {}): ToolProposal {
  return {
    validated: true,
    executed: false,
    is_write_action: false,
    requires_user_confirmation: true,
    name: "get_provider_status",
    arguments: {},
    ...changes,
  };
}

export function sampleAgentResult(changes: Partial<AgentChatResult> = {}): AgentChatResult {
  return {
    request_id: "request-1",
    pipeline: sampleReport(),
    provider_id: "built_in",
    cancelled: false,
    assistant_response: "Hello from the agent",
    dovoz_backend: "llama.cpp",
    generation_backend: "llama.cpp (CPU fallback)",
    provider_model: "vorsel-guard-agent-1.7b",
    provider_dispatched: true,
    raw_response_suppressed: false,
    policy_outcome: samplePolicyOutcome(),
    response_inspection: null,
    latency_ms: 420,
    ...changes,
  };
}

export function heldResult(challengeId = "challenge-1"): AgentChatResult {
  return sampleAgentResult({
    pipeline: sampleReport({ final_action: "REQUIRE_APPROVAL", pending_challenge_id: challengeId }),
    assistant_response: null,
    provider_dispatched: false,
    raw_response_suppressed: true,
    policy_outcome: null,
  });
}

export function sampleMessage(changes: Partial<StoredChatMessage> = {}): StoredChatMessage {
  return {
    id: "msg-1-u",
    role: "user",
    content: "Hi",
    timestamp_ms: 1,
    model: null,
    provider: null,
    final_action: null,
    dovoz_model: null,
    latency_ms: null,
    withheld: false,
    proposals: [],
    inspection_summary: null,
    ...changes,
  };
}

export function sampleConversation(changes: Partial<ChatConversation> = {}): ChatConversation {
  return {
    id: "conv-1",
    title: "Hi",
    created_at_ms: 1,
    updated_at_ms: 1,
    messages: [sampleMessage()],
    ...changes,
  };
}

export function sampleProviders(): ProviderProfile[] {
  const provider = (id: string, name: string, models: string[], extra: Partial<ProviderProfile> = {}): ProviderProfile => ({
    id,
    name,
    requires_key: true,
    default_base_url: `https://${id}.example.com/v1`,
    default_models: models,
    privacy_note: `${name} processes prompts on its servers.`,
    supports_custom_base_url: false,
    ...extra,
  });
  return [
    provider("openai", "OpenAI", ["gpt-4o-mini", "gpt-4o", "o4-mini"]),
    provider("anthropic", "Anthropic", ["claude-3-5-haiku-latest", "claude-sonnet-4-0"]),
    provider("gemini", "Google Gemini", ["gemini-2.5-flash", "gemini-2.5-pro"]),
    provider("deepseek", "DeepSeek", ["deepseek-chat", "deepseek-reasoner"]),
    provider("openrouter", "OpenRouter", ["openai/gpt-4o-mini", "anthropic/claude-3.5-sonnet"]),
    provider("ollama", "Ollama (Local)", ["qwen3:4b", "gemma4:e4b"], {
      requires_key: false,
      default_base_url: "http://127.0.0.1:11434",
      supports_custom_base_url: true,
    }),
    provider("custom_openai", "Custom OpenAI-Compatible", [], {
      requires_key: false,
      default_base_url: "",
      supports_custom_base_url: true,
    }),
  ];
}

export function sampleOllamaModel(name: string, isGuard = false): OllamaModelInfo {
  return {
    name,
    size_bytes: 1,
    modified_at: "",
    family: null,
    parameter_size: null,
    quantization_level: null,
    is_vorsel_dovoz_4b: isGuard,
  };
}
