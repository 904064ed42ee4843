import { beforeAll } from "vitest";
import { preloadWorkspace } from "../src/shell/workspaceCode";

// The shell loads the wizard's and the workspace's code when it first draws
// one of them. Here that first load transforms every view, which on a busy
// machine takes longer than a test waits for a screen, so a file that draws
// them loads the code once before its tests (after its mocks are in place).
export function loadWorkspaceCodeFirst(): void {
  beforeAll(async () => {
    await preloadWorkspace();
  }, 60_000);
}
