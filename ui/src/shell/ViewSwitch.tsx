import type {
  AppIdentity,
  AppSettings,
  AuthStatusReport,
  BenchmarkReport,
  CredentialStatus,
  EngineStatusReport,
  OllamaStatus,
  ProviderProfile,
  SecurityActivityEntry,
} from "../bridge";
import { ViewErrorBoundary } from "../components/ErrorBoundary";
import { AboutView } from "../views/AboutView";
import { ActivityLogsView } from "../views/ActivityLogsView";
import { BenchmarksView } from "../views/BenchmarksView";
import { ChatView } from "../views/ChatView";
import { ModelsView } from "../views/ModelsView";
import { OverviewView } from "../views/OverviewView";
import { PlaygroundView } from "../views/PlaygroundView";
import { PrivacyView } from "../views/PrivacyView";
import { ProvidersView } from "../views/ProvidersView";
import { SettingsView } from "../views/SettingsView";
import { UpdatesView } from "../views/UpdatesView";
import type {
  CredentialsChanged,
  ModelsDiscovered,
  Navigate,
  Refresh,
  RefreshOllama,
  SaveSettings,
  SecurityModelChanged,
  ThemeChange,
} from "../lib/callbacks";
import type { ViewId } from "../lib/viewIds";
import { views } from "./views";

export interface WorkspaceState {
  identity: AppIdentity;
  settings: AppSettings;
  engineStatus: EngineStatusReport;
  authStatus: AuthStatusReport;
  ollama: OllamaStatus | null;
  refreshingOllama: boolean;
  providers: ProviderProfile[];
  credentials: CredentialStatus[];
  logs: SecurityActivityEntry[];
  chainValid: boolean;
  chainChecked: boolean;
  benchmarks: BenchmarkReport | null;
  discoveredModelsByProvider: Record<string, string[]>;
  onSaveSettings: SaveSettings;
  onReloadSettings: Refresh;
  onThemeChange: ThemeChange;
  onSecurityModelChanged: SecurityModelChanged;
  onRefreshEngine: Refresh;
  onRefreshAuth: Refresh;
  onRefreshLogs: Refresh;
  onRefreshOllama: RefreshOllama;
  onRefreshOllamaAtSettings: () => Promise<void>;
  onCredentialsChanged: CredentialsChanged;
  onModelsDiscovered: ModelsDiscovered;
  onNavigate: Navigate;
  onNavigatePrivacy: () => void;
  onOpenWizard: () => void;
}

// Only the active view is mounted; switching drops the previous one's state.
// A fault while a view draws stays inside its boundary, so the navigation
// around it goes on working; keyed by the view, so leaving a view that
// failed and coming back draws it afresh.
export function ViewSwitch({ view, state }: { view: ViewId; state: WorkspaceState }) {
  const label = views.find((entry) => entry.id === view)?.label ?? view;
  return (
    <ViewErrorBoundary key={view} label={label}>
      {viewOf(view, state)}
    </ViewErrorBoundary>
  );
}

function viewOf(view: ViewId, s: WorkspaceState) {
  switch (view) {
    case "overview":
      return (
        <OverviewView
          identity={s.identity}
          settings={s.settings}
          engineStatus={s.engineStatus}
          authStatus={s.authStatus}
          credentials={s.credentials}
          logs={s.logs}
          chainValid={s.chainValid}
          benchmarks={s.benchmarks}
          onNavigate={s.onNavigate}
        />
      );
    case "chat":
      return (
        <ChatView
          settings={s.settings}
          engineStatus={s.engineStatus}
          ollama={s.ollama}
          providers={s.providers}
          credentials={s.credentials}
          discoveredModelsByProvider={s.discoveredModelsByProvider}
          onLogsUpdated={s.onRefreshLogs}
          onRefreshEngine={s.onRefreshEngine}
          onUpdateSettings={s.onSaveSettings}
          onNavigatePrivacy={s.onNavigatePrivacy}
        />
      );
    case "playground":
      return (
        <PlaygroundView
          settings={s.settings}
          engineStatus={s.engineStatus}
          ollama={s.ollama}
          providers={s.providers}
          credentials={s.credentials}
          discoveredModelsByProvider={s.discoveredModelsByProvider}
          onLogsUpdated={s.onRefreshLogs}
        />
      );
    case "models":
      return (
        <ModelsView
          settings={s.settings}
          engineStatus={s.engineStatus}
          ollama={s.ollama}
          refreshingOllama={s.refreshingOllama}
          onRefreshEngine={s.onRefreshEngine}
          onRefreshOllama={s.onRefreshOllama}
          onSaveSettings={s.onSaveSettings}
        />
      );
    case "providers":
      return (
        <ProvidersView
          settings={s.settings}
          providers={s.providers}
          credentials={s.credentials}
          ollama={s.ollama}
          onCredentialsChanged={s.onCredentialsChanged}
          onRefreshOllama={s.onRefreshOllamaAtSettings}
          onModelsDiscovered={s.onModelsDiscovered}
          onSaveSettings={s.onSaveSettings}
        />
      );
    case "logs":
      return (
        <ActivityLogsView
          logs={s.logs}
          chainValid={s.chainChecked ? s.chainValid : null}
          onRefreshLogs={s.onRefreshLogs}
        />
      );
    case "benchmarks":
      return <BenchmarksView benchmarks={s.benchmarks} />;
    case "updates":
      return (
        <UpdatesView settings={s.settings} onSaveSettings={s.onSaveSettings} onReloadSettings={s.onReloadSettings} />
      );
    case "settings":
      return (
        <SettingsView
          settings={s.settings}
          authStatus={s.authStatus}
          ollama={s.ollama}
          onRefreshAuth={s.onRefreshAuth}
          onSaveSettings={s.onSaveSettings}
          onThemeChange={s.onThemeChange}
          onSecurityModelChanged={s.onSecurityModelChanged}
          onOpenWizard={s.onOpenWizard}
        />
      );
    case "privacy":
      return <PrivacyView settings={s.settings} onSaveSettings={s.onSaveSettings} />;
    case "about":
      return <AboutView identity={s.identity} onOpenWizard={s.onOpenWizard} />;
  }
}
