// Every event a command's row declares is sent when the command runs, each
// payload with exactly the keys of its record. The commands and their events
// come from the contract the harness writes, so a command that starts
// sending fails here until this file can run it.

#include "fakes/fake_mirror.h"
#include "fakes/providers/provider_fakes.h"
#include "models/model_catalogue_ids.h"
#include "platform/json.h"
#include "support/guard_verdicts.h"
#include "support/harness_process.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <variant>

extern char** environ;

using namespace dovoz;
using namespace dovoz::testing;
using namespace std::chrono_literals;

namespace {

std::string const guard_id { catalogue::guard_model_id };

// The contract exactly as the harness writes it for the interface.
Json written_contract(std::filesystem::path const& path)
{
    std::string executable = DOVOZ_HARNESS_PATH;
    std::string flag = "--write-contract";
    std::string target = path.string();
    char* argv[] = { executable.data(), flag.data(), target.data(), nullptr };
    pid_t pid = -1;
    if (::posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv, environ) != 0)
        throw std::runtime_error("cannot start " + executable);
    // Waiting on the process's descriptor keeps the deadline while it runs.
    int const handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd ended { handle, POLLIN, 0 };
    int ready = -1;
    while (handle >= 0 && (ready = ::poll(&ended, 1, 20'000)) < 0 && errno == EINTR) { }
    if (ready != 1)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (handle >= 0)
        ::close(handle);
    if (ready != 1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(executable + " --write-contract did not end with status 0");
    return Json::parse(read_text(path));
}

std::set<std::string> texts(Json const& list)
{
    std::set<std::string> out;
    for (auto const& item : list)
        out.insert(item.get<std::string>());
    return out;
}

std::set<std::string> keys_of(Json const& object)
{
    std::set<std::string> out;
    for (auto const& item : object.items())
        out.insert(item.key());
    return out;
}

// The keys of the record the contract gives as the event's payload, or why there are none.
std::variant<std::set<std::string>, std::string> payload_keys(Json const& contract, std::string const& event)
{
    for (auto const& entry : contract["events"]) {
        if (entry["name"] != event)
            continue;
        if (entry["payload"].value("type", "") != "record")
            return "the contract gives the event " + event + " no payload record";
        for (auto const& record : contract["records"])
            if (record["name"] == entry["payload"]["record"]) {
                std::set<std::string> keys;
                for (auto const& field : record["fields"])
                    keys.insert(field["key"].get<std::string>());
                return keys;
            }
        return "the contract lists no record " + entry["payload"]["record"].dump() + " for the event " + event;
    }
    return "the contract lists no event " + event;
}

// How to run one sending command against the fakes, and the payload of its
// last event: every event of a call is queued before its answer, so once
// that one is read, all of them are.
struct SendingCommand {
    std::string name;
    Json args;
    std::function<bool(Json const&)> is_last;
};

bool done(Json const& payload) { return payload.value("done", false); }

class CommandEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The chat pipeline reads the provider's key slot, also for a keyless provider.
        DOVOZ_NEED_SECRET_SERVICE();
        ollama.set_plain_reply([](std::string const&) { return guard_verdict("ALLOW"); });
        ollama.set_deltas({ "Hel", "lo!" });
        // The fake llama server answers as its model file says.
        write_file(agent_model, "mode=healthy\nreply=Hello from the agent\n");
        // The guard import's exporter and its Python, as stand-ins that succeed.
        write_file(workspace.path() / "scripts" / "export_vorsel_dovoz_ollama.py", "# stand-in\n");
        write_file(project / ".venv/bin/python", "#!/bin/sh\nprintf 'Created vorsel-guard-4b\\n'\n", true);
        Json expect = { { guard_id, { { "sha256", mirror.sha256() }, { "bytes", mirror.size() } } } };
        harness = HarnessProcess::start({ DOVOZ_HARNESS_PATH,
            { { "HOME", home.path().string() }, { "XDG_DATA_HOME", std::nullopt },
                { "DBUS_SESSION_BUS_ADDRESS", session_bus_address() },
                { "VORSEL_LLAMA_SERVER_PATH", std::string(DOVOZ_FAKE_LLAMA_SERVER) },
                { "VORSEL_AGENT_GGUF_PATH", agent_model.string() }, { "VORSEL_DOVOZ_4B_GGUF_PATH", std::nullopt },
                { "VORSEL_DOVOZ_PROJECT_DIR", project.string() },
                { "DOVOZ_TEST_EXPORTER_SCRIPTS_DIR", (workspace.path() / "scripts").string() },
                { "DOVOZ_TEST_DOWNLOAD_EXPECT", expect.dump() } } });
        auto current = harness->invoke("get_settings");
        ASSERT_TRUE(current.ok) << current.error;
        Json settings = current.value;
        settings["ollama_endpoint"] = ollama.base_url();
        settings["local_only_privacy_mode"] = false;
        settings["inspect_responses"] = false;
        // The guard answers from the fake Ollama throughout, also once the
        // download has put a guard model file in place.
        settings["inference_backend"] = "ollama_optional";
        auto saved = harness->invoke("save_settings", Json { { "settings", settings } });
        ASSERT_TRUE(saved.ok) << saved.error;
    }

    std::vector<SendingCommand> sending_commands() const
    {
        return {
            { "pull_ollama_model", { { "model", "llama3.2:1b" }, { "userConsented", true } }, done },
            { "import_vorsel_dovoz_model", { { "userConsented", true } }, done },
            { "run_chat_pipeline",
                { { "prompt", "What is the capital of France?" }, { "providerId", "ollama" },
                    { "providerModel", "test-model" }, { "approvalChallengeId", nullptr } },
                done },
            { "start_model_download", { { "modelId", guard_id }, { "customUrl", mirror.url() } },
                [](Json const& payload) { return payload["status"] == "completed"; } },
            { "run_protected_agent_chat",
                { { "requestId", "req-1" },
                    { "history", Json::array({ Json { { "role", "user" }, { "content", "Hi there" } } }) },
                    { "providerId", "built_in" }, { "providerModel", std::string(catalogue::agent_model_id) },
                    { "includeTools", false }, { "approvalChallengeId", nullptr } },
                done },
        };
    }

    struct Observed {
        HarnessProcess::Reply reply;
        std::vector<Json> envelopes;
        bool ended { false };
    };

    // A subscription of its own per call, so that what one call sent is
    // never counted for another.
    Observed run(SendingCommand const& command)
    {
        auto events = harness->subscribe();
        Observed observed { harness->invoke(command.name, command.args), {} };
        if (!observed.reply.ok)
            return observed;
        auto const deadline = std::chrono::steady_clock::now() + 30s;
        while (!observed.ended) {
            auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms)
                break;
            auto envelope = events->next(left);
            if (!envelope)
                break;
            observed.ended = command.is_last((*envelope)["payload"]);
            observed.envelopes.push_back(std::move(*envelope));
        }
        return observed;
    }

    FakeOllama ollama;
    FakeMirror mirror { 256 * 1024 };
    TempDir home;
    TempDir workspace;
    std::filesystem::path project { workspace.path() / "guard project" };
    std::filesystem::path agent_model { home.path() / "agent.gguf" };
    std::unique_ptr<HarnessProcess> harness;
};

} // namespace

TEST_F(CommandEvents, every_sending_command_sends_exactly_its_declared_events_with_their_record_keys)
{
    auto const contract = written_contract(home.path() / "command-contract.json");
    auto const runnable = sending_commands();
    std::set<std::string> checked;
    for (auto const& entry : contract["commands"]) {
        auto const name = entry["name"].get<std::string>();
        auto const declared = texts(entry["sends"]);
        if (declared.empty())
            continue;
        auto command = std::ranges::find(runnable, name, &SendingCommand::name);
        if (command == runnable.end()) {
            ADD_FAILURE() << "The command " << name << " sends " << entry["sends"].dump()
                          << ", but this test has no way to run it; add it to sending_commands().";
            continue;
        }
        checked.insert(name);
        SCOPED_TRACE(name);

        auto observed = run(*command);
        if (!observed.reply.ok) {
            ADD_FAILURE() << name << " failed: " << observed.reply.error;
            continue;
        }
        EXPECT_TRUE(observed.ended) << name << " answered, but its last event did not arrive";
        std::set<std::string> received;
        for (auto const& envelope : observed.envelopes) {
            auto const event = envelope["event"].get<std::string>();
            received.insert(event);
            auto keys = payload_keys(contract, event);
            if (auto const* why = std::get_if<std::string>(&keys)) {
                ADD_FAILURE() << *why;
                continue;
            }
            EXPECT_EQ(keys_of(envelope["payload"]), std::get<std::set<std::string>>(keys))
                << event << " payload " << envelope["payload"].dump();
        }
        EXPECT_EQ(received, declared) << "the events " << name << " sent differ from those its row declares";
    }
    // A row left here for a command that no longer sends would check nothing.
    for (auto const& command : runnable)
        EXPECT_TRUE(checked.contains(command.name))
            << "sending_commands() runs " << command.name << ", which the contract lists as sending no event";
}
