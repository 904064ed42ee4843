// Every screen a person reaches, in both themes, checked with axe-core
// against the real core (screenshotBothThemes runs it): the sign-in page,
// the ten wizard steps and the eleven views, the views holding what a
// first session leaves in them (a conversation, an inspection, log entries,
// release channels), the chat's model menu and its notice, and the views
// again at the window's smallest size.
import { test } from "node:test";
import { screenshotBothThemes, startApp, waitForScreen } from "./support/app.mjs";
import { fakeModels, startFakeReleaseServer, startPeers } from "./support/peers.mjs";
import { signUpOnPage } from "./support/session.mjs";

// View id, sidebar label, and a text the view shows once it has its data.
const views = [
  ["overview", "Overview", "Vorsel Doror Overview"],
  ["chat", "Vorsel Assistant", "Is my audit chain intact?"],
  ["playground", "Security Inspector", "Security Inspector Playground"],
  ["models", "Models & Runtime", "Local Runtime & Models"],
  ["providers", "Providers", "AI Provider Connections"],
  ["logs", "Activity Logs", "Security Activity Logs"],
  ["benchmarks", "Benchmarks", "Comparative Baselines (Unequal Budget Disclosure Applies)"],
  ["updates", "Updates", "Channel: policies"],
  ["settings", "Settings", "Settings & Account"],
  ["privacy", "Privacy", "Privacy & Data Sovereignty"],
  ["about", "About", "About Vorsel Doror"],
];

test("the sign-in page, the wizard and the eleven views pass axe-core in both themes", async (t) => {
  const models = await fakeModels({ agentReply: "Local answer: **nothing** left this computer.", tokenMs: 5 });
  t.after(() => models.remove());
  const peers = await startPeers();
  t.after(() => peers.stop());
  const releases = await startFakeReleaseServer();
  t.after(() => releases.stop());
  // The emulator's address puts the local-accounts line on the sign-in page
  // and the account card; the identity fake still answers every call.
  const app = await startApp({
    harnessEnv: { ...models.env, ...peers.env, FIREBASE_AUTH_EMULATOR_HOST: "127.0.0.1:9099" },
  });
  t.after(() => app.close());
  const { page } = app;

  await page.goto(app.url);
  await waitForScreen(page, "sign-in");
  const settings = await app.invoke("get_settings");
  // A remote custom endpoint, so the chat's model menu offers a model that
  // local-only mode locks (without writing a keychain account).
  await app.invoke("save_settings", {
    settings: { ...settings, update_manifest_url: releases.manifest_url, custom_openai_base_url: "https://llm.example.com/v1" },
  });
  await page.reload();
  await waitForScreen(page, "sign-in");
  await screenshotBothThemes(page, "axe-sign-in");

  await signUpOnPage(page, { name: "Ada Operator", email: "ada@example.com", password: "correct horse" });
  const wizard = page.locator('[data-state="wizard"]');
  const ready = [
    () => wizard.getByText("Your AI. Your Data. Your Control.").waitFor(),
    () => wizard.getByText("ada@example.com", { exact: false }).first().waitFor(),
    () => wizard.getByText("Unified / System RAM").waitFor(),
    () => wizard.getByText("Vorsel Doror Agent 1.7B (Developer Preview)").waitFor(),
  ];
  for (let index = 0; index < 10; index += 1) {
    await wizard.getByRole("heading", { name: `Vorsel Doror Setup — Step ${index + 1} of 10` }).waitFor();
    await ready[index]?.();
    await screenshotBothThemes(page, `axe-wizard-${String(index + 1).padStart(2, "0")}`);
    if (index < 9) await wizard.getByRole("button", { name: "Continue" }).click();
  }
  await wizard.getByRole("button", { name: "Enter Vorsel Doror" }).click();
  await waitForScreen(page, "workspace");

  // A conversation and an inspection, so the chat, the inspector and the
  // logs show their chips and tables.
  await page.locator('main[data-view="chat"]').waitFor();
  const composer = page.getByRole("textbox", { name: "Message" });
  await composer.fill("Is my audit chain intact?");
  await composer.press("Enter");
  const answer = page.getByRole("article", { name: "Assistant message" }).first();
  await answer.waitFor({ timeout: 30_000 });
  await answer.getByRole("button", { name: /^Security Details/ }).click();

  // The model menu, and the notice a locked cloud model brings up.
  await page.getByRole("button", { name: /Vorsel Doror Agent 1\.7B/ }).click();
  await page.getByRole("listbox").waitFor();
  await screenshotBothThemes(page, "axe-chat-model-menu");
  await page.getByRole("option", { name: /^Custom OpenAI-Compatible • / }).first().click();
  const notice = page.getByRole("alertdialog", { name: "Local-Only Privacy Mode Active" });
  await notice.waitFor();
  await screenshotBothThemes(page, "axe-chat-cloud-locked");
  await notice.getByRole("button", { name: "Cancel" }).click();

  const nav = page.getByRole("navigation", { name: "Primary Navigation" });
  const walk = async (suffix) => {
    for (const [id, label, shown] of views) {
      await nav.getByRole("button", { name: label, exact: true }).click();
      const main = page.locator(`main[data-view="${id}"]`);
      await main.getByText(shown, { exact: true }).first().waitFor({ timeout: 30_000 });
      if (id === "playground") {
        await main.getByRole("button", { name: "Run Security Inspection" }).click();
        await main.getByText("Redacted Safe Payload").waitFor({ timeout: 30_000 });
      }
      if (id === "logs") await main.getByRole("table").waitFor();
      await screenshotBothThemes(page, `axe-view-${id}${suffix}`, { wholeView: true });
    }
  };
  await walk("");
  // At the window's smallest size the wide tables scroll sideways.
  await page.setViewportSize({ width: 960, height: 640 });
  await walk("-narrow");

  // The collapsed sidebar names its buttons by their titles alone.
  await page.keyboard.press("Control+b");
  await nav.getByRole("button", { name: "Overview", exact: true }).click();
  await screenshotBothThemes(page, "axe-view-overview-collapsed");

  app.assertClean();
});
