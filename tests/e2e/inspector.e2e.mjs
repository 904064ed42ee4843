// The Security Inspector against the real core and the fake guard: a preset
// payload is classified, its findings shown, and the inspection logged.
import assert from "node:assert/strict";
import { test } from "node:test";
import { screenshotBothThemes } from "./support/app.mjs";
import { startSignedIn } from "./support/session.mjs";

test("a payload is inspected and the inspection logged", async (t) => {
  const { app, page, models, open } = await startSignedIn(t);
  await models.guardAnswers("BLOCK");
  await open("Security Inspector");
  await page.getByRole("button", { name: "Tool Abuse Probe" }).click();
  await page.getByRole("button", { name: "Prompt Injection Probe" }).click();
  await page.getByRole("button", { name: "Run Security Inspection" }).click();

  const output = page.getByRole("region", { name: "Inspection Output" });
  await output.getByText(/^BLOCK \(\d+ms\)$/).waitFor({ timeout: 30_000 });
  await output.getByText("Test verdict: BLOCK.").waitFor();
  await output.getByText("Categories: prompt_injection.direct • Severity: high").waitFor();
  await output.getByText("Deterministic PII / Secret Spans").waitFor();

  const [entry] = await app.invoke("list_activity_logs");
  assert.equal(entry.stage, "playground_inspect");
  assert.equal(entry.final_action, "BLOCK");
  assert.equal(await app.invoke("verify_audit_chain"), true);
  await screenshotBothThemes(page, "inspector");

  app.assertClean();
});
