import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
// The design's typeface, bundled at the weights the styles use (400 body
// text, 500 medium, 600 semibold, 700 bold).
import "@fontsource/inter/400.css";
import "@fontsource/inter/500.css";
import "@fontsource/inter/600.css";
import "@fontsource/inter/700.css";
import "./index.css";
import { AppShell } from "./shell/AppShell";
import { StartupReads } from "./shell/startupReads";

// How long the first render waits for the start-up reads. They usually answer
// within milliseconds, and the first screen is then drawn once, without a
// loading screen painted first; slower reads get the loading screen.
const firstReadsWait = 200;

async function start(root: HTMLElement) {
  const firstReads = new StartupReads();
  await firstReads.settledWithin(firstReadsWait);
  createRoot(root).render(
    <StrictMode>
      <AppShell firstReads={firstReads} />
    </StrictMode>,
  );
}

const root = document.getElementById("root");
if (root) void start(root);
