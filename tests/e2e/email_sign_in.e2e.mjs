// E-mail sign-in against the real core and the identity fake
// (support/peers.mjs, which knows one verified account): the sign-in page
// signs in, the wizard is skipped, every view of the sidebar opens (each kept
// as a screenshot in both themes), the activity log is verified and cleared
// through its own view, and signing out returns to the sign-in page.
import assert from "node:assert/strict";
import { test } from "node:test";
import { screenshotBothThemes, startApp, waitForScreen } from "./support/app.mjs";
import { startPeers } from "./support/peers.mjs";

const email = "ada@example.com";
const password = "Correct-Horse-Battery-9";

test("an e-mail sign-in reaches every view, and sign-out returns to the sign-in page", async (t) => {
  const peers = await startPeers({ email, password });
  t.after(() => peers.stop());
  const app = await startApp({ harnessEnv: peers.env });
  t.after(() => app.close());
  const { page } = app;

  await page.goto(app.url);
  await waitForScreen(page, "sign-in");
  const signIn = page.getByRole("button", { name: "Sign In to Vorsel Doror" });
  assert.equal(await signIn.isEnabled(), true);
  assert.equal(await page.getByText("Authentication service is unavailable", { exact: false }).count(), 0);

  await t.test("a wrong password shows the core's text and stays on the sign-in page", async () => {
    await page.getByLabel("Email Address").fill(email);
    await page.getByLabel("Password", { exact: true }).fill("not-the-password");
    await signIn.click();
    await page.getByRole("alert").filter({ hasText: "Incorrect email or password." }).waitFor();
    await waitForScreen(page, "sign-in");
  });

  await t.test("signing in opens the wizard, and skipping it the workspace", async () => {
    await page.getByLabel("Password", { exact: true }).fill(password);
    await signIn.click();
    await waitForScreen(page, "wizard");
    const status = await app.invoke("auth_get_status");
    assert.equal(status.signed_in, true);
    assert.equal(status.session.email, email);
    assert.equal(status.session.offline_local_only, false);
    await page.getByRole("button", { name: "Skip to Workspace" }).click();
    await waitForScreen(page, "workspace");
    assert.equal((await app.invoke("get_settings")).onboarding_completed, true);
  });

  const nav = page.getByRole("navigation", { name: "Primary Navigation" });
  const main = page.locator("main[data-view]");

  await t.test("every view of the sidebar opens and renders", async () => {
    const labels = await nav.getByRole("button").evaluateAll((buttons) => buttons.map((b) => b.getAttribute("aria-label")));
    assert.equal(labels.length, 11);
    const seen = new Set();
    for (const label of labels) {
      const item = nav.getByRole("button", { name: label, exact: true });
      await item.click();
      await page.locator(`nav button[aria-label="${label}"][aria-current="page"]`).waitFor();
      const view = await main.getAttribute("data-view");
      assert.ok(!seen.has(view), `${label} opened ${view} again`);
      seen.add(view);
      await main.locator("h1").first().waitFor();
      await screenshotBothThemes(page, `view-${view}`, { wholeView: true });
    }
  });

  await t.test("the log view verifies and clears the core's log", async () => {
    // A playground inspection appends one entry, whether or not a guard answers.
    await app.invoke("inspect_security_payload", {
      input: { task: "prompt", surface: "playground", role: "user", text: "hello there", destination_trust: "local" },
    });
    await nav.getByRole("button", { name: "Activity Logs", exact: true }).click();
    await page.getByRole("button", { name: "Verify & Refresh" }).click();
    const row = main.getByRole("row").filter({ hasText: "playground_inspect" });
    await row.waitFor();
    await main.getByText("Chain Verified").waitFor();
    await screenshotBothThemes(page, "view-logs-with-entry");

    await page.getByRole("button", { name: "Clear", exact: true }).click();
    const dialog = page.getByRole("alertdialog", { name: "Clear Activity Logs?" });
    await dialog.waitFor();
    await screenshotBothThemes(page, "view-logs-clear-dialog");
    await dialog.getByRole("button", { name: "Clear Logs" }).click();
    await dialog.waitFor({ state: "detached" });
    await main.getByText("No inspection activity recorded yet.").waitFor();
    assert.deepEqual(await app.invoke("list_activity_logs"), []);
    assert.equal(await app.invoke("verify_audit_chain"), true);
    await main.getByText("Chain Verified").waitFor();
  });

  await t.test("signing out returns to the sign-in page", async () => {
    await page.getByRole("button", { name: "Sign out", exact: true }).click();
    await waitForScreen(page, "sign-in");
    assert.equal((await app.invoke("auth_get_status")).signed_in, false);
    await screenshotBothThemes(page, "sign-in-configured");
  });

  app.assertClean();
});
