// End-to-end helpers: the real core (build/dovoz-harness) under a temporary
// HOME, the relay that serves the built interface to it, and Debian's
// Chromium driven by playwright-core.
//
// Adding a test: create tests/e2e/NAME.e2e.mjs (CMake registers each such
// file as a CTest test "e2e/NAME", label functional), written with node:test:
//
//   import { test } from "node:test";
//   import { startApp, screenshotBothThemes } from "./support/app.mjs";
//
//   test("something a user does", async (t) => {
//     const app = await startApp({ harnessEnv: { VORSEL_FIREBASE_PROJECT_ID: "demo" } });
//     t.after(() => app.close());
//     await app.page.goto(app.url);
//     await app.page.locator('[data-state="sign-in"]').waitFor();
//     await screenshotBothThemes(app.page, "my-view");
//     app.assertClean();
//   });
//
// CTest passes DOVOZ_HARNESS_PATH, DOVOZ_UI_DIST and DOVOZ_ARTEFACTS_DIR;
// screenshots go to DOVOZ_ARTEFACTS_DIR/screenshots/NAME-dark.png and -light.png.
// The fakes' programs are started by support/peers.mjs; restart() reopens
// the application over its files.
import assert from "node:assert/strict";
import { accessSync, constants, mkdirSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { axeViolations, describeViolations } from "./axe.mjs";
import { spawnGreeting } from "./process.mjs";
import { startRelay } from "./relay.mjs";

const here = path.dirname(new URL(import.meta.url).pathname);
const top = path.resolve(here, "../../..");

function setting(name, fallback) {
  const value = process.env[name];
  return value && value.length > 0 ? value : fallback;
}

export const harnessPath = () => setting("DOVOZ_HARNESS_PATH", path.join(top, "build/dovoz-harness"));
export const uiDist = () => setting("DOVOZ_UI_DIST", path.join(top, "build/src/app/shell/ui-dist"));
export const artefactsDir = () => setting("DOVOZ_ARTEFACTS_DIR", path.join(top, "build/artefacts"));

// Debian installs it as /usr/bin/chromium; DOVOZ_CHROMIUM names another one.
export function findChromium() {
  const named = process.env.DOVOZ_CHROMIUM;
  const candidates = named ? [named] : (process.env.PATH ?? "/usr/bin:/bin").split(":").map((dir) => path.join(dir, "chromium"));
  for (const candidate of candidates) {
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // Try the next one.
    }
  }
  throw new Error("Chromium was not found on PATH (Debian package chromium; scripts/setup.sh installs it)");
}

// Starts the harness with HOME and XDG_DATA_HOME in a fresh folder, or in
// dir when given (a restart over the same files; the caller removes dir);
// env adds variables (test seams, identity-service settings). Resolves once
// it has printed its port.
export async function startHarness({ env = {}, dir = null } = {}) {
  const base = dir ?? (await mkdtemp(path.join(os.tmpdir(), "dovoz-e2e-")));
  const home = path.join(base, "home");
  const dataHome = path.join(base, "data");
  mkdirSync(home, { recursive: true, mode: 0o700 });
  mkdirSync(dataHome, { recursive: true, mode: 0o700 });
  const started = await spawnGreeting(harnessPath(), [], { ...process.env, HOME: home, XDG_DATA_HOME: dataHome, ...env });
  const { port, key } = started.greeting;
  return {
    port,
    key,
    home,
    dataHome,
    stderr: started.stderr,
    // Closing standard input runs the exit hook; a harness that hangs is
    // killed. Rejects unless the harness ended with status 0.
    async stop() {
      const { code, signal } = await started.stop();
      if (!dir) await rm(base, { recursive: true, force: true });
      if (code !== 0) {
        const how = code === null ? `signal ${signal}` : `status ${code}`;
        throw new Error(`dovoz-harness ended with ${how}; its standard error ends:\n${started.stderr().slice(-8192)}`);
      }
    },
  };
}

// Flags that keep Chromium off the network it has no business with.
const chromiumFlags = [
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export async function launchBrowser() {
  return chromium.launch({ executablePath: findChromium(), headless: true, args: chromiumFlags });
}

// The whole stack: harness, relay and a page in Chromium at the window's size.
// assertClean() fails on page errors, console errors and any request that
// left the relay's origin. restart() ends the harness as the application
// ends, starts it again over the same files and loads the page from the new
// relay, as a user reopening the application would see it. close() stops
// everything and rejects when the harness did not end with status 0.
export async function startApp({ harnessEnv = {}, viewport = { width: 1380, height: 900 } } = {}) {
  const stack = [];
  // Everything is stopped whatever fails; a harness that ended badly then fails the test.
  const harnessFailures = [];
  const close = async () => {
    for (const step of stack.reverse()) await step().catch(() => {});
    if (harnessFailures.length > 0) throw harnessFailures[0];
  };
  try {
    const dir = await mkdtemp(path.join(os.tmpdir(), "dovoz-e2e-"));
    stack.push(() => rm(dir, { recursive: true, force: true }));
    let harness = await startHarness({ env: harnessEnv, dir });
    stack.push(() => harness.stop().catch((error) => harnessFailures.push(error)));
    let relay = await startRelay({ harness, distDir: uiDist() });
    stack.push(() => relay.close());
    const browser = await launchBrowser();
    stack.push(() => browser.close());
    const context = await browser.newContext({ viewport });
    const page = await context.newPage();

    const problems = [];
    let origin = new URL(relay.url).origin;
    page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
    page.on("console", (message) => {
      if (message.type() === "error") problems.push(`console error: ${message.text()}`);
    });
    page.on("request", (request) => {
      if (!request.url().startsWith(origin)) problems.push(`request outside the app: ${request.url()}`);
    });
    page.on("response", (response) => {
      if (response.status() >= 400) problems.push(`HTTP ${response.status()} for ${response.url()}`);
    });

    const app = {
      harness,
      relay,
      browser,
      page,
      url: relay.url,
      // Calls a command the way the interface does, from inside the page.
      invoke: (command, args) => page.evaluate(([cmd, a]) => window.__DOVOZ_BRIDGE__.invoke(cmd, a), [command, args]),
      assertClean: () => assert.deepEqual(problems, []),
      close,
      async restart() {
        await page.goto("about:blank");
        await relay.close();
        await harness.stop();
        harness = await startHarness({ env: harnessEnv, dir });
        relay = await startRelay({ harness, distDir: uiDist() });
        origin = new URL(relay.url).origin;
        Object.assign(app, { harness, relay, url: relay.url });
        await page.goto(relay.url);
      },
    };
    return app;
  } catch (error) {
    await close();
    throw error;
  }
}

export async function waitForScreen(page, state) {
  await page.locator(`[data-state="${state}"]`).first().waitFor({ timeout: 30_000 });
}

export async function saveScreenshot(page, name) {
  const dir = path.join(artefactsDir(), "screenshots");
  mkdirSync(dir, { recursive: true });
  const file = path.join(dir, `${name}.png`);
  await page.screenshot({ path: file, fullPage: true, animations: "disabled" });
  return file;
}

// One screenshot per theme, set on the page only (the stored setting is left
// alone), then the page's own theme is put back. Each theme is also checked
// with axe-core, at the window's size and, with wholeView, again at the grown
// size; a serious or critical violation fails the test once the shots are
// taken. With wholeView the window grows for the shots until the workspace's
// scrolling main area fits.
export async function screenshotBothThemes(page, name, { wholeView = false } = {}) {
  const shown = await page.evaluate(() => document.documentElement.getAttribute("data-theme"));
  const viewport = page.viewportSize();
  const failures = [];
  const check = async (label) => {
    const violations = await axeViolations(page);
    if (violations.length > 0) failures.push(`${label}:\n${describeViolations(violations)}`);
  };
  for (const theme of ["dark", "light"]) {
    await setShownTheme(page, theme);
    await check(`${name} (${theme})`);
  }
  let grown = false;
  if (wholeView && viewport) {
    const needed = await page.evaluate(() => {
      const main = document.querySelector("main[data-view]");
      return main ? main.scrollHeight + main.getBoundingClientRect().top : document.documentElement.scrollHeight;
    });
    grown = needed > viewport.height;
    if (grown) await page.setViewportSize({ width: viewport.width, height: Math.ceil(needed) });
  }
  const files = [];
  for (const theme of ["dark", "light"]) {
    await setShownTheme(page, theme);
    files.push(await saveScreenshot(page, `${name}-${theme}`));
    if (grown) await check(`${name} (${theme}, whole view)`);
  }
  await setShownTheme(page, shown);
  if (viewport) await page.setViewportSize(viewport);
  if (failures.length > 0) assert.fail(`axe-core found serious or critical violations:\n${failures.join("\n")}`);
  return files;
}

// Switches the shown theme the way the page does, with transitions off, so
// no colour is caught half-way.
async function setShownTheme(page, theme) {
  await page.evaluate(
    (t) =>
      new Promise((resolve) => {
        const root = document.documentElement;
        root.classList.add("vsl-theme-swap");
        if (t === null) root.removeAttribute("data-theme");
        else root.setAttribute("data-theme", t);
        void getComputedStyle(root).color;
        requestAnimationFrame(() => {
          root.classList.remove("vsl-theme-swap");
          requestAnimationFrame(() => resolve());
        });
      }),
    theme,
  );
}
