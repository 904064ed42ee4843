// What the wizard and the workspace draw with, loaded apart from the first
// screen's code (workspaceCode.ts).
export { SetupWizard } from "../views/SetupWizard";
export { Sidebar } from "./Sidebar";
export { ViewSwitch } from "./ViewSwitch";
