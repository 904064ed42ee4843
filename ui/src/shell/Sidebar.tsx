import { LogOut, Moon, PanelLeftClose, PanelLeftOpen, Shield, ShieldAlert, ShieldCheck, Sun } from "lucide-react";
import type { AppIdentity, AppSettings, AuthStatusReport, EngineStatusReport, ResolvedTheme } from "../bridge";
import { BrandMark } from "../components/BrandMark";
import { BusySpinner } from "../components/Messages";
import type { ViewId } from "../lib/viewIds";
import { views } from "./views";

type GuardState = "Active" | "Standby" | "Degraded";

function guardState(engine: EngineStatusReport): GuardState {
  if (engine.dovoz_protection_active) return "Active";
  if (engine.mlx_dovoz_available) return "Standby";
  return "Degraded";
}

const guardLook: Record<GuardState, { icon: typeof Shield; tone: string }> = {
  Active: { icon: ShieldCheck, tone: "text-vsl-accent-text" },
  Standby: { icon: Shield, tone: "text-vsl-info" },
  Degraded: { icon: ShieldAlert, tone: "text-vsl-threat" },
};

interface SidebarProps {
  collapsed: boolean;
  onToggleCollapsed: () => void;
  active: ViewId;
  onNavigate: (view: ViewId) => void;
  identity: AppIdentity;
  settings: AppSettings;
  engineStatus: EngineStatusReport;
  authStatus: AuthStatusReport;
  resolvedTheme: ResolvedTheme;
  onToggleTheme: () => void;
  onSignOut: () => void;
  signingOut: boolean;
  signOutError: string | null;
}

export function Sidebar(props: SidebarProps) {
  const { collapsed, active, engineStatus, settings, identity, resolvedTheme, signingOut } = props;
  const state = guardState(engineStatus);
  const { icon: GuardIcon, tone } = guardLook[state];
  const session = props.authStatus.session;
  const name = session?.display_name || session?.email || "Signed In";
  const light = resolvedTheme === "light";
  const square = "flex size-9 items-center justify-center rounded-[10px]";

  return (
    <aside
      className={`vsl-sidebar flex shrink-0 flex-col gap-3 border-b md:h-full md:border-r md:border-b-0 ${
        collapsed ? "p-[10px] md:w-[68px]" : "p-3 md:w-[248px]"
      } transition-[width] duration-150 ease-out`}
      data-collapsed={collapsed ? "true" : "false"}
    >
      <div
        className={`flex items-center gap-2 border-b border-vsl-border pb-3 ${collapsed ? "flex-col" : "justify-between"}`}
      >
        <BrandMark compact={collapsed} />
        <button
          type="button"
          onClick={props.onToggleCollapsed}
          title={collapsed ? "Expand sidebar (Ctrl+B)" : "Collapse sidebar (Ctrl+B)"}
          aria-label={collapsed ? "Expand navigation" : "Collapse navigation"}
          aria-expanded={!collapsed}
          className="flex size-7 shrink-0 items-center justify-center rounded-lg text-vsl-muted hover:bg-vsl-surface-raised hover:text-vsl-text"
        >
          {collapsed ? <PanelLeftOpen aria-hidden className="size-4" /> : <PanelLeftClose aria-hidden className="size-4" />}
        </button>
      </div>

      <nav
        aria-label="Primary Navigation"
        className={`vsl-scroll -m-1 flex gap-1 overflow-x-auto p-1 md:flex-1 md:flex-col md:overflow-x-visible md:overflow-y-auto ${
          collapsed ? "md:items-center" : ""
        }`}
      >
        {views.map(({ id, label, icon: Icon }) => {
          const current = id === active;
          return (
            <button
              key={id}
              type="button"
              title={label}
              aria-label={label}
              aria-current={current ? "page" : undefined}
              onClick={() => props.onNavigate(id)}
              className={`flex shrink-0 items-center gap-2.5 rounded-[10px] border text-xs font-medium ${
                collapsed ? `${square} justify-center` : "px-2.5 py-2"
              } ${
                current
                  ? "border-vsl-accent-text/35 bg-vsl-accent/15 text-vsl-accent-text"
                  : "border-transparent text-vsl-muted hover:bg-vsl-surface-raised hover:text-vsl-text"
              }`}
            >
              <Icon aria-hidden className="size-4 shrink-0" />
              {!collapsed && <span className="truncate">{label}</span>}
            </button>
          );
        })}
      </nav>

      <div className="flex flex-col gap-2 border-t border-vsl-border pt-3">
        {collapsed ? (
          <div
            className={`${square} mx-auto border border-vsl-border bg-vsl-surface ${tone}`}
            title={`Security Doror (${settings.active_security_model}): ${state}`}
          >
            <GuardIcon aria-hidden className="size-4" />
          </div>
        ) : (
          <div className="vsl-card flex flex-col gap-1 p-2.5">
            <div className="flex items-center justify-between">
              <span className="text-[11px] text-vsl-muted">Security Doror</span>
              <span className={`inline-flex items-center gap-1 text-[11px] font-medium ${tone}`}>
                <GuardIcon aria-hidden className="size-3.5" /> {state}
              </span>
            </div>
            <div className="truncate font-mono text-[11px] text-vsl-text">{settings.active_security_model}</div>
            {settings.active_security_model !== identity.default_security_model && (
              <div className="text-[10px] text-vsl-warning">Third-party · Not verified by Vorsel</div>
            )}
          </div>
        )}

        <div className={`flex gap-2 ${collapsed ? "flex-col items-center" : "items-center"}`}>
          {collapsed ? (
            <button
              type="button"
              onClick={props.onToggleTheme}
              title={light ? "Switch to Obsidian Dark" : "Switch to Light Mode"}
              aria-label="Toggle color theme"
              className={`vsl-btn-secondary ${square}`}
            >
              {light ? <Moon aria-hidden className="size-4" /> : <Sun aria-hidden className="size-4" />}
            </button>
          ) : (
            // The name holds the visible text, so a person who says what they see reaches it.
            <button
              type="button"
              onClick={props.onToggleTheme}
              aria-label={`${light ? "Light Mode" : "Obsidian Dark"} (toggle color theme)`}
              className="vsl-btn-secondary inline-flex h-8 flex-1 items-center justify-center gap-1.5 px-2 text-xs"
            >
              {light ? <Sun aria-hidden className="size-3.5" /> : <Moon aria-hidden className="size-3.5" />}
              {light ? "Light Mode" : "Obsidian Dark"}
            </button>
          )}
          <button
            type="button"
            onClick={props.onSignOut}
            disabled={signingOut}
            aria-busy={signingOut}
            title={collapsed ? `Signed in as ${name} — Sign out` : `Sign out (${name})`}
            aria-label="Sign out"
            className={`flex shrink-0 items-center justify-center rounded-[10px] border border-vsl-border text-vsl-muted hover:text-vsl-threat disabled:opacity-50 ${
              collapsed ? "size-9" : "size-8"
            }`}
          >
            {signingOut ? <BusySpinner className="size-4" /> : <LogOut aria-hidden className="size-4" />}
          </button>
        </div>
        {props.signOutError && (
          <p role="alert" className="text-[11px] break-words text-vsl-threat">
            {props.signOutError}
          </p>
        )}
      </div>
    </aside>
  );
}
