import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach } from "vitest";
import { setSystemPrefersLight } from "./system";

beforeEach(() => {
  setSystemPrefersLight(false);
});

afterEach(() => {
  cleanup();
  delete window.__DOVOZ_BRIDGE__;
  window.localStorage.clear();
  document.documentElement.setAttribute("data-theme", "dark");
  document.documentElement.className = "";
});
