import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import type { ConnectionTestResult, CredentialStatus } from "../bridge";
import { sampleOllamaModel, sampleProviders } from "../../test/chatFixtures";
import { sampleOllamaStatus, sampleSettings } from "../../test/fixtures";
import { freshMemory, WithMemory } from "../../test/memory";
import { ScriptedBridge } from "../../test/scriptedBridge";
import { ProvidersView, type ProvidersViewProps } from "./ProvidersView";

const unconfigured = (): CredentialStatus[] =>
  sampleProviders().map((provider) => ({ provider_id: provider.id, configured: false, masked_hint: null }));

const withKey = (id: string, hint: string) =>
  unconfigured().map((status) => (status.provider_id === id ? { ...status, configured: true, masked_hint: hint } : status));

const testResult = (changes: Partial<ConnectionTestResult> = {}): ConnectionTestResult => ({
  provider_id: "openai",
  ok: true,
  discovered_models: [],
  latency_ms: 87,
  message: "Connected to OpenAI.",
  ...changes,
});

function renderProviders(changes: Partial<ProvidersViewProps> = {}, memory = freshMemory()) {
  const props = {
    settings: sampleSettings(),
    providers: sampleProviders(),
    ollama: null,
    onCredentialsChanged: vi.fn(),
    onRefreshOllama: vi.fn().mockResolvedValue(undefined),
    onModelsDiscovered: vi.fn(),
    onSaveSettings: vi.fn().mockImplementation(async (fields) => sampleSettings(fields)),
    ...changes,
  };
  // Stands in for the shell, which keeps the credential list.
  function Shell({ initial }: { initial: CredentialStatus[] }) {
    const [credentials, setCredentials] = useState(initial);
    return (
      <WithMemory memory={memory}>
        <ProvidersView
          {...props}
          credentials={credentials}
          onCredentialsChanged={(list) => {
            props.onCredentialsChanged(list);
            setCredentials(list);
          }}
        />
      </WithMemory>
    );
  }
  const initial = changes.credentials ?? unconfigured();
  const rendered = render(<Shell initial={initial} />);
  return {
    props,
    user: userEvent.setup(),
    remount: () => {
      rendered.unmount();
      render(<Shell initial={initial} />);
    },
  };
}

type User = ReturnType<typeof userEvent.setup>;

const card = (name: string) => screen.getByRole("region", { name });
const inCard = (name: string) => within(card(name));

describe("provider keys", () => {
  it("saves a key as typed, hands on the new list, clears the field and shows the masked hint", async () => {
    const core = new ScriptedBridge().answer("save_provider_api_key", withKey("openai", "sk-...wxyz")).install();
    const { user, props } = renderProviders();
    const save = inCard("OpenAI").getByRole("button", { name: "Save to Keyring" });
    expect(save).toBeDisabled();
    await user.type(inCard("OpenAI").getByLabelText("OpenAI API key"), " sk-test-1234 ");
    await user.click(save);
    expect(await inCard("OpenAI").findByText("Keyring: sk-...wxyz")).toBeInTheDocument();
    expect(core.argsOf("save_provider_api_key")).toEqual([{ providerId: "openai", apiKey: " sk-test-1234 " }]);
    expect(props.onCredentialsChanged).toHaveBeenCalledWith(withKey("openai", "sk-...wxyz"));
    expect(inCard("OpenAI").getByLabelText("OpenAI API key")).toHaveValue("");
    expect(screen.queryByText(/sk-test-1234/)).toBeNull();
  });

  it("removes a stored key", async () => {
    const core = new ScriptedBridge().answer("delete_provider_api_key", unconfigured()).install();
    const { user } = renderProviders({ credentials: withKey("anthropic", "sk-...aaaa") });
    await user.click(inCard("Anthropic").getByRole("button", { name: "Remove Anthropic key" }));
    expect(core.argsOf("delete_provider_api_key")).toEqual([{ providerId: "anthropic" }]);
    await act(async () => {});
    expect(inCard("Anthropic").queryByText(/Keyring:/)).toBeNull();
    expect(inCard("Anthropic").queryByRole("button", { name: "Remove Anthropic key" })).toBeNull();
  });

  it("keeps each provider busy on its own until its own command ends", async () => {
    const core = new ScriptedBridge().install();
    const saving = core.hold("save_provider_api_key");
    const testing = core.hold("test_provider_connection");
    const { user } = renderProviders();
    await user.type(inCard("OpenAI").getByLabelText("OpenAI API key"), "sk-1");
    await user.click(inCard("OpenAI").getByRole("button", { name: "Save to Keyring" }));
    await user.click(inCard("Anthropic").getByRole("button", { name: "Test & Discover" }));
    await saving.called;
    await testing.called;
    expect(inCard("OpenAI").getByRole("button", { name: "Test & Discover" })).toBeDisabled();
    expect(inCard("Google Gemini").getByRole("button", { name: "Test & Discover" })).toBeEnabled();

    await act(async () => saving.resolve(withKey("openai", "sk-...1")));
    expect(inCard("OpenAI").getByRole("button", { name: "Test & Discover" })).toBeEnabled();
    expect(inCard("Anthropic").getByRole("button", { name: "Test & Discover" })).toBeDisabled();

    await act(async () => testing.resolve(testResult({ provider_id: "anthropic" })));
    expect(inCard("Anthropic").getByRole("button", { name: "Test & Discover" })).toBeEnabled();
  });

  it("shows a failed save verbatim and frees the provider", async () => {
    new ScriptedBridge().reject("save_provider_api_key", "Failed saving credential in OS keychain: locked").install();
    const { user } = renderProviders();
    await user.type(inCard("OpenAI").getByLabelText("OpenAI API key"), "sk-1");
    await user.click(inCard("OpenAI").getByRole("button", { name: "Save to Keyring" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Failed saving credential in OS keychain: locked");
    expect(inCard("OpenAI").getByLabelText("OpenAI API key")).toHaveValue("sk-1");
    expect(inCard("OpenAI").getByRole("button", { name: "Save to Keyring" })).toBeEnabled();
  });

  it.each([
    ["removing a key", false, (user: User) => user.click(inCard("Anthropic").getByRole("button", { name: "Remove Anthropic key" }))],
    ["saving the custom URL", false, (user: User) => user.click(inCard("Custom OpenAI-Compatible").getByRole("button", { name: "Save URL" }))],
    ["a connection test", true, (user: User) => user.click(inCard("DeepSeek").getByRole("button", { name: "Test & Discover" }))],
    [
      "saving another key",
      true,
      async (user: User) => {
        await user.type(inCard("DeepSeek").getByLabelText("DeepSeek API key"), "sk-2");
        await user.click(inCard("DeepSeek").getByRole("button", { name: "Save to Keyring" }));
      },
    ],
  ] as const)("after %s, an earlier failure's text is cleared: %s", async (_name, cleared, second) => {
    const failure = "Failed saving credential in OS keychain: locked";
    const core = new ScriptedBridge()
      .answer("delete_provider_api_key", unconfigured())
      .answer("test_provider_connection", testResult({ provider_id: "deepseek" }))
      .reject("save_provider_api_key", failure)
      .install();
    const { user, props } = renderProviders({ credentials: withKey("anthropic", "sk-...aaaa") });
    await user.type(inCard("OpenAI").getByLabelText("OpenAI API key"), "sk-1");
    await user.click(inCard("OpenAI").getByRole("button", { name: "Save to Keyring" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(failure);

    core.answer("save_provider_api_key", withKey("deepseek", "sk-...2"));
    await second(user);
    await act(async () => {});
    // The second action ran: one more command, or the shell's settings save.
    expect(core.calls.length + vi.mocked(props.onSaveSettings).mock.calls.length).toBe(2);
    expect(screen.queryByRole("alert") !== null).toBe(!cleared);
  });

  it("keeps a typed key across a view switch, in memory only", async () => {
    new ScriptedBridge().install();
    const { user, remount } = renderProviders();
    await user.type(inCard("DeepSeek").getByLabelText("DeepSeek API key"), "sk-draft");
    remount();
    expect(inCard("DeepSeek").getByLabelText("DeepSeek API key")).toHaveValue("sk-draft");
    expect(window.localStorage.length).toBe(0);
    expect(window.sessionStorage.length).toBe(0);
  });
});

describe("connection tests", () => {
  it("reports the result, hands on discovered models and shows them in the models line", async () => {
    const models = ["m1", "m2", "m3", "m4", "m5", "m6"];
    const core = new ScriptedBridge().answer("test_provider_connection", testResult({ discovered_models: models })).install();
    const { user, props } = renderProviders({ credentials: withKey("openai", "sk-...1") });
    expect(inCard("OpenAI").getByText("Models: gpt-4o-mini, gpt-4o, o4-mini")).toBeInTheDocument();
    await user.click(inCard("OpenAI").getByRole("button", { name: "Test & Discover" }));
    expect(await inCard("OpenAI").findByText("Connected to OpenAI. (87ms)")).toBeInTheDocument();
    expect(inCard("OpenAI").getByText("Discovered: m1, m2, m3, m4, m5")).toBeInTheDocument();
    expect(inCard("OpenAI").getByText("Models: m1, m2, m3")).toBeInTheDocument();
    expect(core.argsOf("test_provider_connection")).toEqual([{ providerId: "openai", customUrl: null }]);
    expect(props.onModelsDiscovered).toHaveBeenCalledWith("openai", models);
  });

  it.each([
    ["an empty list", testResult({ discovered_models: [] })],
    ["a failed connection", testResult({ ok: false, discovered_models: ["x"], message: "Provider returned HTTP 401: bad key" })],
  ])("does not hand on models after %s", async (_case, result) => {
    new ScriptedBridge().answer("test_provider_connection", result).install();
    const { user, props } = renderProviders();
    await user.click(inCard("OpenAI").getByRole("button", { name: "Test & Discover" }));
    await inCard("OpenAI").findByText(`${result.message} (87ms)`);
    expect(props.onModelsDiscovered).not.toHaveBeenCalled();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("tests the custom endpoint at the URL as typed, and saves the URL on request", async () => {
    const core = new ScriptedBridge().answer("test_provider_connection", testResult({ provider_id: "custom_openai" })).install();
    const { user, props } = renderProviders({ settings: sampleSettings({ custom_openai_base_url: "https://old.example.com/v1" }) });
    const url = inCard("Custom OpenAI-Compatible").getByLabelText("Custom OpenAI-Compatible base URL");
    expect(url).toHaveValue("https://old.example.com/v1");
    expect(inCard("Custom OpenAI-Compatible").getByText("Configured URL")).toBeInTheDocument();
    expect(inCard("Custom OpenAI-Compatible").getByText("Models: Dynamic")).toBeInTheDocument();
    await user.clear(url);
    await user.type(url, "http://127.0.0.1:8000/v1");
    await user.click(inCard("Custom OpenAI-Compatible").getByRole("button", { name: "Test & Discover" }));
    await inCard("Custom OpenAI-Compatible").findByText(/Connected/);
    expect(core.argsOf("test_provider_connection")).toEqual([
      { providerId: "custom_openai", customUrl: "http://127.0.0.1:8000/v1" },
    ]);
    expect(props.onSaveSettings).not.toHaveBeenCalled();

    vi.mocked(props.onSaveSettings).mockRejectedValueOnce("Invalid custom endpoint URL.");
    await user.click(inCard("Custom OpenAI-Compatible").getByRole("button", { name: "Save URL" }));
    expect(props.onSaveSettings).toHaveBeenCalledWith({ custom_openai_base_url: "http://127.0.0.1:8000/v1" });
    expect(await screen.findByRole("alert")).toHaveTextContent("Invalid custom endpoint URL.");
  });

  it("re-reads Ollama after testing it and lists its installed models", async () => {
    const ollama = sampleOllamaStatus({ running: true, models: Array.from({ length: 12 }, (_, i) => sampleOllamaModel(`m${i + 1}`)) });
    const core = new ScriptedBridge().answer("test_provider_connection", testResult({ provider_id: "ollama" })).install();
    const { user, props } = renderProviders({ ollama });
    expect(inCard("Ollama (Local)").getByText("Running • 12 models")).toBeInTheDocument();
    expect(inCard("Ollama (Local)").getByText("Installed: m1, m2, m3, m4 (+8)")).toBeInTheDocument();
    expect(inCard("Ollama (Local)").queryByRole("textbox")).toBeNull();
    await user.click(inCard("Ollama (Local)").getByRole("button", { name: "Test & Discover" }));
    await inCard("Ollama (Local)").findByText(/Connected/);
    expect(core.argsOf("test_provider_connection")).toEqual([{ providerId: "ollama", customUrl: null }]);
    expect(props.onRefreshOllama).toHaveBeenCalledTimes(1);
  });
});

it.each([
  [true, true],
  [false, false],
])("shows the local-only chip when the mode is %s", (localOnly, shown) => {
  new ScriptedBridge().install();
  renderProviders({ settings: sampleSettings({ local_only_privacy_mode: localOnly }) });
  expect(screen.queryByText("Local-Only Privacy Enforced (Cloud Dispatch Blocked)") !== null).toBe(shown);
});
