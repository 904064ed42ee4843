#include "support/identity_emulator.h"

#include "engine/llama_slot.h"
#include "platform/url.h"
#include "support/process_tree.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <thread>
#include <unistd.h>

namespace dovoz::testing {

namespace {

using namespace std::chrono_literals;

std::filesystem::path package_entry()
{
    return std::filesystem::path(DOVOZ_SOURCE_DIR) / "tools" / "firebase" / "node_modules" / "firebase-tools" / "lib"
        / "bin" / "firebase.js";
}

// The last lines of the emulator's output, for a start that failed.
std::string output_tail(std::filesystem::path const& log)
{
    auto text = read_text(log);
    constexpr std::size_t keep = 1500;
    return text.size() > keep ? "..." + text.substr(text.size() - keep) : text;
}

std::string admin_path(std::string const& project_id, std::string const& operation)
{
    return "/identitytoolkit.googleapis.com/v1/projects/" + project_id + "/accounts:" + operation;
}

httplib::Client client_for(std::uint16_t port)
{
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(5s);
    client.set_read_timeout(15s);
    return client;
}

// One admin call; the answer as JSON, or a test failure and null.
Json admin_call(std::uint16_t port, std::string const& method, std::string const& path, Json const& body = nullptr)
{
    auto client = client_for(port);
    httplib::Headers headers { { "Authorization", "Bearer owner" } };
    httplib::Result answer = method == "GET" ? client.Get(path, headers)
        : method == "DELETE"                 ? client.Delete(path, headers)
                                             : client.Post(path, headers, body.dump(), "application/json");
    if (!answer) {
        ADD_FAILURE() << method << " " << path << ": no answer from the emulator within 15 s: "
                      << httplib::to_string(answer.error());
        return nullptr;
    }
    if (answer->status != 200) {
        ADD_FAILURE() << method << " " << path << ": HTTP " << answer->status << " " << answer->body;
        return nullptr;
    }
    return Json::parse(answer->body, nullptr, false);
}

// Whether the emulator on port is the one serving project_id, not another
// test's that holds the port while ours failed to bind it: an account made
// through the API key lands in the emulator's own project, so only ours finds
// it under project_id. The account is deleted again.
bool serves_project(std::uint16_t port, std::string const& project_id)
{
    auto client = client_for(port);
    auto made = client.Post(std::string("/identitytoolkit.googleapis.com/v1/accounts:signUp?key=")
            + IdentityEmulator::api_key,
        R"({"returnSecureToken":true})", "application/json");
    if (!made || made->status != 200)
        return false;
    auto local_id = Json::parse(made->body, nullptr, false).value("localId", "");
    if (local_id.empty())
        return false;
    httplib::Headers owner { { "Authorization", "Bearer owner" } };
    Json ids = { { "localId", Json::array({ local_id }) } };
    auto found = client.Post(admin_path(project_id, "lookup"), owner, ids.dump(), "application/json");
    if (!found || found->status != 200)
        return false;
    auto users = Json::parse(found->body, nullptr, false).value("users", Json::array());
    bool ours = users.is_array() && users.size() == 1 && users[0].value("localId", "") == local_id;
    if (ours)
        (void)client.Post(admin_path(project_id, "delete"), owner, Json { { "localId", local_id } }.dump(),
            "application/json");
    return ours;
}

} // namespace

Result<std::unique_ptr<IdentityEmulator>> IdentityEmulator::start()
{
    if (!std::filesystem::exists(package_entry()))
        return Error("the identity-service emulator is not installed in tools/firebase (scripts/setup.sh installs it)");
    // The ports were free a moment before the emulator binds them; another
    // test may take one in between, and the emulator then ends at once. A
    // fresh set of ports is tried then.
    Error last_error("");
    for (int attempt = 0; attempt < 3; ++attempt) {
        bool ended_at_start = false;
        auto started = start_once(ended_at_start);
        if (started.is_ok() || !ended_at_start)
            return started;
        last_error = started.release_error();
    }
    return last_error;
}

Result<std::unique_ptr<IdentityEmulator>> IdentityEmulator::start_once(bool& ended_at_start)
{
    std::unique_ptr<IdentityEmulator> emulator(new IdentityEmulator());
    char suffix[9];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(std::random_device {}()));
    emulator->m_project_id = std::string("demo-dovoz-") + suffix;
    auto const& dir = emulator->m_dir.path();
    auto auth_port = TRY(allocate_loopback_port());
    auto hub_port = TRY(allocate_loopback_port());
    auto logging_port = TRY(allocate_loopback_port());
    emulator->m_port = auth_port;

    // Only the Auth emulator, on loopback, without its web UI; the hub and
    // the log stream it starts beside it get loopback ports of their own.
    Json config = { { "emulators",
        { { "auth", { { "host", "127.0.0.1" }, { "port", auth_port } } },
            { "hub", { { "host", "127.0.0.1" }, { "port", hub_port } } },
            { "logging", { { "host", "127.0.0.1" }, { "port", logging_port } } }, { "ui", { { "enabled", false } } },
            { "singleProjectMode", true } } } };
    write_file(dir / "firebase.json", config.dump(2));
    std::filesystem::create_directories(dir / "home");

    // An explicit environment: no login, key or proxy of ours reaches it.
    // CI skips the message-of-the-day fetch and, with NO_UPDATE_NOTIFIER, the
    // update check; a fresh home has no usage-reporting consent, and TMPDIR
    // keeps the hub's locator file to this run.
    Environment environment { "HOME=" + (dir / "home").string(), "XDG_CONFIG_HOME=" + (dir / "home").string(),
        "TMPDIR=" + dir.string(), "CI=true", "NO_UPDATE_NOTIFIER=1", "NO_COLOR=1" };
    if (auto const* path = std::getenv("PATH"))
        environment.push_back(std::string("PATH=") + path);
    emulator->m_mark = new_peer_mark();
    for (auto& entry : marked_environment_entries(emulator->m_mark))
        environment.push_back(std::move(entry));

    auto log_path = dir / "emulator.log";
    UniqueFd log(::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!log.valid())
        return Error("cannot write the emulator's log: " + std::string(std::strerror(errno)));

    ProcessOptions options;
    options.executable = "node";
    options.arguments = { package_entry().string(), "emulators:start", "--only", "auth", "--project",
        emulator->m_project_id };
    options.environment = std::move(environment);
    options.working_directory = dir;
    options.stdout_target = StreamTarget::to_fd(log.get());
    options.stderr_target = StreamTarget::to_fd(log.get());
    auto spawned = ChildProcess::spawn(options);
    if (spawned.is_error())
        return Error("cannot run node for the identity-service emulator: " + spawned.error_text());
    emulator->m_process = spawned.release_value();

    // It answers its root route once it serves, and is ours when it serves
    // our project; until then a neighbour's may hold the port while ours
    // ends, unable to bind it.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto ended = emulator->m_process->try_wait();
        if (ended.is_ok() && ended.value()) {
            ended_at_start = true;
            return Error("the identity-service emulator ended at start (" + ended.value()->to_string()
                + "): " + output_tail(log_path));
        }
        auto client = client_for(auth_port);
        client.set_connection_timeout(1s);
        if (auto answer = client.Get("/"); answer && answer->status == 200) {
            auto body = Json::parse(answer->body, nullptr, false);
            if (body.is_object() && body.value("authEmulator", Json::object()).value("ready", false) == true
                && serves_project(auth_port, emulator->m_project_id))
                return emulator;
        }
        std::this_thread::sleep_for(100ms);
    }
    return Error("the identity-service emulator did not answer within 60 s: " + output_tail(log_path));
}

IdentityEmulator::~IdentityEmulator()
{
    if (m_process)
        (void)m_process->stop(5s);
    // Whatever Node.js started and left running carries the mark.
    if (!m_mark.empty()) {
        auto left = kill_tree(m_mark);
        EXPECT_TRUE(left.empty()) << "the emulator's processes outlived it: " << ::testing::PrintToString(left);
    }
}

std::string IdentityEmulator::endpoints_json() const
{
    auto origin = "http://127.0.0.1:" + std::to_string(m_port);
    Json endpoints = Json::object();
    endpoints["identity"] = origin + "/identitytoolkit.googleapis.com";
    endpoints["securetoken"] = origin + "/securetoken.googleapis.com";
    return endpoints.dump();
}

Json IdentityEmulator::accounts() const
{
    auto answer = admin_call(m_port, "POST", admin_path(m_project_id, "query"), Json::object());
    return answer.is_object() && answer.contains("userInfo") ? answer["userInfo"] : Json::array();
}

std::optional<Json> IdentityEmulator::account(std::string const& email) const
{
    for (auto const& user : accounts()) {
        if (user.value("email", "") == email)
            return user;
    }
    return std::nullopt;
}

void IdentityEmulator::set_disabled(std::string const& local_id, bool disabled) const
{
    (void)admin_call(m_port, "POST", admin_path(m_project_id, "update"), { { "localId", local_id }, { "disableUser", disabled } });
}

void IdentityEmulator::delete_account(std::string const& local_id) const
{
    (void)admin_call(m_port, "POST", admin_path(m_project_id, "delete"), { { "localId", local_id } });
}

void IdentityEmulator::delete_all_accounts() const
{
    (void)admin_call(m_port, "DELETE", "/emulator/v1/projects/" + m_project_id + "/accounts");
}

Json IdentityEmulator::oob_codes() const
{
    auto answer = admin_call(m_port, "GET", "/emulator/v1/projects/" + m_project_id + "/oobCodes");
    return answer.is_object() && answer.contains("oobCodes") ? answer["oobCodes"] : Json::array();
}

int IdentityEmulator::follow_link(std::string const& link) const
{
    auto url = parse_url(link);
    if (url.is_error() || url.value().port_or_default() != m_port) {
        ADD_FAILURE() << "not a link to this emulator: " << link;
        return 0;
    }
    auto target = url.value().path + (url.value().query ? "?" + *url.value().query : "");
    auto answer = client_for(m_port).Get(target);
    if (!answer) {
        ADD_FAILURE() << "GET " << target << ": no answer from the emulator within 15 s: "
                      << httplib::to_string(answer.error());
        return 0;
    }
    return answer->status;
}

IdentityEmulator::WebTokens IdentityEmulator::sign_in_with_google(
    std::string const& email, std::string const& name) const
{
    // The emulator reads the claims of a strict JSON text given as the ID token.
    Json claims = { { "sub", "google-" + email }, { "email", email }, { "email_verified", true }, { "name", name } };
    Json body = { { "postBody", form_urlencode({ { "id_token", claims.dump() }, { "providerId", "google.com" } }) },
        { "requestUri", "http://localhost" }, { "returnIdpCredential", true }, { "returnSecureToken", true } };
    auto answer = client_for(m_port).Post(
        std::string("/identitytoolkit.googleapis.com/v1/accounts:signInWithIdp?key=") + api_key, body.dump(),
        "application/json");
    if (!answer) {
        ADD_FAILURE() << "signInWithIdp: no answer from the emulator within 15 s: " << httplib::to_string(answer.error());
        return {};
    }
    if (answer->status != 200) {
        ADD_FAILURE() << "signInWithIdp: HTTP " << answer->status << " " << answer->body;
        return {};
    }
    auto json = Json::parse(answer->body, nullptr, false);
    if (!json.is_object()) {
        ADD_FAILURE() << "signInWithIdp answered no JSON object: " << answer->body;
        return {};
    }
    return { json.value("localId", ""), json.value("idToken", ""), json.value("refreshToken", "") };
}

} // namespace dovoz::testing
