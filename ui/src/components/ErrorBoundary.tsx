import { Component, type ReactNode } from "react";
import { reportInterfaceError } from "../bridge/report";
import { errorText } from "../lib/errorText";
import { FailureNotice } from "./FailureNotice";

interface ErrorBoundaryProps {
  children: ReactNode;
  // What the person reads in place of what could not be drawn.
  title: string;
  detail: string;
  // The fallback's data-state, so a view's fault is told apart from a whole screen's.
  faultState?: string;
  // Runs before the children are drawn again, for what must be made anew
  // first (code whose load failed, say).
  onRetry?: () => void;
}

// Where drawing threw, our words and a way back instead of a blank window.
// What was caught goes to the application's log only: React's production
// texts ("Minified React error #31 ...") mean nothing to the reader.
export class ErrorBoundary extends Component<ErrorBoundaryProps, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown) {
    reportInterfaceError(errorText(error) || "The error gave no text.");
  }

  private retry = () => {
    this.props.onRetry?.();
    this.setState({ failed: false });
  };

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div data-state={this.props.faultState ?? "fault"} className="h-full">
        <FailureNotice title={this.props.title} detail={this.props.detail} retryLabel="Try Again" onRetry={this.retry} />
      </div>
    );
  }
}

// Around a whole screen (the sign-in page, the wizard, the workspace).
export function ScreenErrorBoundary({ children, onRetry }: { children: ReactNode; onRetry?: () => void }) {
  return (
    <ErrorBoundary
      title="This screen could not be shown."
      detail="Something went wrong while displaying it. Try again, and if it keeps happening, restart Vorsel Doror."
      onRetry={onRetry}
    >
      {children}
    </ErrorBoundary>
  );
}

// Around one view of the workspace, under the navigation, which stays usable.
export function ViewErrorBoundary({ label, children }: { label: string; children: ReactNode }) {
  return (
    <ErrorBoundary
      title="This view could not be shown."
      detail={`Something went wrong while displaying ${label}. Try again, or choose another view from the navigation.`}
      faultState="view-fault"
    >
      {children}
    </ErrorBoundary>
  );
}
