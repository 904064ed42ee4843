import { lazy } from "react";
import { sharedLoad } from "../lib/sharedLoad";

// The wizard's and the workspace's code is a chunk of its own, fetched when
// one of them is first drawn or asked for ahead. The window's web view takes
// the page's program in small pieces, each a turn of the window's main loop,
// so the sign-in page shows sooner without that code. A load that failed
// (a preload ahead of the first draw, say) leaves the next attempt free to
// load it again.
export const preloadWorkspace = sharedLoad(() => import("./workspace"));

export const SetupWizard = lazy(() => preloadWorkspace().then((code) => ({ default: code.SetupWizard })));
export const Sidebar = lazy(() => preloadWorkspace().then((code) => ({ default: code.Sidebar })));
export const ViewSwitch = lazy(() => preloadWorkspace().then((code) => ({ default: code.ViewSwitch })));
