import { ScreenErrorBoundary } from "../components/ErrorBoundary";
import { AppShell } from "./AppShell";
import type { StartupReads } from "./startupReads";

// The interface as the page draws it: the shell inside the boundary of last
// resort, so a fault outside any view (the sign-in page, the shell itself)
// leaves a message and a way back, never a blank window. Trying again draws
// the shell anew.
export function App({ firstReads }: { firstReads?: StartupReads }) {
  return (
    <ScreenErrorBoundary>
      <AppShell firstReads={firstReads} />
    </ScreenErrorBoundary>
  );
}
