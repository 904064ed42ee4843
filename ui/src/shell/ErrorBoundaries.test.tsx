import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { sampleSettings, signedInStatus } from "../../test/fixtures";
import { startupBridge, type ScriptedBridge } from "../../test/scriptedBridge";
import { loadWorkspaceCodeFirst } from "../../test/workspaceCode";
import type { OverviewViewProps } from "../views/OverviewView";
import { App } from "./App";
import type { WorkspaceCode } from "./workspaceCode";

// Faults the tests switch on and off: a view that throws while drawing, the
// sign-in page likewise, and a workspace chunk whose load fails.
const fault = vi.hoisted(() => ({ overview: false, signIn: false, chunk: false }));

vi.mock("../views/OverviewView", async (importOriginal) => {
  const real = await importOriginal<typeof import("../views/OverviewView")>();
  return {
    ...real,
    OverviewView: (props: OverviewViewProps) => {
      if (fault.overview) throw new TypeError("Cannot read properties of undefined (reading 'engine')");
      return <real.OverviewView {...props} />;
    },
  };
});

vi.mock("../views/SignInGate", async (importOriginal) => {
  const real = await importOriginal<typeof import("../views/SignInGate")>();
  return {
    ...real,
    SignInGate: (props: Parameters<typeof real.SignInGate>[0]) => {
      if (fault.signIn) throw new Error("Sign-in page fault");
      return <real.SignInGate {...props} />;
    },
  };
});

// Each test starts with the workspace's components not yet drawn, as a page does.
const code = vi.hoisted(() => ({ current: null as null | (() => WorkspaceCode), fresh: () => {} }));
const chunkError = "Failed to fetch dynamically imported module: dovoz://localhost/assets/workspace.js";
vi.mock("./workspaceCode", async (importOriginal) => {
  const real = await importOriginal<typeof import("./workspaceCode")>();
  const flaky = () => (fault.chunk ? Promise.reject(new TypeError(chunkError)) : real.preloadWorkspace());
  code.fresh = () => {
    code.current = real.workspaceCodeSource(flaky);
  };
  code.fresh();
  return { ...real, workspaceCode: () => code.current!() };
});

loadWorkspaceCodeFirst();

const state = () => document.querySelector("[data-state]")?.getAttribute("data-state");
const screenState = async (expected: string) => waitFor(() => expect(state()).toBe(expected));

function signedIn(core: ScriptedBridge): ScriptedBridge {
  return core.answer("auth_get_status", signedInStatus()).answer("get_settings", sampleSettings());
}

async function renderApp(core: ScriptedBridge) {
  core.install();
  render(<App />);
  return userEvent.setup();
}

const engineFault = "Cannot read properties of undefined (reading 'engine')";

// A whole screen in place of what failed: our words, never the caught text,
// which goes to the report only.
async function expectScreenFault(caught: string) {
  await screenState("fault");
  const alert = screen.getByRole("alert");
  expect(alert).toHaveTextContent("This screen could not be shown.");
  expect(alert).not.toHaveTextContent(caught);
  return screen.getByRole("button", { name: "Try Again" });
}

// One view's fault, inside the workspace, under its navigation.
async function expectViewFault(label: string) {
  const alert = await screen.findByRole("alert");
  expect(alert).toHaveTextContent("This view could not be shown.");
  expect(alert).toHaveTextContent(`Something went wrong while displaying ${label}.`);
  expect(alert).not.toHaveTextContent(engineFault);
  expect(state()).toBe("workspace");
  expect(screen.getByRole("navigation", { name: "Primary Navigation" })).toBeInTheDocument();
  expect(screen.getByRole("button", { name: "Collapse navigation" })).toBeInTheDocument();
  return screen.getByRole("button", { name: "Try Again" });
}

const navigation = () => screen.getByRole("navigation", { name: "Primary Navigation" });
const open = (user: ReturnType<typeof userEvent.setup>, label: string) =>
  user.click(within(navigation()).getByRole("button", { name: label }));

beforeEach(() => {
  Object.assign(fault, { overview: false, signIn: false, chunk: false });
  code.fresh();
  // React tells the console of every error a boundary catches.
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("a fault while a view draws", () => {
  it("stays inside the view, says so in our words, reports the caught text, and Try Again draws it again", async () => {
    fault.overview = true;
    const core = signedIn(startupBridge());
    const user = await renderApp(core);
    const again = await expectViewFault("Overview");
    expect(core.reports).toEqual([engineFault]);

    // Still faulty: the message comes back, and is reported again.
    await user.click(again);
    await expectViewFault("Overview");
    expect(core.reports).toEqual([engineFault, engineFault]);

    fault.overview = false;
    await user.click(screen.getByRole("button", { name: "Try Again" }));
    expect(await screen.findByRole("heading", { name: "Vorsel Doror Overview" })).toBeInTheDocument();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });

  it("leaves the other views reachable from the navigation, and coming back draws the view afresh", async () => {
    fault.overview = true;
    const core = signedIn(startupBridge());
    const user = await renderApp(core);
    await expectViewFault("Overview");

    await open(user, "About");
    expect(await screen.findByRole("heading", { name: "About Vorsel Doror" })).toBeInTheDocument();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();

    // Back while the fault holds: drawn again, so failing and reported again.
    await open(user, "Overview");
    await expectViewFault("Overview");
    expect(core.reports).toEqual([engineFault, engineFault]);

    await open(user, "About");
    await screen.findByRole("heading", { name: "About Vorsel Doror" });
    fault.overview = false;
    await open(user, "Overview");
    expect(await screen.findByRole("heading", { name: "Vorsel Doror Overview" })).toBeInTheDocument();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    expect(core.reports).toHaveLength(2);
  });
});

describe("a fault outside any view", () => {
  it("meets the boundary of last resort, whose way back draws the shell again", async () => {
    fault.signIn = true;
    const core = startupBridge();
    const user = await renderApp(core);
    const again = await expectScreenFault("Sign-in page fault");
    expect(core.reports).toEqual(["Sign-in page fault"]);

    fault.signIn = false;
    await user.click(again);
    await screenState("sign-in");
    expect(screen.getByRole("button", { name: "Sign In to Vorsel Doror" })).toBeInTheDocument();
  });
});

describe("the workspace's code", () => {
  it("failing to load after the first screen shows the error, and trying again loads and draws it", async () => {
    const core = startupBridge().answer("auth_sign_in_email", null);
    const user = await renderApp(core);
    await screenState("sign-in");

    fault.chunk = true;
    core.answer("auth_get_status", signedInStatus());
    await user.type(screen.getByLabelText("Email Address"), "operator@example.com");
    await user.type(screen.getByLabelText("Password"), "secret123");
    await user.click(screen.getByRole("button", { name: "Sign In to Vorsel Doror" }));
    const again = await expectScreenFault(chunkError);
    expect(core.reports).toEqual([chunkError]);

    fault.chunk = false;
    await user.click(again);
    await screenState("workspace");
    expect(await screen.findByRole("heading", { name: "Vorsel Doror Overview" })).toBeInTheDocument();
    expect(core.reports).toHaveLength(1);
  });
});
