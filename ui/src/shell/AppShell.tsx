import { Suspense, useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import {
  bridge,
  type AppIdentity,
  type AppSettings,
  type AuthStatusReport,
  type BenchmarkReport,
  type CredentialStatus,
  type EngineStatusReport,
  type OllamaStatus,
  type ProviderProfile,
  type SecurityActivityEntry,
  type ThemePreference,
} from "../bridge";
import { ScreenErrorBoundary } from "../components/ErrorBoundary";
import { errorText } from "../lib/errorText";
import { SignInGate } from "../views/SignInGate";
import { hasOnlineSession } from "../lib/session";
import { placeholderAuthStatus, placeholderEngineStatus } from "./placeholders";
import { concernsEngine, concernsOllama, mergeSettings } from "./settingsSave";
import { FailureScreen, LoadingScreen } from "./StartupScreens";
import { StartupReads } from "./startupReads";
import { workspaceCode as currentWorkspaceCode } from "./workspaceCode";
import { applyTheme, resolveTheme, toggledTheme } from "./theme";
import type { ViewId } from "../lib/viewIds";

export const sidebarCollapsedKey = "vsl.sidebar.collapsed";

function readCollapsed(): boolean {
  try {
    return window.localStorage.getItem(sidebarCollapsedKey) === "1";
  } catch {
    return false;
  }
}

const ignore = () => {};
// Stable empties, so an answer of none sets the same state twice without a render.
const noProviders: ProviderProfile[] = [];
const noLogs: SecurityActivityEntry[] = [];

export function AppShell({ firstReads }: { firstReads?: StartupReads } = {}) {
  // Whatever of the first round has answered is the first render's state.
  const core = firstReads?.coreOutcome;
  const first = core?.ok ? core.value : null;
  const auth = firstReads?.authOutcome;
  const [activeView, setActiveView] = useState<ViewId>("overview");
  const [collapsed, setCollapsed] = useState(readCollapsed);
  const [wizardShown, setWizardShown] = useState(first?.[1].onboarding_completed === false);
  const [identity, setIdentity] = useState<AppIdentity | null>(first ? first[0] : null);
  const [settings, setSettingsState] = useState<AppSettings | null>(first ? first[1] : null);
  const [ollama, setOllama] = useState<OllamaStatus | null>(null);
  const [engineStatus, setEngineStatus] = useState<EngineStatusReport>(placeholderEngineStatus);
  const [authStatus, setAuthStatus] = useState<AuthStatusReport>((auth?.ok && auth.value) || placeholderAuthStatus);
  const [authLoaded, setAuthLoaded] = useState(auth != null);
  const [authError, setAuthError] = useState<string | null>(auth && !auth.ok ? errorText(auth.error) : null);
  const [providers, setProviders] = useState<ProviderProfile[]>(first?.[2] ?? noProviders);
  const [credentials, setCredentials] = useState<CredentialStatus[]>([]);
  const [logs, setLogs] = useState<SecurityActivityEntry[]>(first?.[3] ?? noLogs);
  const [chainValid, setChainValid] = useState(first ? first[4] === true : true);
  // False once a log read failed: the last chain answer no longer says what the log holds.
  const [chainChecked, setChainChecked] = useState(true);
  const [benchmarks, setBenchmarks] = useState<BenchmarkReport | null>(first ? first[5] : null);
  const [discoveredModelsByProvider, setDiscovered] = useState<Record<string, string[]>>({});
  const [detectingOllama, setDetectingOllama] = useState(false);
  const [startupError, setStartupError] = useState<string | null>(core && !core.ok ? errorText(core.error) : null);
  const [startupAttempt, setStartupAttempt] = useState(0);
  const [signingOut, setSigningOut] = useState(false);
  const [signOutError, setSignOutError] = useState<string | null>(null);
  const [workspaceCode, setWorkspaceCode] = useState(currentWorkspaceCode);
  const { SetupWizard, Sidebar, ViewSwitch } = workspaceCode;
  const retryWorkspace = useCallback(() => setWorkspaceCode(currentWorkspaceCode()), []);

  // The latest settings, for saves that follow each other before a render.
  const settingsNow = useRef<AppSettings | null>(settings);
  const setSettings = useCallback((next: AppSettings) => {
    settingsNow.current = next;
    setSettingsState(next);
  }, []);

  const detectOllama = useCallback(async (endpoint?: string | null) => {
    setDetectingOllama(true);
    try {
      setOllama(await bridge.detectOllama(endpoint));
    } finally {
      setDetectingOllama(false);
    }
  }, []);

  const refreshEngine = useCallback(async () => {
    try {
      const status = await bridge.getEngineStatus();
      if (status) setEngineStatus(status);
    } catch {
      // The last known status stays.
    }
  }, []);

  const refreshAuth = useCallback(async () => {
    try {
      const status = await bridge.authGetStatus();
      if (status) setAuthStatus(status);
      setAuthError(null);
    } catch (failure) {
      setAuthError(errorText(failure));
    }
  }, []);

  const refreshLogs = useCallback(async () => {
    try {
      const [entries, chain] = await Promise.all([bridge.listActivityLogs(), bridge.verifyAuditChain()]);
      setLogs(entries ?? []);
      setChainValid(chain === true);
      setChainChecked(true);
    } catch (failure) {
      setChainChecked(false);
      throw failure;
    }
  }, []);

  // Start-up: the gate waits for identity, settings and sign-in. The first
  // round may have been sent before the first render (main.tsx), its answers
  // then already this render's state; otherwise, and on a retry, a round is
  // sent here, before the loading screen is painted.
  useLayoutEffect(() => {
    let live = true;
    const reads = startupAttempt === 0 && firstReads ? firstReads : new StartupReads();
    reads.core.then(
      ([nextIdentity, nextSettings, catalogue, entries, chain, report]) => {
        if (!live) return;
        setIdentity(nextIdentity);
        setSettings(nextSettings);
        setProviders(catalogue ?? noProviders);
        setLogs(entries ?? noLogs);
        setChainValid(chain === true);
        setBenchmarks(report);
        if (nextSettings.onboarding_completed === false) setWizardShown(true);
        applyTheme(nextSettings.theme);
        detectOllama(nextSettings.ollama_endpoint).catch(ignore);
      },
      (failure: unknown) => {
        if (live) setStartupError(errorText(failure));
      },
    );
    reads.engine.then((status) => {
      if (live && status) setEngineStatus(status);
    }, ignore);
    reads.auth
      .then(
        (status) => {
          if (!live) return;
          if (status) setAuthStatus(status);
          setAuthError(null);
        },
        (failure: unknown) => {
          if (live) setAuthError(errorText(failure));
        },
      )
      .finally(() => {
        if (live) setAuthLoaded(true);
      });
    return () => {
      live = false;
    };
  }, [startupAttempt, firstReads, detectOllama, setSettings]);

  // Applied on every change of the settings, not only of the theme: under
  // "system" the desktop may have switched since the last application.
  useEffect(() => {
    if (settings) applyTheme(settings.theme);
  }, [settings]);

  // Under "system", follow the desktop's appearance while the page runs.
  const theme = settings?.theme;
  useEffect(() => {
    if (theme !== "system" || typeof window.matchMedia !== "function") return;
    const query = window.matchMedia("(prefers-color-scheme: light)");
    const follow = () => applyTheme("system");
    query.addEventListener("change", follow);
    return () => query.removeEventListener("change", follow);
  }, [theme]);

  // Saves a whole record: shown at once, stored, then what it concerns re-read.
  const saveWhole = useCallback(
    async (next: AppSettings): Promise<AppSettings> => {
      const before = settingsNow.current;
      const engine = concernsEngine(before, next);
      const ollamaChanged = concernsOllama(before, next);
      setSettings(next);
      let stored: AppSettings;
      try {
        stored = (await bridge.saveSettings(next)) ?? next;
      } catch (failure) {
        throw errorText(failure);
      }
      setSettings(stored);
      if (engine) await refreshEngine();
      if (ollamaChanged) detectOllama(stored.ollama_endpoint).catch(ignore);
      return stored;
    },
    [detectOllama, refreshEngine, setSettings],
  );

  const saveSettings = useCallback(
    (changes: Partial<AppSettings>) => saveWhole(mergeSettings(settingsNow.current, changes)),
    [saveWhole],
  );

  // After the core wrote settings itself (an applied update), so the next
  // save merges into what is stored rather than an older copy.
  const reloadSettings = useCallback(async () => {
    setSettings(await bridge.getSettings());
  }, [setSettings]);

  const changeTheme = useCallback(
    (next: ThemePreference) => {
      applyTheme(next);
      saveSettings({ theme: next }).catch(ignore);
    },
    [saveSettings],
  );

  const toggleTheme = useCallback(() => {
    const current = settingsNow.current;
    if (current) changeTheme(toggledTheme(current.theme));
  }, [changeTheme]);

  const online = hasOnlineSession(authStatus);
  useEffect(() => {
    if (!online) {
      setCredentials([]);
      return;
    }
    let live = true;
    bridge.listCredentialStatuses().then((list) => {
      if (live) setCredentials(list ?? []);
    }, ignore);
    return () => {
      live = false;
    };
  }, [online]);

  const collapsedNow = useRef(collapsed);
  const toggleCollapsed = useCallback(() => {
    const next = !collapsedNow.current;
    collapsedNow.current = next;
    setCollapsed(next);
    try {
      window.localStorage.setItem(sidebarCollapsedKey, next ? "1" : "0");
    } catch {
      // Not remembered; the state still flips.
    }
  }, []);

  // Cmd+B / Ctrl+B, on every screen for the shell's whole life.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if ((event.metaKey || event.ctrlKey) && event.key.toLowerCase() === "b") {
        event.preventDefault();
        toggleCollapsed();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [toggleCollapsed]);

  const signOut = useCallback(async () => {
    setSigningOut(true);
    setSignOutError(null);
    try {
      await bridge.authSignOut();
      await refreshAuth();
    } catch (failure) {
      setSignOutError(errorText(failure));
    } finally {
      setSigningOut(false);
    }
  }, [refreshAuth]);

  const retry = useCallback(() => {
    setStartupError(null);
    setStartupAttempt((attempt) => attempt + 1);
  }, []);

  if (startupError !== null)
    return (
      <div data-state="failed" className="h-full">
        <FailureScreen error={startupError} onRetry={retry} />
      </div>
    );

  if (!identity || !settings || !authLoaded)
    return (
      <div data-state="loading" className="h-full">
        <LoadingScreen />
      </div>
    );

  if (!online)
    return (
      <div data-state="sign-in" className="h-full">
        <SignInGate
          identity={identity}
          settings={settings}
          authStatus={authStatus}
          authStatusError={authError}
          onRefreshAuth={refreshAuth}
          onToggleTheme={toggleTheme}
        />
      </div>
    );

  // The screen's state appears with its code, never before it. A failed
  // load of that code, or a fault while drawing outside a view (each view
  // has a boundary of its own, in ViewSwitch), shows a message and a way
  // back in its place.
  const screen = wizardShown ? (
    <div data-state="wizard" className="h-full">
      <SetupWizard
        settings={settings}
        authStatus={authStatus}
        engineStatus={engineStatus}
        onRefreshAuth={refreshAuth}
        onRefreshEngine={refreshEngine}
        onComplete={async (finished) => {
          await saveSettings(finished);
          setWizardShown(false);
          setActiveView("chat");
        }}
        onSkip={async () => {
          await saveSettings({ onboarding_completed: true });
          setWizardShown(false);
        }}
      />
    </div>
  ) : (
    <div data-state="workspace" className="flex h-full flex-col md:flex-row">
      <Sidebar
        collapsed={collapsed}
        onToggleCollapsed={toggleCollapsed}
        active={activeView}
        onNavigate={setActiveView}
        identity={identity}
        settings={settings}
        engineStatus={engineStatus}
        authStatus={authStatus}
        resolvedTheme={resolveTheme(settings.theme)}
        onToggleTheme={toggleTheme}
        onSignOut={() => void signOut()}
        signingOut={signingOut}
        signOutError={signOutError}
      />
      {/* Focusable, so the keyboard reaches the scroll of a view with no control of its own (Benchmarks). */}
      <main
        data-view={activeView}
        tabIndex={0}
        className="vsl-scroll min-w-0 flex-1 overflow-y-auto focus-visible:outline-offset-[-2px]"
      >
        <ViewSwitch
          view={activeView}
          state={{
            identity,
            settings,
            engineStatus,
            authStatus,
            ollama,
            refreshingOllama: detectingOllama,
            providers,
            credentials,
            logs,
            chainValid,
            chainChecked,
            benchmarks,
            discoveredModelsByProvider,
            onSaveSettings: saveSettings,
            onReloadSettings: reloadSettings,
            onThemeChange: changeTheme,
            onSecurityModelChanged: setSettings,
            onRefreshEngine: refreshEngine,
            onRefreshAuth: refreshAuth,
            onRefreshLogs: refreshLogs,
            onRefreshOllama: detectOllama,
            onRefreshOllamaAtSettings: () => detectOllama(settingsNow.current?.ollama_endpoint),
            onCredentialsChanged: setCredentials,
            onModelsDiscovered: (providerId, models) =>
              setDiscovered((known) => ({ ...known, [providerId]: models })),
            onNavigate: setActiveView,
            onNavigatePrivacy: () => setActiveView("privacy"),
            onOpenWizard: () => setWizardShown(true),
          }}
        />
      </main>
    </div>
  );

  return (
    <ScreenErrorBoundary key={wizardShown ? "wizard" : "workspace"} onRetry={retryWorkspace}>
      <Suspense>{screen}</Suspense>
    </ScreenErrorBoundary>
  );
}
