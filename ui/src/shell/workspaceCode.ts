import { lazy } from "react";

// The wizard's and the workspace's code is a chunk of its own, fetched when
// one of them is first drawn or asked for ahead. The window's web view takes
// the page's program in small pieces, each a turn of the window's main loop,
// so the sign-in page shows sooner without that code.
let loading: ReturnType<typeof load> | null = null;
const load = () => import("./workspace");

export function preloadWorkspace() {
  loading ??= load();
  return loading;
}

export const SetupWizard = lazy(() => preloadWorkspace().then((code) => ({ default: code.SetupWizard })));
export const Sidebar = lazy(() => preloadWorkspace().then((code) => ({ default: code.Sidebar })));
export const ViewSwitch = lazy(() => preloadWorkspace().then((code) => ({ default: code.ViewSwitch })));
