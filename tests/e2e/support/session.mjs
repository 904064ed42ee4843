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
