import { describe, expect, it } from "vitest";
import { sampleOllamaModel as model, sampleProviders } from "../../../test/chatFixtures";
import { sampleOllamaStatus, sampleSettings } from "../../../test/fixtures";
import { buildModelOptions } from "./modelOptions";

const labels = (...args: Parameters<typeof buildModelOptions>) =>
  buildModelOptions(...args).map((option) => `${option.label} [${option.isCloud ? "cloud" : "local"}]`);

describe("buildModelOptions", () => {
  const running = (endpoint: string, models = [model("qwen3:4b"), model("vorsel-guard-4b", true), model("qwen3:4b")]) =>
    sampleOllamaStatus({ running: true, endpoint, models });

  it.each([
    ["not running", sampleOllamaStatus({ models: [model("qwen3:4b")] }), "", false, []],
    ["on loopback", running("http://127.0.0.1:11434"), "", false, ["Ollama • qwen3:4b (Local) [local]"]],
    [
      "with the guard model asked for",
      running("http://localhost:11434"),
      "",
      true,
      ["Ollama • qwen3:4b (Local) [local]", "Ollama • vorsel-guard-4b (Local) [local]"],
    ],
    ["on a remote host", running("https://ollama.example.com"), "", false, ["Ollama • qwen3:4b (Remote) [cloud]"]],
    ["without an endpoint of its own", running(""), "http://192.168.1.20:11434", false, ["Ollama • qwen3:4b (Remote) [cloud]"]],
  ])("offers Ollama models %s", (_case, ollama, settingsEndpoint, includeGuard, expected) => {
    const settings = sampleSettings(settingsEndpoint ? { ollama_endpoint: settingsEndpoint } : {});
    expect(labels(settings, [], [], ollama, {}, includeGuard)).toEqual([
      "Vorsel Doror Agent 1.7B (Vorsel Local) [local]",
      ...expected,
    ]);
  });

  it("offers providers with a stored key, discovered models first and no repeats", () => {
    const credentials = [
      { provider_id: "anthropic", configured: true, masked_hint: "sk-...1" },
      { provider_id: "openai", configured: false, masked_hint: null },
      { provider_id: "ollama", configured: true, masked_hint: "x" },
    ];
    expect(
      labels(sampleSettings(), sampleProviders(), credentials, null, { anthropic: ["claude-opus", "claude-sonnet-4-0"] }).slice(1),
    ).toEqual([
      "Anthropic • claude-opus [cloud]",
      "Anthropic • claude-sonnet-4-0 [cloud]",
      "Anthropic • claude-3-5-haiku-latest [cloud]",
    ]);
  });

  it.each([
    ["  ", []],
    [" http://127.0.0.1:8000/v1 ", ["Custom OpenAI-Compatible • custom-model [local]"]],
    ["https://llm.example.com/v1", ["Custom OpenAI-Compatible • custom-model [cloud]"]],
  ])("offers the custom endpoint at %j", (url, expected) => {
    expect(labels(sampleSettings({ custom_openai_base_url: url }), sampleProviders(), [], null).slice(1)).toEqual(expected);
  });

  it("gives the custom endpoint its discovered models instead of the placeholder", () => {
    const options = buildModelOptions(
      sampleSettings({ custom_openai_base_url: "http://localhost:8000/v1" }),
      sampleProviders(),
      [],
      null,
      { custom_openai: ["local-llama"] },
    );
    expect(options.slice(1).map((option) => [option.providerId, option.model, option.isLocal])).toEqual([
      ["custom_openai", "local-llama", true],
    ]);
  });
});
