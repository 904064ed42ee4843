/*
 * Runs the identity-service emulator through a launcher script and drives it over loopback HTTP.
 * start() gives each instance its own project name, folder and environment, then polls until the
 * launcher either ends or writes a ready file with the port. Account management goes through
 * admin_call, which turns a failed request into a test failure and a null answer, so the readers
 * built on it return empty results instead of throwing. Shutdown first stops the launcher and then
 * kills what still carries the mark.
 */
#include "support/identity_emulator.h"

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

std::filesystem::path launcher()
{
    return std::filesystem::path(DOVOZ_SOURCE_DIR) / "scripts" / "identity_emulator.sh";
}

// For project "demo-x" and operation "query" the path ends in "/projects/demo-x/accounts:query".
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
    // The emulator accepts the fixed token "owner" as an administrator's.
    httplib::Headers headers { { "Authorization", "Bearer owner" } };
    // A method other than GET and DELETE is sent as a POST, the only kind that carries the body.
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
    // A 200 answer that is not JSON gives a discarded value rather than an exception, so callers
    // check is_object() first.
    return Json::parse(answer->body, nullptr, false);
}

} // namespace

Result<std::unique_ptr<IdentityEmulator>> IdentityEmulator::start(Options const& options)
{
    std::unique_ptr<IdentityEmulator> emulator(new IdentityEmulator());
    // Eight hex digits and the terminating zero: 0x1a2b becomes "00001a2b".
    char suffix[9];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(std::random_device {}()));
    emulator->m_project_id = std::string("demo-dovoz-") + suffix;
    auto const& dir = emulator->m_dir.path();
    auto ready_file = dir / "ready.json";

    // An explicit environment: no login, key or proxy of ours reaches it.
    std::filesystem::create_directories(emulator->temporary_folder());
    Environment environment { "TMPDIR=" + emulator->temporary_folder().string() };
    // bash and the programs the script calls are looked up through PATH, so this one variable is
    // passed on.
    if (auto const* path = std::getenv("PATH"))
        environment.push_back(std::string("PATH=") + path);
    emulator->m_mark = new_peer_mark();
    for (auto& entry : marked_environment_entries(emulator->m_mark))
        environment.push_back(std::move(entry));

    // Both output streams go to this one descriptor and so share a file position; neither
    // overwrites the other's lines. It closes here when start() returns.
    UniqueFd log(::open((dir / "launcher.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!log.valid())
        return Error("cannot write the launcher's log: " + std::string(std::strerror(errno)));

    ProcessOptions process;
    process.executable = "bash";
    process.arguments = { launcher().string(), "--project", emulator->m_project_id, "--log",
        emulator->emulator_log().string(), "--ready-file", ready_file.string() };
    if (options.accounts)
        process.arguments.insert(process.arguments.end(), { "--accounts", options.accounts->string() });
    if (options.port)
        process.arguments.insert(process.arguments.end(), { "--port", std::to_string(*options.port) });
    process.environment = std::move(environment);
    process.working_directory = dir;
    process.stdout_target = StreamTarget::to_fd(log.get());
    process.stderr_target = StreamTarget::to_fd(log.get());
    auto spawned = ChildProcess::spawn(process);
    if (spawned.is_error())
        return Error("cannot run the identity-service emulator's launcher: " + spawned.error_text());
    // From here on each return with an error also stops the launcher, through the destructor of
    // emulator.
    emulator->m_process = spawned.release_value();

    // The launcher writes the ready file once the emulator is proven ours,
    // or ends with the cause; its own deadlines bound the wait.
    auto deadline = std::chrono::steady_clock::now() + 330s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Asked before the ready file is looked at, so a launcher that wrote the file and then
        // ended counts as failed.
        auto ended = emulator->m_process->try_wait();
        if (ended.is_ok() && ended.value()) {
            auto text = emulator->launcher_output();
            while (!text.empty() && text.back() == '\n')
                text.pop_back();
            return Error(text.empty() ? "the launcher ended (" + ended.value()->to_string() + ") and said nothing" : text);
        }
        if (std::filesystem::exists(ready_file)) {
            // The file may be seen half written. Text that does not parse yet, or has no port
            // above 0, is simply read again in the next round.
            auto ready = Json::parse(read_text(ready_file), nullptr, false);
            if (ready.is_object() && ready.value("port", 0) > 0) {
                emulator->m_port = static_cast<std::uint16_t>(ready.value("port", 0));
                emulator->m_emulator_pid = ready.value("pid", 0);
                return emulator;
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    return Error("the identity-service emulator's launcher did not answer within 330 s: " + emulator->launcher_output());
}

// Only waits, for up to 120 s, and sends the launcher nothing; what makes it end must come from
// elsewhere. Returns nullopt when no exit status was seen in that time.
std::optional<ExitStatus> IdentityEmulator::wait_for_launcher()
{
    auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto ended = m_process->try_wait();
        if (ended.is_ok() && ended.value())
            return ended.value();
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

std::vector<pid_t> IdentityEmulator::running_processes() const { return processes_of(m_mark); }

std::string IdentityEmulator::launcher_output() const { return read_text(m_dir.path() / "launcher.log"); }

// The order matters: killing by the mark first would take the launcher down before it could
// export. The folder in m_dir still exists throughout, since members are destroyed after this
// body.
IdentityEmulator::~IdentityEmulator()
{
    // The launcher answers SIGTERM with an export when it keeps accounts.
    if (m_process)
        (void)m_process->stop(60s);
    // Whatever Node.js started and left running carries the mark.
    if (!m_mark.empty()) {
        auto left = kill_tree(m_mark);
        EXPECT_TRUE(left.empty()) << "the emulator's processes outlived it: " << ::testing::PrintToString(left);
    }
}

std::string IdentityEmulator::endpoints_json() const
{
    // The emulator serves each Google service under its host name as the first path segment, so an
    // endpoint is the local origin followed by that name.
    auto origin = "http://127.0.0.1:" + std::to_string(m_port);
    Json endpoints = Json::object();
    endpoints["identity"] = origin + "/identitytoolkit.googleapis.com";
    endpoints["securetoken"] = origin + "/securetoken.googleapis.com";
    return endpoints.dump();
}

Json IdentityEmulator::accounts() const
{
    auto answer = admin_call(m_port, "POST", admin_path(m_project_id, "query"), Json::object());
    // An answer without the list, or a failed call, becomes an empty array that callers can loop
    // over.
    return answer.is_object() && answer.contains("userInfo") ? answer["userInfo"] : Json::array();
}

std::optional<Json> IdentityEmulator::account(std::string const& email) const
{
    // Fetches the list anew on each call, so the result is a snapshot; later changes to the
    // account do not show in it. The address must match exactly, including case.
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
    // postBody is a form inside the JSON body. The claims must be encoded for it, or an ampersand
    // in the name would cut the token short.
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
    // A field the answer lacks comes back as an empty string, like all three after a failure.
    return { json.value("localId", ""), json.value("idToken", ""), json.value("refreshToken", "") };
}

} // namespace dovoz::testing
