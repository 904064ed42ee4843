// A 1 GiB model download from the loopback mirror, streamed to disk and
// verified, against `curl -o` followed by `sha256sum` on the same file from
// the same mirror in the same run. The counters report the peak resident
// memory of this process, which must stay flat: the download never holds the
// file in memory.

#include "downloader/download_manager.h"
#include "bench_dir.h"
#include "fakes/fake_mirror.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "vault/secret_vault.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <sys/resource.h>

using namespace dovoz;

namespace {

constexpr std::uint64_t gibibyte = 1ull << 30;

class NoTokenVault final : public SecretVault {
public:
    Result<void> set_secret(std::string const&, std::string const&) override { return {}; }
    Result<std::optional<std::string>> get_secret(std::string const&) override { return std::optional<std::string> {}; }
    Result<void> delete_secret(std::string const&) override { return {}; }
    std::vector<CredentialStatus> list_configured(std::vector<std::string> const&) override { return {}; }
};

using dovoz::bench::bench_dir;

dovoz::testing::FakeMirror& mirror()
{
    static auto* const served = [] {
        auto* mirror = new dovoz::testing::FakeMirror(gibibyte, 42);
        (void)mirror->sha256();
        return mirror;
    }();
    return *served;
}

double peak_rss_mib()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Ours: stream into the partial file, hash it, move it into place.
double download_once()
{
    static auto client = HttpClient::create({ "VorselDovozDesktop/0.2.0-dev-preview", {} }).release_value();
    static DownloadManager downloads;
    static NoTokenVault vault;
    auto models = bench_dir() / "models";
    std::filesystem::remove(models / "model.gguf");
    auto started = std::chrono::steady_clock::now();
    auto result = download_model_into_dir(
        *client, downloads, vault, models, "bench-model", mirror().url(), "model.gguf", nullptr, mirror().sha256());
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (result.is_error()) {
        std::fprintf(stderr, "download failed: %s\n", result.error_text().c_str());
        std::abort();
    }
    return seconds;
}

// Theirs: curl writes the file, sha256sum reads it back.
double curl_and_sha256sum_once()
{
    auto file = bench_dir() / "curl-model.gguf";
    std::filesystem::remove(file);
    auto started = std::chrono::steady_clock::now();
    ProcessOptions curl;
    curl.executable = "curl";
    curl.arguments = { "-s", "-f", "-o", file.string(), mirror().url() };
    curl.environment = current_environment();
    auto fetched = run_and_capture(curl);
    ProcessOptions sum;
    sum.executable = "sha256sum";
    sum.arguments = { file.string() };
    sum.environment = current_environment();
    auto summed = run_and_capture(sum);
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (fetched.is_error() || !fetched.value().status.success() || summed.is_error()
        || summed.value().stdout_text.rfind(mirror().sha256(), 0) != 0) {
        std::fprintf(stderr, "curl or sha256sum failed\n");
        std::abort();
    }
    return seconds;
}

void BM_download_model_1GiB(benchmark::State& state)
{
    auto before = peak_rss_mib();
    for (auto _ : state)
        state.SetIterationTime(download_once());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * gibibyte));
    state.counters["peak_rss_MiB_before"] = before;
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_download_model_1GiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_curl_then_sha256sum_1GiB(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(curl_and_sha256sum_once());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * gibibyte));
}
BENCHMARK(BM_curl_then_sha256sum_1GiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Both, one after the other in each iteration, so both see the same machine
// state; the counter is ours divided by theirs.
void BM_download_vs_curl_sha256sum_ratio(benchmark::State& state)
{
    double ours = 0;
    double theirs = 0;
    for (auto _ : state) {
        ours += download_once();
        theirs += curl_and_sha256sum_once();
    }
    state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_download_vs_curl_sha256sum_ratio)->Unit(benchmark::kSecond)->Iterations(3);

} // namespace
