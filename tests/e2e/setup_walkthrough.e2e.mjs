// A new person's first run against the real core: the setup wizard from
// welcome to launch, with a model download paused and resumed from the fake
// mirror, the downloaded file hashed, the agent runtime started on the fake
// llama-server, then a setting changed and still there after the
// application is started again.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { test } from "node:test";
import { screenshotBothThemes, startApp, waitForScreen } from "./support/app.mjs";
import { fakeLlamaServerPath, startFakeMirror, startPeers } from "./support/peers.mjs";
import { signUpOnPage } from "./support/session.mjs";

const agentId = "vorsel-guard-agent-1.7b";
const agentFile = "Vorsel-Doror-Agent-1.7B-Preview-Q4_K_M.gguf";
const steps = [
  "welcome",
  "account",
  "system-check",
  "detect-models",
  "confirm-setup",
  "download-weights",
  "verify-integrity",
  "engine-health",
  "safety-pledge",
  "launch",
];

test("the wizard sets up a real download, verification and runtime, and a changed setting survives a restart", async (t) => {
  // Slow enough (about four seconds) that a pause lands mid-transfer.
  const mirror = await startFakeMirror({ size: 6 * 1024 * 1024, seed: 7, pieceBytes: 32 * 1024, pieceDelayMs: 20 });
  t.after(() => mirror.stop());
  const peers = await startPeers();
  t.after(() => peers.stop());
  const app = await startApp({
    harnessEnv: {
      ...peers.env,
      VORSEL_LLAMA_SERVER_PATH: fakeLlamaServerPath(),
      // No keychain: a model-hub token of the machine's own never reaches the mirror.
      DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/dovoz-e2e-bus",
      DOVOZ_TEST_DOWNLOAD_EXPECT: JSON.stringify({ [agentId]: { sha256: mirror.sha256, bytes: mirror.size } }),
    },
  });
  t.after(() => app.close());
  const { page } = app;
  const wizard = page.locator('[data-state="wizard"]');
  const step = async (index) => {
    await wizard.getByRole("heading", { name: `Vorsel Doror Setup — Step ${index + 1} of 10` }).waitFor();
    await screenshotBothThemes(page, `wizard-${String(index + 1).padStart(2, "0")}-${steps[index]}`);
  };
  const next = () => wizard.getByRole("button", { name: "Continue" }).click();

  await page.goto(app.url);
  await signUpOnPage(page, { name: "Ada Operator", email: "ada@example.com", password: "correct horse" });
  await waitForScreen(page, "wizard");

  await step(0);
  await next();
  await wizard.getByText("ada@example.com", { exact: false }).first().waitFor();
  await step(1);
  await next();
  await wizard.getByText("Unified / System RAM").waitFor();
  await step(2);
  await next();
  await wizard.getByText("Vorsel Doror Agent 1.7B (Developer Preview)").waitFor();
  await step(3);
  await next();
  await wizard.getByLabel(/GGUF Download URL/).fill(mirror.url);
  await step(4);
  await next();

  // The download: started, paused mid-way, resumed, verified by the core.
  await wizard.getByRole("button", { name: "Start / Resume" }).click();
  const bar = wizard.getByRole("progressbar", { name: "Vorsel Doror Agent 1.7B download" });
  await bar.waitFor();
  await wizard.locator('[data-download-status="downloading"]').waitFor();
  await wizard.getByRole("button", { name: "Pause download" }).click();
  await wizard.getByText(/^paused: Download paused cleanly/).waitFor();
  const pausedAt = Number(await bar.getAttribute("aria-valuenow"));
  assert.ok(pausedAt > 0 && pausedAt < 100, `paused at ${pausedAt} %`);
  assert.equal(await wizard.getByRole("button", { name: "Continue" }).isDisabled(), true);
  await screenshotBothThemes(page, "wizard-06-download-weights-paused");
  await wizard.getByRole("button", { name: "Resume paused stream" }).click();
  await wizard.getByText("Agent 1.7B GGUF Ready Locally").waitFor({ timeout: 60_000 });
  await wizard.getByText(/^completed: SHA-256 verified/).waitFor();
  const stored = path.join(app.harness.home, ".vorsel-dovoz", "models", agentFile);
  assert.equal(createHash("sha256").update(await readFile(stored)).digest("hex"), mirror.sha256);
  await step(5);
  await next();

  // The explicit check hashes the file in the core against the digest the
  // harness was told to expect for the mirror's bytes.
  await wizard.getByRole("button", { name: "Verify SHA-256" }).click();
  await wizard.getByText(`Verified: ${mirror.sha256}`).waitFor({ timeout: 30_000 });
  await step(6);
  await next();

  await wizard.getByRole("button", { name: "Start & Verify Runtimes" }).click();
  await wizard.getByText(/^Healthy \(/).waitFor({ timeout: 30_000 });
  assert.equal((await app.invoke("get_engine_status")).agent_slot.healthy, true);
  await step(7);
  await next();
  await step(8);
  await next();
  await step(9);
  await wizard.getByRole("button", { name: "Enter Vorsel Doror" }).click();
  await waitForScreen(page, "workspace");
  await page.locator('main[data-view="chat"]').waitFor();
  const finished = await app.invoke("get_settings");
  assert.equal(finished.onboarding_completed, true);
  assert.equal(finished.agent_1_7b_download_url, mirror.url);

  // A setting changed in the workspace is still there after a restart.
  await page.getByRole("navigation", { name: "Primary Navigation" }).getByRole("button", { name: "Settings" }).click();
  await page.getByLabel("Context Length (Tokens)").selectOption("8192");
  await page.getByRole("button", { name: "Save Settings" }).click();
  await page.getByText("Settings persisted cleanly.").waitFor();

  await app.restart();
  await waitForScreen(page, "workspace");
  await page.getByRole("navigation", { name: "Primary Navigation" }).getByRole("button", { name: "Settings" }).click();
  assert.equal(await page.getByLabel("Context Length (Tokens)").inputValue(), "8192");
  const reread = await app.invoke("get_settings");
  assert.equal(reread.context_length, 8192);
  assert.equal(reread.onboarding_completed, true);

  app.assertClean();
});
