// Throughput of the personal-data scanner on one core: realistic mixed text
// at three sizes (the cost must grow linearly), prose without findings,
// multilingual text that needs the normalised copy, and inputs built to make
// a backtracking engine work hard. Every run must finish with a result; a
// scan that stops at an engine limit is reported as an error.

#include "pii/scanner.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>

namespace {

constexpr std::size_t kib = 1024;
constexpr std::size_t mib = 1024 * kib;

std::string corpus_dir()
{
    if (auto const* dir = std::getenv("DOVOZ_BENCH_CORPUS_DIR"))
        return dir;
    return DOVOZ_BENCH_CORPUS_DIR;
}

std::string const& corpus_file(std::string const& name)
{
    static std::map<std::string, std::string> files;
    auto it = files.find(name);
    if (it != files.end())
        return it->second;
    std::ifstream in(corpus_dir() + "/" + name, std::ios::binary);
    if (!in)
        throw std::runtime_error("missing corpus file " + corpus_dir() + "/" + name + " (run gen_corpus.py)");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return files.emplace(name, std::move(text)).first->second;
}

// The corpus is ASCII, so any prefix is valid UTF-8.
std::string mixed_text(std::size_t bytes)
{
    auto const& corpus = corpus_file("corpus-10m.txt");
    return corpus.substr(0, std::min(bytes, corpus.size()));
}

// The mixed corpus with Devanagari and Cyrillic words between its own, some
// blanks as ideographic spaces and some digits fullwidth, so the scan works
// on a normalised copy with its offset map.
std::string multilingual_text(std::size_t bytes)
{
    auto const& corpus = corpus_file("corpus-10m.txt");
    std::string out;
    out.reserve(bytes + 64);
    std::size_t blanks = 0;
    std::size_t digits = 0;
    for (std::size_t i = 0; i < corpus.size() && out.size() < bytes; ++i) {
        char c = corpus[i];
        if (c == ' ') {
            ++blanks;
            if (blanks % 7 == 0)
                out += " नमस्ते ";
            else if (blanks % 11 == 0)
                out += " привет ";
            else if (blanks % 97 == 0)
                out += "\u3000";
            else
                out += ' ';
        } else if (c >= '0' && c <= '9' && ++digits % 50 == 0) {
            out += "\xef\xbc";
            out += static_cast<char>(0x90 + (c - '0'));
        } else {
            out += c;
        }
    }
    return out;
}

std::string repeated(std::string_view piece, std::size_t bytes)
{
    std::string out;
    out.reserve(bytes);
    while (out.size() + piece.size() <= bytes)
        out += piece;
    return out;
}

void run_scan(benchmark::State& state, std::string const& text)
{
    std::size_t findings = 0;
    for (auto _ : state) {
        auto spans = dovoz::scan_pii_and_secrets(text);
        if (spans.is_error()) {
            state.SkipWithError(spans.error_text().c_str());
            return;
        }
        findings = spans.value().size();
        benchmark::DoNotOptimize(spans);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    // Decimal megabytes per second, the unit the targets are given in.
    state.counters["bytes"] = benchmark::Counter(static_cast<double>(text.size()),
        benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::OneK::kIs1000);
    state.counters["findings"] = static_cast<double>(findings);
}

void scan_mixed(benchmark::State& state)
{
    run_scan(state, mixed_text(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(scan_mixed)->Arg(256 * kib)->Arg(mib)->Arg(4 * mib)->Unit(benchmark::kMillisecond);

void scan_prose(benchmark::State& state) { run_scan(state, corpus_file("prose-1m.txt")); }
BENCHMARK(scan_prose)->Unit(benchmark::kMillisecond);

void scan_multilingual(benchmark::State& state)
{
    run_scan(state, multilingual_text(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(scan_multilingual)->Arg(mib)->Unit(benchmark::kMillisecond);

struct Adversarial {
    char const* name;
    std::function<std::string(std::size_t)> make;
};

Adversarial const adversarial_inputs[] = {
    { "a_dot_runs_before_at", [](std::size_t n) { return repeated("a.", n - 8) + "@ybl.com"; } },
    { "a_dot_runs_before_lone_at", [](std::size_t n) { return repeated("a.", n - 1) + "@"; } },
    { "short_runs_between_at_signs", [](std::size_t n) { return repeated("a.a.a.a.@", n); } },
    { "jwt_openers", [](std::size_t n) { return repeated("eyJ-", n); } },
    { "jwt_openers_with_dots", [](std::size_t n) { return repeated("eyJabcdefgh.", n); } },
    { "begin_lines_without_end", [](std::size_t n) { return repeated("-----BEGIN RSA PRIVATE KEY-----\n", n); } },
    { "digits_with_blanks", [](std::size_t n) { return repeated("4 1 1 1 ", n); } },
    { "digits_with_hyphens", [](std::size_t n) { return repeated("4111-1111-", n); } },
    { "digit_run", [](std::size_t n) { return repeated("4111111111111111", n); } },
    { "key_prefixes", [](std::size_t n) { return repeated("sk-", n); } },
    { "key_prefix_long_body", [](std::size_t n) { return "sk-" + repeated("a", n - 5) + "\u00e9"; } },
    { "password_words", [](std::size_t n) { return repeated("password password=", n); } },
    { "capitals", [](std::size_t n) { return repeated("ABCDE", n); } },
};

void register_adversarial()
{
    for (auto const& input : adversarial_inputs) {
        for (std::size_t size : { 256 * kib, mib, 4 * mib }) {
            auto name = std::string("scan_adversarial/") + input.name + "/" + std::to_string(size / kib) + "KiB";
            benchmark::RegisterBenchmark(name.c_str(),
                [&input, size](benchmark::State& state) { run_scan(state, input.make(size)); })
                ->Unit(benchmark::kMillisecond);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    register_adversarial();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
