#pragma once
// The identity service's own emulator (the Auth emulator of the firebase-tools
// package pinned in tools/firebase), run on free loopback ports for a demo
// project, which needs no credentials and no network, by the launcher that
// the run script uses too (scripts/identity_emulator.sh). It is started offline:
// a fresh home of its own (so no saved login, usage setting or cache), no
// update check, no message-of-the-day fetch. Besides the Identity Toolkit and
// Secure Token APIs it serves admin routes (bearer "owner") through which a
// test lists, disables and deletes accounts and reads the e-mails it would
// have sent. One owner thread.

#include "platform/json.h"
#include "platform/process.h"
#include "platform/result.h"
#include "support/temp_dir.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dovoz::testing {

class IdentityEmulator {
public:
    // The emulator takes any web API key; this one is what the tests configure.
    static constexpr char const* api_key = "demo-web-api-key";

    struct Options {
        // Imported at start and exported at stop, as the run script keeps them.
        std::optional<std::filesystem::path> accounts;
        // The port the launcher tries first.
        std::optional<std::uint16_t> port;
    };

    // Starts the emulator through scripts/identity_emulator.sh, the launcher
    // the run script uses, which answers only once the emulator is proven
    // ours and serving this test's own project, or says why it cannot (the
    // package is not installed, Node.js is missing, or it did not come up,
    // with the end of its output).
    static Result<std::unique_ptr<IdentityEmulator>> start(Options const& options);
    static Result<std::unique_ptr<IdentityEmulator>> start() { return start(Options {}); }
    // Stops it: SIGTERM to the launcher, which stops the emulator with its
    // export, SIGKILL after a grace period, and then every process it
    // started that is still running.
    ~IdentityEmulator();

    IdentityEmulator(IdentityEmulator const&) = delete;
    IdentityEmulator& operator=(IdentityEmulator const&) = delete;

    // The launcher, for tests that signal it, and the emulator it reported.
    [[nodiscard]] pid_t launcher_pid() const { return m_process->pid(); }
    [[nodiscard]] pid_t emulator_pid() const { return m_emulator_pid; }
    // Waits (polling, up to two minutes) for the launcher to end by itself;
    // its status, or nothing when it did not end.
    [[nodiscard]] std::optional<ExitStatus> wait_for_launcher();
    // What the launcher wrote on standard error.
    [[nodiscard]] std::string launcher_output() const;
    // The emulator's output, as the launcher keeps it.
    [[nodiscard]] std::filesystem::path emulator_log() const { return m_dir.path() / "emulator.log"; }
    // Running processes that the launcher started, the emulator's included
    // (and the launcher itself while it runs).
    [[nodiscard]] std::vector<pid_t> running_processes() const;
    // The launcher's TMPDIR, where each start makes its folder and removes it.
    [[nodiscard]] std::filesystem::path temporary_folder() const { return m_dir.path() / "tmp"; }

    [[nodiscard]] std::uint16_t port() const { return m_port; }
    // "demo-dovoz-" and a random suffix: a demo project, and one of this
    // run's own, so that no other emulator's accounts are ever touched.
    [[nodiscard]] std::string const& project_id() const { return m_project_id; }
    // {"identity":".../identitytoolkit.googleapis.com","securetoken":".../securetoken.googleapis.com"}:
    // the services' base URLs under the emulator's paths, for the harness's seam.
    [[nodiscard]] std::string endpoints_json() const;

    // Admin routes. Each fails the calling test when the emulator refuses.
    // Every account of the project (the emulator's user records).
    [[nodiscard]] Json accounts() const;
    [[nodiscard]] std::optional<Json> account(std::string const& email) const;
    void set_disabled(std::string const& local_id, bool disabled) const;
    void delete_account(std::string const& local_id) const;
    void delete_all_accounts() const;
    // The out-of-band codes the emulator would have mailed, oldest first:
    // objects with email, requestType, oobCode and oobLink.
    [[nodiscard]] Json oob_codes() const;
    // Fetches an oobLink, as the user's click in the e-mail would; the HTTP status.
    [[nodiscard]] int follow_link(std::string const& link) const;

    // What the web SDK obtains on the hosted sign-in page: a Google sign-in of
    // a new (or known) account, with an unsigned Google ID token carrying
    // these claims, which the emulator accepts in place of a real one.
    struct WebTokens {
        std::string local_id;
        std::string id_token;
        std::string refresh_token;
    };
    [[nodiscard]] WebTokens sign_in_with_google(std::string const& email, std::string const& name) const;

private:
    IdentityEmulator() = default;

    TempDir m_dir;
    std::unique_ptr<ChildProcess> m_process;
    std::uint16_t m_port { 0 };
    pid_t m_emulator_pid { 0 };
    std::string m_project_id;
    // The environment entry the emulator and all it starts carry.
    std::string m_mark;
};

} // namespace dovoz::testing
