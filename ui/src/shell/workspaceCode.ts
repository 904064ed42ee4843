import { lazy, type LazyExoticComponent } from "react";
import { sharedLoad } from "../lib/sharedLoad";

// The wizard's and the workspace's code is a chunk of its own, fetched when
// one of them is first drawn or asked for ahead. The window's web view takes
// the page's program in small pieces, each a turn of the window's main loop,
// so the sign-in page shows sooner without that code. A load that failed
// (a preload ahead of the first draw, say) leaves the next attempt free to
// load it again.
export const preloadWorkspace = sharedLoad(() => import("./workspace"));

type WorkspaceModule = Awaited<ReturnType<typeof preloadWorkspace>>;

export interface WorkspaceCode {
  SetupWizard: LazyExoticComponent<WorkspaceModule["SetupWizard"]>;
  Sidebar: LazyExoticComponent<WorkspaceModule["Sidebar"]>;
  ViewSwitch: LazyExoticComponent<WorkspaceModule["ViewSwitch"]>;
  // Whether a load of this set failed.
  failed: () => boolean;
}

// The lazily loaded components, drawn once the chunk is there.
function lazyWorkspaceCode(load: () => Promise<WorkspaceModule>): WorkspaceCode {
  let failed = false;
  const loadOnce = () =>
    load().catch((error: unknown) => {
      failed = true;
      throw error;
    });
  return {
    SetupWizard: lazy(() => loadOnce().then((code) => ({ default: code.SetupWizard }))),
    Sidebar: lazy(() => loadOnce().then((code) => ({ default: code.Sidebar }))),
    ViewSwitch: lazy(() => loadOnce().then((code) => ({ default: code.ViewSwitch }))),
    failed: () => failed,
  };
}

// The set to draw with: the one every screen shares, whose components draw
// at once when their code is there; or a new one where a load of that set
// failed, since React keeps a failed lazy load for the page's life and the
// old set could never draw again.
export function workspaceCodeSource(load: () => Promise<WorkspaceModule>): () => WorkspaceCode {
  let shared: WorkspaceCode | null = null;
  return () => {
    if (!shared || shared.failed()) shared = lazyWorkspaceCode(load);
    return shared;
  };
}

export const workspaceCode = workspaceCodeSource(preloadWorkspace);
