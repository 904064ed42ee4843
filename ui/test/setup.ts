import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import { resetSystemAppearance } from "./system";

beforeEach(() => {
  resetSystemAppearance();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__DOVOZ_BRIDGE__;
  window.localStorage.clear();
  document.documentElement.setAttribute("data-theme", "dark");
  document.documentElement.className = "";
});
