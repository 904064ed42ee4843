// What the interface waits for on its most frequent calls, through the
// dispatcher as the bridge runs them: reading and saving the settings, and
// listing 500 saved conversations of 6 messages each.

#include "app/commands.h"
#include "store/local_store.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

using namespace dovoz;

namespace {

class CommandFixture {
public:
    explicit CommandFixture(std::size_t conversations)
    {
        auto pattern = (std::filesystem::temp_directory_path() / "dovoz-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_root = pattern;
        if (conversations > 0) {
            std::ofstream out(m_root / "conversations.json", std::ios::binary);
            out << conversations_text(conversations);
        }
        auto store = LocalStore::open(m_root);
        if (store.is_error())
            throw std::runtime_error(store.error_text());
        m_state = std::make_shared<AppState>();
        m_state->store = store.release_value();
    }
    ~CommandFixture() { std::filesystem::remove_all(m_root); }

    Json run(std::string_view command, Json args = Json::object())
    {
        auto const* spec = find_command(command);
        auto answer = Dispatcher::run(*spec, m_state, m_events, m_runtime, std::move(args));
        if (!answer.ok)
            throw std::runtime_error(answer.error);
        return to_generic(answer.value);
    }

private:
    static std::string conversations_text(std::size_t count)
    {
        auto list = Json::array();
        for (std::size_t i = 0; i < count; ++i) {
            auto messages = Json::array();
            for (int m = 0; m < 6; ++m) {
                messages.push_back(Json { { "id", "m" + std::to_string(m) }, { "role", m % 2 ? "assistant" : "user" },
                    { "content", std::string(400, 'a' + static_cast<char>(m)) }, { "timestamp_ms", 1700000000000 + m },
                    { "model", "vorsel-guard-agent-1.7b" }, { "provider", "built_in" }, { "final_action", "ALLOW" },
                    { "dovoz_model", nullptr }, { "latency_ms", 120 }, { "withheld", false },
                    { "proposals", Json::array() }, { "inspection_summary", nullptr } });
            }
            list.push_back(Json { { "id", "conversation-" + std::to_string(i) }, { "title", "A saved chat" },
                { "created_at_ms", 1700000000000 }, { "updated_at_ms", 1700000000000 + static_cast<std::int64_t>(i) },
                { "messages", std::move(messages) } });
        }
        return list.dump();
    }

    std::filesystem::path m_root;
    std::shared_ptr<AppState> m_state;
    NullEventSink m_events;
    Runtime m_runtime;
};

void BM_get_settings(benchmark::State& state)
{
    CommandFixture fixture(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture.run("get_settings"));
}
BENCHMARK(BM_get_settings);

void BM_save_settings(benchmark::State& state)
{
    CommandFixture fixture(0);
    auto settings = fixture.run("get_settings");
    bool light = false;
    for (auto _ : state) {
        settings["theme"] = (light = !light) ? "light" : "dark";
        benchmark::DoNotOptimize(fixture.run("save_settings", Json { { "settings", settings } }));
    }
}
BENCHMARK(BM_save_settings);

void BM_list_conversations_500(benchmark::State& state)
{
    CommandFixture fixture(500);
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture.run("list_conversations"));
}
BENCHMARK(BM_list_conversations_500)->Unit(benchmark::kMillisecond);

} // namespace
