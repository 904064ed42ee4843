// A fresh install with no identity project configured: the interface
// reaches the sign-in page against the real core, says sign-in cannot work
// yet, and the theme toggle is stored by the core.
import assert from "node:assert/strict";
import { test } from "node:test";
import { screenshotBothThemes, startApp, waitForScreen } from "./support/app.mjs";

test("a fresh install opens on the sign-in page", async (t) => {
  const app = await startApp();
  t.after(() => app.close());
  const { page } = app;

  await page.goto(app.url);
  await waitForScreen(page, "sign-in");
  assert.equal(await page.getAttribute("html", "data-theme"), "dark");
  await page.getByRole("heading", { name: "Your AI. Your Data. Your Control." }).waitFor();
  await page.getByText("Operator Sign-In Required").waitFor();
  await page.getByText("Developer Preview • v0.2.0-preview.1").waitFor();
  await page.getByText("Authentication service is unavailable in this build.", { exact: false }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Sign In to Vorsel Doror" }).isDisabled(), true);
  await screenshotBothThemes(page, "sign-in");

  // The toggle goes through the core and survives a reload.
  await page.getByRole("button", { name: "Toggle color theme" }).click();
  await page.locator('html[data-theme="light"]').waitFor();
  assert.equal((await app.invoke("get_settings")).theme, "light");
  await page.reload();
  await waitForScreen(page, "sign-in");
  assert.equal(await page.getAttribute("html", "data-theme"), "light");
  assert.equal(await page.getByRole("button", { name: "Toggle color theme" }).textContent(), "Dark");

  app.assertClean();
});
