// The Settings and Privacy views against the real core: a lowered log
// retention asks before it deletes, and both forms save only their own
// fields, so a theme switched in between is kept.
import assert from "node:assert/strict";
import { test } from "node:test";
import { screenshotBothThemes, startApp, waitForScreen } from "./support/app.mjs";
import { startPeers } from "./support/peers.mjs";
import { signUpOnPage } from "./support/session.mjs";

test("settings and privacy save their own fields; a lower retention asks first", async (t) => {
  const peers = await startPeers();
  t.after(() => peers.stop());
  const app = await startApp({ harnessEnv: peers.env });
  t.after(() => app.close());
  const { page } = app;
  const nav = page.getByRole("navigation", { name: "Primary Navigation" });

  await page.goto(app.url);
  await signUpOnPage(page, { name: "Ada Operator", email: "ada@example.com", password: "correct horse" });
  await waitForScreen(page, "wizard");
  await page.getByRole("button", { name: "Skip to Workspace" }).click();
  await waitForScreen(page, "workspace");

  await nav.getByRole("button", { name: "Settings" }).click();
  await page.getByLabel("Context Length (Tokens)").selectOption("2048");
  // The theme is saved at once, while the form still holds its own edit.
  await page.getByRole("button", { name: "Light Mode" }).click();
  await page.locator('html[data-theme="light"]').waitFor();
  await page.getByRole("button", { name: "Save Settings" }).click();
  await page.getByText("Settings persisted cleanly.").waitFor();
  let stored = await app.invoke("get_settings");
  assert.equal(stored.context_length, 2048);
  assert.equal(stored.theme, "light");
  await screenshotBothThemes(page, "settings", { wholeView: true });

  await nav.getByRole("button", { name: "Privacy" }).click();
  await page.getByRole("checkbox", { name: /Enforce Local-Only Privacy Mode/ }).uncheck();
  await page.getByText(/External cloud providers receive approved prompts/).waitFor();
  await page.getByRole("spinbutton", { name: /Local Activity Log Retention/ }).fill("2");
  await page.getByRole("button", { name: "Save Privacy Policy" }).click();
  const ask = page.getByRole("alertdialog", { name: "Delete activity-log entries?" });
  await ask.waitFor();
  await screenshotBothThemes(page, "privacy", { wholeView: true });
  assert.equal((await app.invoke("get_settings")).privacy.retention_days, 7);
  await ask.getByRole("button", { name: "Delete & Save" }).click();
  await page.getByText("Privacy policy saved.").waitFor();
  stored = await app.invoke("get_settings");
  assert.deepEqual(stored.privacy, { store_sensitive_prompts: false, retention_days: 2, telemetry_enabled: false });
  assert.equal(stored.local_only_privacy_mode, false);
  assert.equal(stored.context_length, 2048);
  assert.equal(stored.theme, "light");

  app.assertClean();
});
