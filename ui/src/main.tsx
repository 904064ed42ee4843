import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
// The design's typeface, bundled at the weights the styles use (400 body
// text, 500 medium, 600 semibold, 700 bold).
import "@fontsource/inter/400.css";
import "@fontsource/inter/500.css";
import "@fontsource/inter/600.css";
import "@fontsource/inter/700.css";
import "./index.css";
import { App } from "./shell/App";
import { hasOnlineSession } from "./lib/session";
import { settledOrWaited, StartupReads } from "./shell/startupReads";
import { preloadWorkspace } from "./shell/workspaceCode";

// How long the first render waits for the start-up reads. They usually answer
// within milliseconds, and the first screen is then drawn once, without a
// loading screen painted first; slower reads get the loading screen.
const firstReadsWait = 200;

async function start(root: HTMLElement) {
  const firstReads = new StartupReads();
  await firstReads.settledWithin(firstReadsWait);
  // Signed in online, the first screen is the wizard or the workspace: their
  // code is fetched before the first render too, within the same wait.
  const auth = firstReads.authOutcome;
  if (auth?.ok && auth.value && hasOnlineSession(auth.value))
    await settledOrWaited(preloadWorkspace(), firstReadsWait);
  createRoot(root).render(
    <StrictMode>
      <App firstReads={firstReads} />
    </StrictMode>,
  );
}

const root = document.getElementById("root");
if (root) void start(root);
