import type { AppIdentity } from "../bridge";
import { ViewPlaceholder } from "./ViewPlaceholder";

export interface AboutViewProps {
  identity: AppIdentity;
  onOpenWizard: () => void;
}

// Placeholder until the view is built; the properties are what the shell hands in.
export function AboutView(_props: AboutViewProps) {
  return <ViewPlaceholder title="About" summary="The application's identity, provenance and platform." />;
}
