// FIXME: stands in for an online sign-in until the core's sign-in commands
// and the fake identity service are on main: the page's bridge answers the
// sign-in status itself; every other command goes to the real core.
export async function signIn(app) {
  await app.page.addInitScript(() => {
    let bridge;
    Object.defineProperty(window, "__DOVOZ_BRIDGE__", {
      configurable: true,
      get: () => bridge,
      set: (value) => {
        const invoke = value.invoke.bind(value);
        bridge = {
          ...value,
          invoke: (cmd, args) =>
            cmd === "auth_get_status"
              ? Promise.resolve({
                  signed_in: true,
                  session: {
                    uid: "e2e",
                    email: "operator@example.com",
                    display_name: "Ada Operator",
                    email_verified: true,
                    provider_id: "password",
                    expires_at_ms: 0,
                    signed_in_at_ms: 0,
                    offline_local_only: false,
                  },
                  email_auth_configured: true,
                  google_oauth_configured: false,
                  missing_fields: [],
                  config_preview: { project_id: "", auth_domain: "", app_id: "", google_client_id_configured: false, api_key_configured: true },
                })
              : invoke(cmd, args),
        };
      },
    });
  });
  await app.page.goto(app.url);
}

// Signed in, with setup marked done so the workspace opens.
export async function openWorkspace(app) {
  await signIn(app);
  const settings = await app.invoke("get_settings");
  await app.invoke("save_settings", { settings: { ...settings, onboarding_completed: true } });
  await app.page.reload();
  await app.page.locator('[data-state="workspace"]').waitFor({ timeout: 30_000 });
}
