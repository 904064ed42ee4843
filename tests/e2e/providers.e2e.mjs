// Provider keys against the real core and the OS keychain (the private
// Secret Service the tests run under): a key is saved and shown only as its
// masked hint, the connection test reaches the OpenAI-dialect fake with it
// and discovers its models, and the provider then answers in the chat.
// It writes the real "openai" account, so CTest runs it under the lock of
// the tests that write real accounts (DOVOZ_KEYCHAIN_E2E_TESTS).
import assert from "node:assert/strict";
import { test } from "node:test";
import { screenshotBothThemes, waitForScreen } from "./support/app.mjs";
import { startSignedIn } from "./support/session.mjs";

const key = "sk-e2e-0123456789abcdefWXYZ";

test("a provider key is saved and tested, and the provider answers", async (t) => {
  const { app, page, peers, open } = await startSignedIn(t, {
    // The keychain outlives the harness; leave no key behind.
    beforeClose: (running) => running.invoke("delete_provider_api_key", { providerId: "openai" }),
  });
  await page.getByRole("heading", { name: "Vorsel Doror Overview" }).waitFor();
  await screenshotBothThemes(page, "overview");

  await open("Providers");
  const openai = page.getByRole("region", { name: "OpenAI", exact: true });
  await openai.getByLabel("OpenAI API key").fill(key);
  await openai.getByRole("button", { name: "Save to Keyring" }).click();
  const chip = openai.getByText(/Keyring: /);
  await chip.waitFor();
  assert.equal(await openai.getByLabel("OpenAI API key").inputValue(), "");
  assert.ok(!(await page.content()).includes(key), "the key never shows in the page");
  const statuses = await app.invoke("list_credential_statuses");
  const stored = statuses.find((status) => status.provider_id === "openai");
  assert.equal(stored.configured, true);
  assert.equal((await chip.textContent()).trim(), `Keyring: ${stored.masked_hint}`);

  await openai.getByRole("button", { name: "Test & Discover" }).click();
  await openai.getByText("Discovered: gpt-fake-large, gpt-fake-mini").waitFor();
  await openai.getByText("Models: gpt-fake-large, gpt-fake-mini").waitFor();
  const listing = (await peers.requests()).find((request) => request.path === "/v1/models");
  assert.equal(listing?.authorization, `Bearer ${key}`);
  await screenshotBothThemes(page, "providers");

  // The discovered model is offered in the chat once cloud dispatch is allowed.
  const settings = await app.invoke("get_settings");
  await app.invoke("save_settings", { settings: { ...settings, local_only_privacy_mode: false } });
  await page.reload();
  await waitForScreen(page, "workspace");
  await open("Providers");
  await openai.getByRole("button", { name: "Test & Discover" }).click();
  await openai.getByText("Discovered: gpt-fake-large, gpt-fake-mini").waitFor();
  await open("Vorsel Assistant");
  await page.getByRole("button", { name: /Vorsel Doror Agent 1\.7B/ }).click();
  await page.getByRole("option", { name: "OpenAI • gpt-fake-mini" }).click();
  const notice = page.getByRole("alertdialog", { name: "Third-Party Model Privacy & Control Notice" });
  await notice.getByText("Target model: openai: gpt-fake-mini").waitFor();
  await notice.getByRole("button", { name: "Understand & Switch Model" }).click();
  await page.getByRole("button", { name: /openai: gpt-fake-mini/ }).waitFor();
  assert.equal((await app.invoke("get_settings")).external_provider_id, "openai");

  const composer = page.getByRole("textbox", { name: "Message" });
  await composer.fill("Say hello");
  await composer.press("Enter");
  const answer = page.getByRole("article", { name: "Assistant message" });
  await answer.getByText("Hello from the fake provider.").waitFor({ timeout: 30_000 });
  const [conversation] = await app.invoke("list_conversations");
  const reply = conversation.messages[1];
  assert.equal(reply.model, "gpt-fake-mini");
  assert.equal(reply.content, "Hello from the fake provider.");
  assert.ok((await peers.requests()).some((request) => request.path === "/v1/chat/completions"));

  app.assertClean();
});
