// The package's binaries as a user's machine gets them: hardened as Debian
// builds its own packages, naming no folder of the build machine, looking
// for the guard exporter only among the installed resources, and the bundled
// llama.cpp server running on older and newer x86-64 processors with the CPU
// backend variant each allows.

#include "ollama/ollama_install.h"
#include "package/package_files.h"
#include "platform/bundle_resources.h"
#include "platform/events.h"
#include "platform/runtime.h"
#include "support/real_llama_server.h"
#include "support/required_peers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sys/stat.h>

using namespace dovoz;
using namespace dovoz::testing;
namespace fs = std::filesystem;

namespace {

// Set at compile time and empty when the package ships no server, so each test that needs the
// server, its libraries or its build folders checks for empty before it uses the path.
std::string const bundled_server = DOVOZ_BUNDLED_LLAMA_SERVER;

// A file shorter than four bytes fails the gcount test, so empty and tiny files count as not ELF.
bool is_elf(fs::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    char magic[4] {};
    file.read(magic, 4);
    // The literal is split in two because E is a hex digit: written in one piece, the escape would
    // run on as \x7fE instead of ending at the byte 0x7f.
    return file.gcount() == 4 && std::string(magic, 4) == "\x7f" "ELF";
}

// is_regular_file follows symbolic links, so links are ruled out separately; otherwise a library
// and the link to it would both be listed. Sorting gives a steady order, since directory iteration
// promises none.
std::vector<fs::path> regular_files_under(fs::path const& root)
{
    std::vector<fs::path> files;
    for (auto const& item : fs::recursive_directory_iterator(root))
        if (item.is_regular_file() && !item.is_symlink())
            files.push_back(item.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Names in an ELF's dynamic symbol table, without their versions.
std::set<std::string> dynamic_symbols(fs::path const& path, char const* which)
{
    std::set<std::string> names;
    for (auto const& line : lines_of(run("nm", { "-D", which, path.string() }).stdout_text)) {
        auto name = line.substr(line.find_last_of(' ') + 1);
        names.insert(name.substr(0, name.find('@')));
    }
    return names;
}

// The functions glibc has a checked (__NAME_chk) form of, as Debian's
// hardening check counts them.
std::set<std::string> const& fortifiable_functions()
{
    // Built on the first call and kept for the rest of the run, so gcc and nm are run for this
    // list once and not for each symbol looked up.
    static std::set<std::string> const functions = [] {
        auto libc = run("gcc", { "-print-file-name=libc.so.6" }).stdout_text;
        // gcc ends the path with a newline, which would otherwise become part of the file name
        // handed to nm.
        libc.erase(libc.find_last_not_of('\n') + 1);
        std::set<std::string> names;
        // The six characters taken off are the leading "__" and the trailing "_chk":
        // "__memcpy_chk" has 12, so substr(2, 6) gives "memcpy", the plain name an unfortified
        // caller imports.
        for (auto const& name : dynamic_symbols(libc, "--defined-only"))
            if (name.starts_with("__") && name.ends_with("_chk"))
                names.insert(name.substr(2, name.size() - 6));
        return names;
    }();
    return functions;
}

// Every field starts false, so a property that the tools' output does not show counts as missing.
struct ElfHardening {
    bool relro {}, bind_now {}, pie {}, stack_protector {}, fortified {};
};

ElfHardening hardening_of(fs::path const& path)
{
    ElfHardening seen;
    // The W option keeps each entry on one line however long it is. RELRO is a program header,
    // while immediate binding and PIE are read from the dynamic section.
    auto headers = run("readelf", { "-lW", path.string() }).stdout_text;
    auto dynamic = run("readelf", { "-dW", path.string() }).stdout_text;
    seen.relro = headers.find("GNU_RELRO") != std::string::npos;
    // Linkers record immediate binding in more than one way: as a BIND_NOW entry or flag, or as
    // NOW among the FLAGS_1 values. Either is enough.
    seen.bind_now = dynamic.find("BIND_NOW") != std::string::npos
        || (dynamic.find("(FLAGS_1)") != std::string::npos && dynamic.find(" NOW") != std::string::npos);
    // The linker sets this flag on position-independent executables and not on ordinary shared
    // libraries, so the caller asks for it only where the file is a program.
    seen.pie = dynamic.find("PIE") != std::string::npos;
    auto imported = dynamic_symbols(path, "--undefined-only");
    seen.stack_protector = imported.contains("__stack_chk_fail");
    // Fortified when it calls a checked form, or calls nothing that has one.
    bool checked = false, unchecked = false;
    for (auto const& name : imported) {
        checked = checked || (name.starts_with("__") && name.ends_with("_chk") && name != "__stack_chk_fail");
        unchecked = unchecked || fortifiable_functions().contains(name);
    }
    // A binary importing both __memcpy_chk and memcpy passes, since the compiler leaves a plain
    // call where it can't tell the buffer's size. One importing only memcpy fails, and one
    // importing neither passes.
    seen.fortified = checked || !unchecked;
    return seen;
}

// The CPU backend variant whose library the process has mapped.
std::set<std::string> cpu_variants_mapped_by(int pid)
{
    // A library is mapped in several segments, each with its own line in maps; the set folds them
    // into one name. It stays empty if the process has gone, so call this while the server runs.
    std::set<std::string> variants;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        auto at = line.find("libggml-cpu-");
        // 12 is the length of "libggml-cpu-". For "libggml-cpu-haswell.so" with at 0, ".so" is
        // found at 19, and 19 - 0 - 12 = 7 characters give "haswell".
        if (at != std::string::npos)
            variants.insert(line.substr(at + 12, line.find(".so", at) - at - 12));
    }
    return variants;
}

// ggml's x86-64 variants with the /proc/cpuinfo flags each needs. Its score
// adds one bit per feature, each worth more than all before it, so the
// variant chosen is the supported one with the highest score.
struct Feature {
    int score;
    // All of these must be present for the feature to count; avx512, for one, needs five.
    std::vector<std::string> flags;
};
std::map<std::string, Feature> const features = {
    { "fma", { 1, { "fma" } } },
    { "f16c", { 2, { "f16c" } } },
    { "sse42", { 4, { "sse4_2" } } },
    { "bmi2", { 8, { "bmi2" } } },
    { "avx", { 16, { "avx" } } },
    { "avx2", { 32, { "avx2" } } },
    { "avx_vnni", { 64, { "avx_vnni" } } },
    { "avx512", { 128, { "avx512f", "avx512cd", "avx512vl", "avx512dq", "avx512bw" } } },
    { "avx512_vbmi", { 256, { "avx512vbmi" } } },
    { "avx512_bf16", { 512, { "avx512_bf16" } } },
    { "avx512_vnni", { 1024, { "avx512_vnni" } } },
    { "amx_int8", { 2048, { "amx_int8" } } },
};
std::vector<std::string> const haswell_features = { "sse42", "avx", "f16c", "fma", "avx2", "bmi2" };
// Takes base by value, so the shared list passed in stays as it was and can be extended again for
// another variant.
std::vector<std::string> with(std::vector<std::string> base, std::vector<std::string> const& more)
{
    base.insert(base.end(), more.begin(), more.end());
    return base;
}
// Objects at namespace scope are built in the order they are defined within a file, so
// haswell_features must stay above this line, and both lists above the table that copies them.
std::vector<std::string> const skylakex_features = with(haswell_features, { "avx512" });
// The keys are the part of the library's file name after "libggml-cpu-", which lets them be
// compared directly with what cpu_variants_mapped_by returns. Each feature listed must be a key of
// the table above, or at() throws.
std::map<std::string, std::vector<std::string>> const variants = {
    { "x64", {} },
    { "sse42", { "sse42" } },
    { "sandybridge", { "sse42", "avx" } },
    { "ivybridge", { "sse42", "avx", "f16c" } },
    { "piledriver", { "sse42", "avx", "f16c", "fma" } },
    { "haswell", haswell_features },
    { "skylakex", skylakex_features },
    { "cannonlake", with(skylakex_features, { "avx512_vbmi" }) },
    { "cascadelake", with(skylakex_features, { "avx512_vnni" }) },
    { "icelake", with(skylakex_features, { "avx512_vbmi", "avx512_vnni" }) },
    { "cooperlake", with(skylakex_features, { "avx512_vnni", "avx512_bf16" }) },
    { "zen4", with(skylakex_features, { "avx512_vbmi", "avx512_vnni", "avx512_bf16" }) },
    { "alderlake", with(haswell_features, { "avx_vnni" }) },
    { "sapphirerapids", with(skylakex_features, { "avx512_vbmi", "avx512_vnni", "avx512_bf16", "amx_int8" }) },
};

// With the flags of a Haswell processor, x64 scores 1, sse42 5, sandybridge 21, ivybridge 23,
// piledriver 24 and haswell 1 + 63 = 64, so haswell wins. x64 needs nothing and scores 1 even for
// an empty set, so the result is never empty.
std::string best_variant_for(std::set<std::string> const& cpu_flags)
{
    std::string best;
    int best_score = 0;
    for (auto const& [variant, needed] : variants) {
        int score = 1;
        for (auto const& feature : needed) {
            auto const& [worth, flags] = features.at(feature);
            for (auto const& flag : flags)
                if (!cpu_flags.contains(flag))
                    score = 0;
            // A missing flag sets the score to 0, and this test keeps it there: without it, a
            // later supported feature would add its worth and bring an unsupported variant back.
            if (score)
                score += worth;
        }
        if (score > best_score) {
            best_score = score;
            best = variant;
        }
    }
    return best;
}

std::set<std::string> this_processors_flags()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        // The list is repeated for each logical processor; the first one is used. Without such a
        // line the set is empty and best_variant_for answers x64.
        if (line.starts_with("flags")) {
            std::istringstream words(line.substr(line.find(':') + 1));
            return { std::istream_iterator<std::string>(words), std::istream_iterator<std::string>() };
        }
    }
    return {};
}

// Searches in PATH order, as a shell does, and returns the first executable match. An unset PATH
// is read as an empty one, and empty entries are skipped.
std::optional<fs::path> on_path(std::string const& name)
{
    char const* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && ::access((fs::path(folder) / name).c_str(), X_OK) == 0)
            return fs::path(folder) / name;
    return std::nullopt;
}

// The unpacked package's server serving the tiny model, run directly or
// through an emulator named by the wrapper's first line.
struct UnpackedServer {
    // Members are destroyed in reverse order, so the process goes first and the folder holding its
    // program, model and log goes last. Keep scratch above process.
    TempDir scratch;
    fs::path root;
    std::unique_ptr<LlamaServerProcess> process;
};

// Returns null after recording a test failure, so callers must check before using the result. The
// cpu argument matters only with an emulator.
std::unique_ptr<UnpackedServer> start_unpacked_server(std::optional<fs::path> const& emulator, std::string const& cpu)
{
    auto server = std::make_unique<UnpackedServer>();
    server->root = unpack(server->scratch);
    auto binary = server->root / "usr/lib/vorsel-guard-desktop/bin/llama-server";
    auto model = server->scratch.path() / "tiny.gguf";
    write_tiny_model(model, 512);
    auto program = binary.string();
    if (emulator) {
        // The script lets the emulator and its options pass as one program path, with "$@" handing
        // on the server's own arguments. exec keeps the process id, so the id the test reads maps
        // from is the emulator's, where the guest's libraries are mapped. The temporary stream
        // closes at the end of its statement, before the script is run.
        program = (server->scratch.path() / "emulated-llama-server").string();
        std::ofstream(program) << "#!/bin/sh\nexec '" << emulator->string() << "' -cpu " << cpu << " '"
                               << binary.string() << "' \"$@\"\n";
        ::chmod(program.c_str(), 0700);
    }
    // "-ngl 0" offloads no layers to a GPU, so the CPU backend under test does the work.
    auto started = LlamaServerProcess::start(program, model, { "-ngl", "0", "-c", "512", "-t", "2", "--parallel", "1" },
        server->scratch.path() / "server.log");
    if (started.is_error()) {
        // ASSERT macros return without a value and can't be used in a function that returns one,
        // so the failure is recorded here and null tells the caller.
        ADD_FAILURE() << started.error_text();
        return nullptr;
    }
    server->process = started.release_value();
    return server;
}

// A streamed completion of n tokens: its token events, and whether the last
// event closed the stream.
void expect_streamed_completion(LlamaServerProcess const& server, int tokens)
{
    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(120);
    auto answer = client.Post("/completion",
        R"({"prompt":"Hello","n_predict":)" + std::to_string(tokens) + R"(,"stream":true,"seed":1})",
        "application/json");
    // A failed ASSERT leaves only this function; the calling test carries on with its own checks.
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    ASSERT_EQ(answer->status, 200) << answer->body;
    EXPECT_EQ(answer->get_header_value("Content-Type").rfind("text/event-stream", 0), 0u);
    int token_events = 0;
    std::string last;
    // The whole stream has been collected in the body by now. For 8 tokens it should hold 8 data
    // lines with stop false and then one with stop true; the blank lines between events are
    // skipped.
    for (auto const& line : lines_of(answer->body)) {
        if (!line.starts_with("data: "))
            continue;
        last = line;
        if (line.find("\"stop\":false") != std::string::npos)
            ++token_events;
    }
    EXPECT_EQ(token_events, tokens) << answer->body;
    EXPECT_NE(last.find("\"stop\":true"), std::string::npos) << answer->body;
}

} // namespace

TEST(PackageHardening, every_binary_is_hardened_as_a_debian_package)
{
    if (!DOVOZ_HARDENED_BUILD)
        DOVOZ_MISSING_PEER("this build is not optimised (Release, RelWithDebInfo, or None with an -O level; no sanitizers), "
                           "so it carries no hardening");
    TempDir scratch;
    auto root = unpack(scratch);
    std::vector<fs::path> binaries;
    for (auto const& file : regular_files_under(root))
        if (is_elf(file))
            binaries.push_back(file);
    // Without this check, an unpacked tree in which no binary was recognised would pass, because
    // the loop below would find no faults.
    ASSERT_NE(std::find(binaries.begin(), binaries.end(), root / "usr/bin/vorsel-dovoz"), binaries.end());
    if (!bundled_server.empty()) {
        auto bin = root / "usr/lib/vorsel-guard-desktop/bin";
        for (auto name : { "llama-server", "libllama.so.0", "libggml-base.so.0", "libggml-cpu-x64.so",
                 "libggml-cpu-sse42.so", "libggml-cpu-haswell.so" })
            EXPECT_NE(std::find(binaries.begin(), binaries.end(), bin / name), binaries.end()) << name;
    }

    // A binary with no call to fortify is let through only where the
    // package's lintian overrides say why.
    std::set<std::string> nothing_to_fortify;
    std::ifstream overrides(root / "usr/share/lintian/overrides/vorsel-guard-desktop");
    // The prefix up to and including "[" is 32 characters, and 33 counts the closing "]" as well.
    // The path kept has no leading slash, matching the relative names below. If the package has no
    // overrides file, the set stays empty and nothing is excused.
    for (std::string line; std::getline(overrides, line);)
        if (line.starts_with("hardening-no-fortify-functions [") && line.ends_with("]"))
            nothing_to_fortify.insert(line.substr(32, line.size() - 33));

    // Faults are gathered over all binaries and compared once at the end, so a single run lists
    // every one.
    std::vector<std::string> faults;
    std::cout << "RELRO BIND_NOW PIE stack-protector fortified  file\n";
    for (auto const& binary : binaries) {
        auto seen = hardening_of(binary);
        auto name = binary.lexically_relative(root).string();
        // Looks for ".so" anywhere in the name, since versioned libraries such as libllama.so.0 do
        // not end with it.
        bool executable = binary.filename().string().find(".so") == std::string::npos;
        std::cout << seen.relro << "     " << seen.bind_now << "        " << seen.pie << "   " << seen.stack_protector
                  << "               " << seen.fortified << "          /" << name << "\n";
        if (!seen.relro)
            faults.push_back(name + ": no GNU_RELRO");
        if (!seen.bind_now)
            faults.push_back(name + ": no BIND_NOW");
        if (executable && !seen.pie)
            faults.push_back(name + ": not PIE");
        if (!seen.stack_protector)
            faults.push_back(name + ": no stack protector");
        if (!seen.fortified && !nothing_to_fortify.contains(name))
            faults.push_back(name + ": unfortified calls only");
    }
    EXPECT_EQ(faults, std::vector<std::string> {});
}

TEST(PackageHardening, lintian_shows_no_hardening_tag)
{
    if (!DOVOZ_HARDENED_BUILD)
        DOVOZ_MISSING_PEER("this build is not optimised, so it carries no hardening");
    // The -I option adds info-level tags, which lintian leaves out by default.
    auto checked = run("lintian", { "-I", built_package().string() });
    // Checked before the output is read: if lintian itself failed, its empty output would look
    // like a package without hardening tags.
    ASSERT_TRUE(checked.status.code() == 0 || checked.status.code() == 2) << checked.stderr_text;
    std::vector<std::string> hardening;
    for (auto const& line : lines_of(checked.stdout_text))
        if (line.find("hardening-") != std::string::npos)
            hardening.push_back(line);
    EXPECT_EQ(hardening, std::vector<std::string> {});
    std::cout << "lintian -I:\n" << checked.stdout_text;
}

TEST(PackagePaths, no_installed_file_names_a_folder_of_the_build_machine)
{
    TempDir scratch;
    auto root = unpack(scratch);
    std::vector<std::string> folders = { DOVOZ_SOURCE_DIR, DOVOZ_BINARY_DIR };
    if (!bundled_server.empty()) {
        // The server's cache folder, which holds its source (.src) and build
        // (.build) folders while scripts/build_llama_server.sh builds it.
        auto cache = fs::path(bundled_server).parent_path().parent_path();
        // For a server at /c/k/llama-server, cache is /c, and the folders searched for are /c/k,
        // /c/.src and /c/.build.
        folders.push_back(fs::path(bundled_server).parent_path().string());
        folders.push_back((cache / ".src").string());
        folders.push_back((cache / ".build").string());
    }
    std::vector<std::string> found;
    for (auto const& file : regular_files_under(root)) {
        std::ifstream in(file, std::ios::binary);
        // The extra parentheses around the first argument are needed; without them this would
        // declare a function instead of reading the file.
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (auto const& folder : folders)
            if (bytes.find(folder) != std::string::npos)
                found.push_back(file.lexically_relative(root).string() + " names " + folder);
    }
    EXPECT_EQ(found, std::vector<std::string> {});
}

TEST(PackagePaths, an_installed_copy_looks_for_the_exporter_only_among_its_resources)
{
    TempDir scratch;
    auto root = unpack(scratch);
    // This build's locations, with the resources of the unpacked executable.
    auto locations = default_guard_import_locations();
    auto resources = bundle_resource_dir_for(root / "usr/bin/vorsel-dovoz");
    // ASSERT rather than EXPECT, because resources is dereferenced below and must hold a value.
    ASSERT_EQ(resources, root / "usr/lib/vorsel-guard-desktop");
    locations.resource_dir = resources;
    // Points the project folder into the scratch directory, so the import calls below are given no
    // real project folder.
    locations.project_dir = scratch.path() / "guard";
    EXPECT_EQ(locations.source_scripts_dir, std::nullopt);
    auto candidates = exporter_script_candidates(locations);
    EXPECT_EQ(candidates,
        (std::vector<fs::path> { *resources / "export_vorsel_dovoz_ollama.py",
            *resources / "_up_/scripts/export_vorsel_dovoz_ollama.py" }));

    Runtime runtime;
    RecordingEventSink events;
    // Must run before the script is written below; the change from this error to the next shows
    // that the file was found in the first candidate place.
    EXPECT_EQ(import_vorsel_dovoz_model(runtime, events, "http://127.0.0.1:11434", true, locations).error_text(),
        "export_vorsel_dovoz_ollama.py not found in Vorsel Doror package");
    // Put among the resources, it is found: the next step wants its Python.
    std::ofstream(candidates[0]) << "";
    EXPECT_EQ(import_vorsel_dovoz_model(runtime, events, "http://127.0.0.1:11434", true, locations)
                  .error_text()
                  .rfind("Local Python MLX environment not found", 0),
        0u);
}

TEST(BundledServer, answers_on_older_and_newer_processors_with_the_cpu_variant_each_allows)
{
    if (bundled_server.empty())
        DOVOZ_MISSING_PEER("the package was built without a llama.cpp server (DOVOZ_BUNDLED_LLAMA_SERVER is empty)");
    auto emulator = on_path("qemu-x86_64");
    if (!emulator)
        DOVOZ_MISSING_PEER("qemu-x86_64 (Debian package qemu-user) is not installed");
    struct Case {
        char const* cpu;
        char const* variant;
    };
    // Nehalem has SSE4.2 but no AVX; Haswell adds AVX2, FMA, F16C and BMI2.
    for (auto const& [cpu, variant] : { Case { "Nehalem", "sse42" }, Case { "Haswell", "haswell" } }) {
        // Adds the processor's name to any failure reported inside this round of the loop,
        // including those from the helper functions.
        SCOPED_TRACE(cpu);
        auto server = start_unpacked_server(emulator, cpu);
        if (!server)
            continue;
        expect_streamed_completion(*server->process, 8);
        // Comparing the whole set also catches a second variant left mapped beside the expected
        // one. It is read while server is still alive.
        EXPECT_EQ(cpu_variants_mapped_by(server->process->pid()), std::set<std::string> { variant });
    }
}

TEST(BundledServer, loads_the_best_cpu_variant_this_processor_allows)
{
    if (bundled_server.empty())
        DOVOZ_MISSING_PEER("the package was built without a llama.cpp server (DOVOZ_BUNDLED_LLAMA_SERVER is empty)");
    // Worked out from /proc/cpuinfo and the tables above, independently of the server, so the last
    // comparison sets two separate answers against each other.
    auto expected = best_variant_for(this_processors_flags());
    auto server = start_unpacked_server(std::nullopt, "");
    ASSERT_TRUE(server);
    // Tells a package that lacks the expected variant apart from a server that picked another one.
    ASSERT_TRUE(fs::exists(server->root / ("usr/lib/vorsel-guard-desktop/bin/libggml-cpu-" + expected + ".so")))
        << expected;
    expect_streamed_completion(*server->process, 8);
    EXPECT_EQ(cpu_variants_mapped_by(server->process->pid()), std::set<std::string> { expected });
    std::cout << "this processor's variant: " << expected << "\n";
}
