import { startApp } from "./app.mjs";
import { fakeModels, startPeers } from "./peers.mjs";

// Into the workspace the way a person gets there: sign in on the sign-in
// page with the account the identity fake knows (support/peers.mjs), then,
// since a fresh install shows the setup wizard, mark setup done in the core
// and load the page again.
export async function openWorkspace(app, { email, password }) {
  const { page } = app;
  await page.goto(app.url);
  await page.locator('[data-state="sign-in"]').waitFor({ timeout: 30_000 });
  await page.getByLabel("Email Address").fill(email);
  await page.getByLabel("Password", { exact: true }).fill(password);
  await page.getByRole("button", { name: "Sign In to Vorsel Doror" }).click();
  await page.locator('[data-state="wizard"], [data-state="workspace"]').first().waitFor({ timeout: 30_000 });
  const settings = await app.invoke("get_settings");
  await app.invoke("save_settings", { settings: { ...settings, onboarding_completed: true } });
  await page.reload();
  await page.locator('[data-state="workspace"]').waitFor({ timeout: 30_000 });
}

// Creates an account on the sign-in page, as a new person does, and waits
// until the page has moved on to the wizard or the workspace.
export async function signUpOnPage(page, { name, email, password }) {
  await page.locator('[data-state="sign-in"]').waitFor({ timeout: 30_000 });
  await page.getByRole("group", { name: "Account action" }).getByRole("button", { name: "Create Account" }).click();
  await page.getByLabel("Full Name").fill(name);
  await page.getByLabel("Email Address").fill(email);
  await page.getByLabel("Password", { exact: true }).fill(password);
  await page.locator("form button[type=submit]").click();
  await page.locator('[data-state="wizard"], [data-state="workspace"]').first().waitFor({ timeout: 30_000 });
}

// The whole stack for one test, signed in: fake models and peers
// (support/peers.mjs), the app, the workspace. When the test ends, beforeClose
// runs against the still running app, then everything stops.
export async function startSignedIn(t, { models: modelOptions = {}, beforeClose = async () => {} } = {}) {
  const stack = [];
  // Everything is stopped whatever fails; a harness that ended badly then fails the test.
  const harnessFailures = [];
  t.after(async () => {
    for (const stop of stack.reverse()) await stop().catch(() => {});
    if (harnessFailures.length > 0) throw harnessFailures[0];
  });
  const models = await fakeModels(modelOptions);
  stack.push(() => models.remove());
  const peers = await startPeers();
  stack.push(() => peers.stop());
  const app = await startApp({ harnessEnv: { ...models.env, ...peers.env } });
  stack.push(() => app.close().catch((error) => harnessFailures.push(error)));
  stack.push(() => beforeClose(app));
  await openWorkspace(app, peers.account);
  const navigation = app.page.getByRole("navigation", { name: "Primary Navigation" });
  return { app, page: app.page, models, peers, open: (label) => navigation.getByRole("button", { name: label }).click() };
}
