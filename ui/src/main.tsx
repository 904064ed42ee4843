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

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <AppShell />
    </StrictMode>,
  );
}
