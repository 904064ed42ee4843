// The Models & Runtime view against the real core: the guard model
// downloaded from the fake mirror with a pause and a resume to a verified
// file, and engine slots loaded and unloaded on the fake llama-server.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync } from "node:fs";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { test } from "node:test";
import { screenshotBothThemes, startApp, waitForScreen } from "./support/app.mjs";
import { fakeModels, startFakeMirror, startPeers } from "./support/peers.mjs";
import { signUpOnPage } from "./support/session.mjs";

const guardId = "vorsel-guard-4b";
const guardFile = "Vorsel-Doror-4B-Developer-Preview-Q8_0.gguf";

test("models download with pause and resume, and slots load and unload", async (t) => {
  const mirror = await startFakeMirror({ size: 6 * 1024 * 1024, seed: 11, pieceBytes: 32 * 1024, pieceDelayMs: 20 });
  t.after(() => mirror.stop());
  // The agent model file the fake llama-server is started with; the guard
  // model is the one this test downloads.
  const models = await fakeModels();
  t.after(() => models.remove());
  const peers = await startPeers();
  t.after(() => peers.stop());
  const app = await startApp({
    harnessEnv: {
      ...peers.env,
      VORSEL_LLAMA_SERVER_PATH: models.env.VORSEL_LLAMA_SERVER_PATH,
      // No keychain: a model-hub token of the machine's own never reaches the mirror.
      DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/dovoz-e2e-bus",
      VORSEL_AGENT_GGUF_PATH: models.env.VORSEL_AGENT_GGUF_PATH,
      DOVOZ_TEST_DOWNLOAD_EXPECT: JSON.stringify({ [guardId]: { sha256: mirror.sha256, bytes: mirror.size } }),
    },
  });
  t.after(() => app.close());
  const { page } = app;

  await page.goto(app.url);
  await signUpOnPage(page, { name: "Ada Operator", email: "ada@example.com", password: "correct horse" });
  await waitForScreen(page, "wizard");
  await page.getByRole("button", { name: "Skip to Workspace" }).click();
  await waitForScreen(page, "workspace");
  await page.getByRole("navigation", { name: "Primary Navigation" }).getByRole("button", { name: "Models & Runtime" }).click();

  // The guard model: a download paused mid-way and resumed to a verified file.
  const guard = page.getByRole("region", { name: "Vorsel Doror 4B (Developer Preview)" });
  await guard.getByRole("textbox", { name: /download URL/ }).fill(mirror.url);
  await guard.getByRole("button", { name: "Download", exact: true }).click();
  await guard.locator('[data-download-status="downloading"]').waitFor();
  await guard.getByRole("button", { name: "Pause", exact: true }).click();
  await guard.getByText("Download paused cleanly; partial data preserved.").waitFor();
  const partial = path.join(app.harness.home, ".vorsel-dovoz", "models", "downloads", `${guardId}.part`);
  assert.ok(existsSync(partial), "the partial file stays while paused");
  await screenshotBothThemes(page, "models-download-paused");
  await guard.getByRole("button", { name: "Continue paused" }).click();
  await guard.getByText(/^SHA-256 verified \(/).waitFor({ timeout: 60_000 });
  await guard.getByText(/^Installed Path: /).waitFor();
  const stored = path.join(app.harness.home, ".vorsel-dovoz", "models", guardFile);
  assert.equal(createHash("sha256").update(await readFile(stored)).digest("hex"), mirror.sha256);
  assert.equal(existsSync(partial), false);
  assert.equal((await app.invoke("get_settings")).dovoz_4b_download_url, mirror.url);

  // The agent slot on the fake llama-server: loaded, then unloaded.
  const agentSlot = page.getByRole("region", { name: "Agent 1.7B slot" });
  await agentSlot.getByRole("button", { name: "Load Agent 1.7B" }).click();
  await agentSlot.getByText("LOADED").waitFor({ timeout: 30_000 });
  await agentSlot.getByText(/^Backend: .* • Port \d+ • ctx \d+$/).waitFor();
  assert.equal((await app.invoke("get_engine_status")).agent_slot.healthy, true);
  await screenshotBothThemes(page, "models", { wholeView: true });
  await agentSlot.getByRole("button", { name: "Unload" }).click();
  await agentSlot.getByText("STANDBY").waitFor();
  assert.equal((await app.invoke("get_engine_status")).agent_slot, null);

  app.assertClean();
});
