// Faults while the interface draws, against the real core. A view that
// throws stays inside its own boundary: the navigation stays, our sentence
// names the view, another view opens from the sidebar, and the view drawn
// again once its data is sound shows as it should. A workspace chunk that
// cannot be fetched when the sign-in page hands over to it leaves the
// screen's message and a way back instead of a blank window. Each fault
// screen is checked with axe-core and kept as screenshots in both themes; the
// caught text is said on the console (the test relay has no report channel
// into the log), never on the page.
import assert from "node:assert/strict";
import { test } from "node:test";
import { screenshotBothThemes, startApp, waitForScreen } from "./support/app.mjs";
import { startPeers } from "./support/peers.mjs";
import { startSignedIn } from "./support/session.mjs";

const workspaceChunk = /\/assets\/workspace-[^/]*\.js$/;

function collectErrors(page) {
  const consoleErrors = [];
  const pageErrors = [];
  page.on("console", (message) => {
    if (message.type() === "error") consoleErrors.push(message.text());
  });
  page.on("pageerror", (error) => pageErrors.push(error.message));
  return { consoleErrors, pageErrors };
}

test("a view that throws while drawing keeps the navigation, and another view opens from it", async (t) => {
  const { app, page, open } = await startSignedIn(t);
  const { consoleErrors, pageErrors } = collectErrors(page);
  // The core keeps a message's tool proposals as they were given, never
  // looking into them; the assistant view draws a proposal's name as text,
  // and an object there is something React refuses to draw.
  const conversation = {
    id: "conversation-out-of-shape",
    title: "Out of shape",
    created_at_ms: 1_700_000_000_000,
    updated_at_ms: 1_700_000_000_000,
    messages: [
      {
        id: "message-1",
        role: "assistant",
        content: "A proposal follows.",
        timestamp_ms: 1_700_000_000_000,
        withheld: false,
        proposals: [{ name: { tool: "read_file" }, arguments: {}, is_write_action: false }],
      },
    ],
  };
  await app.invoke("save_conversation", { conversation });

  await open("Vorsel Assistant");
  const alert = page.getByRole("alert");
  await alert.getByText("This view could not be shown.").waitFor();
  await alert.getByText("Something went wrong while displaying Vorsel Assistant.", { exact: false }).waitFor();
  assert.equal(await page.locator('[data-state="workspace"] main[data-view="chat"] [data-state="view-fault"]').count(), 1);
  assert.equal(await page.getByText("Minified React error", { exact: false }).count(), 0);
  const navigation = page.getByRole("navigation", { name: "Primary Navigation" });
  assert.ok(await navigation.isVisible());
  assert.ok(await page.getByRole("button", { name: "Collapse navigation" }).isVisible());
  await screenshotBothThemes(page, "view-fault");
  assert.ok(
    consoleErrors.some((text) => text.startsWith("interface error: Minified React error #31")),
    consoleErrors.join("\n"),
  );

  await open("Overview");
  await page.getByRole("heading", { name: "Vorsel Doror Overview" }).waitFor();
  assert.equal(await alert.count(), 0);

  // Once the conversation is gone, coming back draws the view afresh.
  await app.invoke("delete_conversation", { conversationId: conversation.id });
  await open("Vorsel Assistant");
  await page.getByRole("textbox", { name: "Message" }).waitFor();
  assert.equal(await alert.count(), 0);
  assert.deepEqual(pageErrors, []);
  // Every console error is the caught fault: the report, or React's own word of it.
  const unrelated = consoleErrors.filter((text) => !/Minified React error #31/.test(text));
  assert.deepEqual(unrelated, [], consoleErrors.join("\n"));
});

test("a workspace chunk that fails to load shows the screen's message, and Try Again loads it", async (t) => {
  const peers = await startPeers();
  t.after(() => peers.stop());
  const app = await startApp({ harnessEnv: peers.env });
  t.after(() => app.close());
  const { page } = app;
  const { consoleErrors, pageErrors } = collectErrors(page);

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
  await alert.getByText("This screen could not be shown.").waitFor();
  assert.equal(await page.getByText("Failed to fetch dynamically imported module", { exact: false }).count(), 0);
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
