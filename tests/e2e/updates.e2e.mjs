// The Updates view against the real core and the fake release server: the
// check at opening, the public key making signatures count, an applied
// policy update, and the recorded sequence surviving the next settings save.
import assert from "node:assert/strict";
import { test } from "node:test";
import { screenshotBothThemes, startApp, waitForScreen } from "./support/app.mjs";
import { startFakeReleaseServer, startPeers } from "./support/peers.mjs";
import { signUpOnPage } from "./support/session.mjs";

test("an update check against the release server, then a verified policy update", async (t) => {
  const releases = await startFakeReleaseServer();
  t.after(() => releases.stop());
  const peers = await startPeers();
  t.after(() => peers.stop());
  const app = await startApp({ harnessEnv: peers.env });
  t.after(() => app.close());
  const { page } = app;

  // The stored manifest URL points at the fake before the interface reads the settings.
  await page.goto(app.url);
  await waitForScreen(page, "sign-in");
  const settings = await app.invoke("get_settings");
  await app.invoke("save_settings", { settings: { ...settings, update_manifest_url: releases.manifest_url } });
  await page.reload();
  await signUpOnPage(page, { name: "Ada Operator", email: "ada@example.com", password: "correct horse" });
  await page.getByRole("button", { name: "Skip to Workspace" }).click();
  await waitForScreen(page, "workspace");
  await page.getByRole("navigation", { name: "Primary Navigation" }).getByRole("button", { name: "Updates" }).click();

  const channel = (name) => page.getByRole("region", { name: `Channel ${name}` });
  // Without a key the signed entries are offered on their checksums alone.
  await channel("policies").getByText(/^Update 1\.2\.0 for channel 'policies' is ready, but its signature was not checked/).waitFor();
  await channel("policies").getByText("SHA-256 Verified", { exact: true }).waitFor();
  await page.getByText("Unsigned update manifest mode until public verification key is configured").waitFor();
  await channel("dovoz-4b").getByText("downgrade_rejected").waitFor();
  await channel("app").getByText("unsigned_unverified").waitFor();
  assert.equal(await channel("dovoz-4b").getByRole("button").count(), 0);
  assert.equal(await channel("app").getByRole("button").count(), 0);

  await page.getByLabel(/Update Public Signing Key/).fill(releases.public_key);
  await page.getByRole("button", { name: "Check Updates" }).click();
  await channel("policies").getByText("Cryptographically verified update 1.2.0 ready for channel 'policies'.").waitFor();
  await page.getByText("Public verification key configured").waitFor();
  await channel("policies").getByText("SHA-256 + Signature Verified").waitFor();
  assert.equal((await app.invoke("get_settings")).updater_pubkey, releases.public_key);
  await screenshotBothThemes(page, "updates", { wholeView: true });

  await channel("policies").getByRole("button", { name: "Download & Apply Update" }).click();
  const result = channel("policies").getByRole("status");
  await result.getByText(/^Policy bundle 1\.2\.0 verified .*\(seq 3\)\.$/).waitFor({ timeout: 30_000 });
  await result.getByText(`SHA-256: ${releases.policies_sha256}`).waitFor();
  await page.getByRole("button", { name: "Check Updates" }).and(page.locator(":enabled")).waitFor();
  assert.equal((await app.invoke("get_settings")).installed_channel_sequences.policies, 3);
  await channel("policies").getByText("up_to_date").waitFor();
  await screenshotBothThemes(page, "updates-applied", { wholeView: true });

  // The next save anywhere keeps the sequence the core recorded.
  await page.getByRole("button", { name: "Toggle color theme" }).click();
  await page.locator('html[data-theme="light"]').waitFor();
  await page.waitForFunction(async () => (await window.__DOVOZ_BRIDGE__.invoke("get_settings", {})).theme === "light");
  const after = await app.invoke("get_settings");
  assert.equal(after.installed_channel_sequences.policies, 3);
  assert.equal(after.updater_pubkey, releases.public_key);

  app.assertClean();
});
