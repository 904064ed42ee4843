// The activity log's cost as it grows: one append (which rewrites the whole
// file and syncs it) and one chain check (which rehashes every entry), at
// 100, 1,000 and 10,000 entries.

#include "platform/crypto.h"
#include "store/local_store.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

using namespace dovoz;

namespace {

std::int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A data directory whose activity_logs.json holds a valid chain of count
// entries shaped like the pipeline's.
class LogFixture {
public:
    explicit LogFixture(std::size_t count)
    {
        auto pattern = (std::filesystem::temp_directory_path() / "dovoz-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_root = pattern;

        auto array = OrderedJson::array();
        std::string previous(kActivityGenesisHash);
        auto now = now_ms();
        for (std::size_t i = 0; i < count; ++i) {
            SecurityActivityEntry entry;
            entry.id = uuid_v4();
            entry.seq = i + 1;
            entry.timestamp_ms = now - static_cast<std::int64_t>(count - i) * 1000;
            entry.stage = "ingress";
            entry.security_model = "vorsel-guard-4b";
            entry.is_default_dovoz = true;
            entry.external_provider = "built_in";
            entry.external_model = "vorsel-guard-agent-1.7b";
            entry.recommendation = "ALLOW";
            entry.final_action = i % 7 == 0 ? "REDACT" : "ALLOW";
            entry.categories = { "benign" };
            if (i % 7 == 0)
                entry.detected_pii_categories = { "email", "phone" };
            entry.latency_ms = 180 + i % 50;
            entry.prompt_sha256 = sha256_hex("prompt " + std::to_string(i));
            entry.summary_preview = "[Content hidden by privacy default | 120 chars | 0 PII flags]";
            entry.prev_hash = previous;
            entry.entry_hash = compute_entry_hash(entry);
            previous = entry.entry_hash;
            array.push_back(to_json(entry));
        }
        m_text = to_pretty_json(array);
        reset();
    }

    ~LogFixture()
    {
        m_store.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    // Back to exactly count entries.
    void reset()
    {
        m_store.reset();
        std::ofstream(m_root / "activity_logs.json", std::ios::binary | std::ios::trunc) << m_text;
        auto opened = LocalStore::open(m_root);
        if (opened.is_error())
            throw std::runtime_error(opened.error_text());
        m_store = opened.release_value();
    }

    LocalStore& store() { return *m_store; }
    std::size_t file_bytes() const { return m_text.size(); }

private:
    std::filesystem::path m_root;
    std::string m_text;
    std::shared_ptr<LocalStore> m_store;
};

void BM_AppendActivity(benchmark::State& state)
{
    auto count = static_cast<std::size_t>(state.range(0));
    LogFixture fixture(count);
    // The first write after opening serialises every loaded entry once; keep
    // that out of the measurement.
    (void)fixture.store().append_activity("ingress", "vorsel-guard-4b", std::string("built_in"), std::nullopt,
        "ALLOW", "ALLOW", false, { "benign" }, {}, 200, "warm up", "warm up");
    std::size_t appended = 1;
    for (auto _ : state) {
        auto entry = fixture.store().append_activity("ingress", "vorsel-guard-4b", std::string("built_in"),
            std::string("vorsel-guard-agent-1.7b"), "ALLOW", "ALLOW", false, { "benign" }, {}, 200,
            "What is the weather like in Pune today?", "What is the weather like in Pune today?");
        benchmark::DoNotOptimize(entry);
        // Keep the log within a tenth of its nominal size.
        if (++appended > count / 10 + 1) {
            state.PauseTiming();
            fixture.reset();
            (void)fixture.store().append_activity("ingress", "vorsel-guard-4b", std::nullopt, std::nullopt, "ALLOW",
                "ALLOW", false, {}, {}, 1, "warm up", "warm up");
            appended = 1;
            state.ResumeTiming();
        }
    }
    state.SetComplexityN(state.range(0));
    state.counters["file_bytes"] = static_cast<double>(fixture.file_bytes());
}

void BM_VerifyLogChain(benchmark::State& state)
{
    LogFixture fixture(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        bool valid = fixture.store().verify_log_chain();
        if (!valid)
            state.SkipWithError("chain did not verify");
        benchmark::DoNotOptimize(valid);
    }
    state.SetComplexityN(state.range(0));
}

} // namespace

BENCHMARK(BM_AppendActivity)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_VerifyLogChain)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();
