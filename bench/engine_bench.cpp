// compute_sha256 against the system's sha256sum on the same 1 GiB file; the
// first compute_sha256 call in a fresh process against `openssl dgst`, each
// timed as a whole process; and the time from ensure_llama_slot to a healthy
// server with the stand-in llama-server (which is ready at once, so what
// remains is our own cost).

#include "bench_dir.h"
#include "engine/engine_manager.h"
#include "engine/llama_slot.h"
#include "models/model_catalogue.h"
#include "platform/process.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdlib>
#include <fstream>
#include <random>

using namespace dovoz;

namespace {

using dovoz::bench::bench_dir;

std::filesystem::path gibibyte_file()
{
    static std::filesystem::path const path = [] {
        auto file = bench_dir() / "one-gib.bin";
        std::ofstream out(file, std::ios::binary);
        std::mt19937_64 random(42);
        std::vector<std::uint64_t> block(1 << 17); // 1 MiB
        for (int index = 0; index < 1024; ++index) {
            for (auto& word : block)
                word = random();
            out.write(reinterpret_cast<char const*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
        }
        return file;
    }();
    return path;
}

void BM_compute_sha256_1GiB(benchmark::State& state)
{
    auto file = gibibyte_file();
    (void)compute_sha256(file); // warm the page cache, as for sha256sum
    for (auto _ : state) {
        auto digest = compute_sha256(file);
        if (digest.is_error())
            state.SkipWithError(digest.error_text().c_str());
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * (std::int64_t { 1 } << 30));
}
BENCHMARK(BM_compute_sha256_1GiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// One whole process per iteration; the file is in the page cache for all.
void run_whole_process(benchmark::State& state, std::filesystem::path const& executable,
    std::vector<std::string> arguments)
{
    ProcessOptions options;
    options.executable = executable;
    options.arguments = std::move(arguments);
    options.environment = current_environment();
    (void)run_and_capture(options);
    for (auto _ : state) {
        auto output = run_and_capture(options);
        if (output.is_error() || !output.value().status.success())
            state.SkipWithError((executable.string() + " failed").c_str());
    }
    state.SetBytesProcessed(state.iterations() * (std::int64_t { 1 } << 30));
}

// As the application calls it: the first call in a fresh process, where the
// read buffer is new.
void BM_compute_sha256_1GiB_fresh_process(benchmark::State& state)
{
    run_whole_process(state, DOVOZ_SHA256_ONCE, { gibibyte_file().string() });
}
BENCHMARK(BM_compute_sha256_1GiB_fresh_process)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_sha256sum_1GiB(benchmark::State& state) { run_whole_process(state, "sha256sum", { gibibyte_file().string() }); }
BENCHMARK(BM_sha256sum_1GiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_openssl_dgst_1GiB(benchmark::State& state)
{
    run_whole_process(state, "openssl", { "dgst", "-sha256", gibibyte_file().string() });
}
BENCHMARK(BM_openssl_dgst_1GiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_ensure_llama_slot_to_healthy(benchmark::State& state)
{
    std::filesystem::path server = DOVOZ_BINARY_DIR "/tests/fakes/fake-llama-server";
    if (!std::filesystem::exists(server)) {
        state.SkipWithError("fake-llama-server is not built");
        return;
    }
    ::setenv("HOME", bench_dir().c_str(), 1);
    auto model = bench_dir() / "fake.gguf";
    std::ofstream(model) << "mode=healthy\nload_ms=0\n";

    std::int64_t checks = 0;
    LoopbackGet get = [&checks](std::uint16_t port, std::string const& path,
                          std::chrono::milliseconds timeout) -> Result<int> {
        ++checks;
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(timeout);
        client.set_read_timeout(timeout);
        auto response = client.Get(path);
        if (!response)
            return Error(httplib::to_string(response.error()));
        return response->status;
    };
    EngineManager engine;
    LlamaSlotRequest request {
        .configured_server_path = server.string(),
        .slot_id = "agent",
        .model_name = "vorsel-guard-agent-1.7b",
        .model_path = model,
        .ctx_size = 4096,
        .prefer_metal = false,
        .project_dir = std::nullopt,
    };
    for (auto _ : state) {
        auto info = ensure_llama_slot(engine, get, request);
        if (info.is_error())
            state.SkipWithError(info.error_text().c_str());
        state.PauseTiming();
        (void)engine.unload_slot("agent"); // the next iteration starts afresh
        state.ResumeTiming();
    }
    state.counters["health_checks_per_start"] = benchmark::Counter(static_cast<double>(checks),
        benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ensure_llama_slot_to_healthy)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

} // namespace
