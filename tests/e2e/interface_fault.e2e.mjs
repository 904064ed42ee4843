// The workspace's code cannot be fetched when the sign-in page hands over to
// it: in place of a blank window the page shows the error and a way back
// (checked with axe-core and kept as screenshots in both themes), says so on
// the console (the test relay has no report channel into the log), and once
// the code can be fetched again, trying again draws the next screen.
import assert from "node:assert/strict";
import { test } from "node:test";
import { screenshotBothThemes, startApp, waitForScreen } from "./support/app.mjs";
import { startPeers } from "./support/peers.mjs";

const workspaceChunk = /\/assets\/workspace-[^/]*\.js$/;

test("a workspace chunk that fails to load shows the error, and Try Again loads it", async (t) => {
  const peers = await startPeers();
  t.after(() => peers.stop());
  const app = await startApp({ harnessEnv: peers.env });
  t.after(() => app.close());
  const { page } = app;
  const consoleErrors = [];
  const pageErrors = [];
  page.on("console", (message) => {
    if (message.type() === "error") consoleErrors.push(message.text());
  });
  page.on("pageerror", (error) => pageErrors.push(error.message));

  await page.goto(app.url);
  await waitForScreen(page, "sign-in");
  let refused = 0;
  await page.route(workspaceChunk, (route) => {
    refused += 1;
    return route.abort("connectionfailed");
  });

  await page.getByLabel("Email Address").fill(peers.account.email);
  await page.getByLabel("Password", { exact: true }).fill(peers.account.password);
  await page.getByRole("button", { name: "Sign In to Vorsel Doror" }).click();
  await waitForScreen(page, "fault");
  const alert = page.getByRole("alert");
  await alert.getByText("Something Went Wrong on This Screen").waitFor();
  await alert.getByText("Failed to fetch dynamically imported module", { exact: false }).waitFor();
  assert.ok(refused >= 1);
  await screenshotBothThemes(page, "interface-fault");
  assert.ok(
    consoleErrors.some((text) => text.startsWith("interface error: Failed to fetch dynamically imported module")),
    consoleErrors.join("\n"),
  );

  await page.unroute(workspaceChunk);
  await page.getByRole("button", { name: "Try Again" }).click();
  await waitForScreen(page, "wizard");
  await page.getByRole("heading", { name: "Vorsel Doror Setup — Step 1 of 10" }).waitFor();
  assert.deepEqual(pageErrors, []);
  // Every console error is the refused fetch or what the page said of it.
  const unrelated = consoleErrors.filter(
    (text) => !/net::ERR_CONNECTION_FAILED|Failed to fetch dynamically imported module/.test(text),
  );
  assert.deepEqual(unrelated, [], consoleErrors.join("\n"));
});
