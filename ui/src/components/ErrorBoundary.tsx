import { Component, type ReactNode } from "react";
import { reportInterfaceError } from "../bridge/report";
import { errorText } from "../lib/errorText";
import { FailureNotice } from "./FailureNotice";

interface ErrorBoundaryProps {
  children: ReactNode;
  // Runs before the children are drawn again, for what must be made anew
  // first (code whose load failed, say).
  onRetry?: () => void;
}

// Anything may be thrown, undefined included, so whether one was caught is
// kept apart from what was caught.
type ErrorBoundaryState = { failed: false } | { failed: true; text: string };

// Where drawing threw, the message and a way back instead of a blank window.
// What was caught goes to the application's log.
export class ErrorBoundary extends Component<ErrorBoundaryProps, ErrorBoundaryState> {
  state: ErrorBoundaryState = { failed: false };

  static getDerivedStateFromError(error: unknown): ErrorBoundaryState {
    return { failed: true, text: errorText(error) || "The error gave no text." };
  }

  componentDidCatch(error: unknown) {
    reportInterfaceError(errorText(error));
  }

  private retry = () => {
    this.props.onRetry?.();
    this.setState({ failed: false });
  };

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div data-state="fault" className="h-full">
        <FailureNotice
          title="Something Went Wrong on This Screen"
          error={this.state.text}
          retryLabel="Try Again"
          onRetry={this.retry}
        />
      </div>
    );
  }
}
