import type { AppSettings, CredentialStatus, ThemePreference } from "../bridge";
import type { ViewId } from "./viewIds";

// What the shell hands the views. Saves take the fields a form edits and
// merge them into the current settings; they resolve with the stored record
// and reject with the core's text.
export type SaveSettings = (changes: Partial<AppSettings>) => Promise<AppSettings>;
export type Refresh = () => Promise<void>;
export type RefreshOllama = (endpoint?: string | null) => Promise<void>;
export type ThemeChange = (theme: ThemePreference) => void;
export type SecurityModelChanged = (settings: AppSettings) => void;
export type CredentialsChanged = (credentials: CredentialStatus[]) => void;
export type ModelsDiscovered = (providerId: string, models: string[]) => void;
export type Navigate = (view: ViewId) => void;
