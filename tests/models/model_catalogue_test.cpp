/*
 * Runs the model catalogue against a throwaway home folder in which each test lays out just the
 * files, variables and settings it needs. These inputs decide the ordered candidate paths, the
 * candidates lead to a listing entry with a status for each model, and the same expectations feed
 * the checksum command. The listing can judge a file by its size alone or by hashing it, and
 * several tests compare the two modes. Files are tiny or sparse, so no real model is needed, and a
 * correct hash is reached only through an update whose digest the test works out itself.
 */
#include "models/model_catalogue.h"
#include "models/model_catalogue_ids.h"
#include "platform/crypto.h"
#include "support/record_round_trip.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

using namespace dovoz;

namespace {

// GoogleTest builds a new fixture object for each test, so files and variables set up by one test
// do not carry over into the next through these members.
class ModelCatalogueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The catalogue looks HOME up when it is called, so setting it here is enough to steer all
        // later lookups into the temporary folder.
        env.set("HOME", home.path().string());
        // A value left in the developer's shell would add a candidate or replace a URL, and the
        // exact lists and null checks below would then fail.
        for (char const* name : { "VORSEL_AGENT_GGUF_PATH", "VORSEL_DOVOZ_4B_GGUF_PATH", "VORSEL_AGENT_1_7B_URL",
                 "VORSEL_DOVOZ_4B_URL" })
            env.unset(name);
        // Only the path is built here. The folder itself appears when a test first writes into it,
        // so a test that writes nothing runs without a models folder.
        models = home.path() / ".vorsel-dovoz" / "models";
    }

    std::filesystem::path write(std::filesystem::path const& path, std::string const& content)
    {
        // An ofstream does not create missing parent folders; without this the write would fail
        // silently and the test would see no file.
        std::filesystem::create_directories(path.parent_path());
        // The stream is a temporary that closes at the end of the statement, so the content is
        // flushed before the caller hashes or lists the file. Binary mode keeps the bytes exactly
        // as given.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // A file of the given size that takes no room on disk.
    std::filesystem::path sized(std::filesystem::path const& path, std::uint64_t size)
    {
        // resize_file needs a file that already exists, so an empty one is made first and then
        // extended with zeros.
        write(path, "");
        std::filesystem::resize_file(path, size);
        return path;
    }

    CatalogueSettings settings() const
    {
        // The padding and the blank text are deliberate: the listing is expected to trim the first
        // URL and to turn the second into null.
        return { .agent_1_7b_download_url = " https://example.invalid/agent.gguf ",
            .dovoz_4b_download_url = "   ",
            .project_dir = std::nullopt };
    }

    dovoz::testing::ScopedEnv env;
    dovoz::testing::TempDir home;
    std::filesystem::path models;
};

} // namespace

TEST_F(ModelCatalogueTest, models_folder_follows_home)
{
    EXPECT_EQ(default_models_dir(), models);
    // With HOME gone the folder falls back to a path relative to the working directory, and the
    // change shows on the very next call, so the result is not cached.
    env.unset("HOME");
    EXPECT_EQ(default_models_dir(), std::filesystem::path("./.vorsel-dovoz/models"));
    EXPECT_EQ(partial_download_path("vorsel-guard-4b"),
        std::filesystem::path("./.vorsel-dovoz/models/downloads/vorsel-guard-4b.part"));
}

TEST_F(ModelCatalogueTest, candidates_come_in_order_and_blank_variables_add_nothing)
{
    // A value of spaces counts as unset, so the agent list below holds nothing but the entry in
    // the models folder.
    env.set("VORSEL_AGENT_GGUF_PATH", "   ");
    env.set("VORSEL_DOVOZ_4B_GGUF_PATH", " /opt/guard.gguf ");
    // None of these files exist, so the lists hold places to look and not files found. The
    // variable's value comes last and keeps its surrounding spaces: only the test for blankness
    // ignores them.
    EXPECT_EQ(discover_dovoz_4b_candidates(),
        (std::vector<std::filesystem::path> { models / "Vorsel-Doror-4B-Developer-Preview-Q8_0.gguf",
            models / "Vorsel-Doror-4B-Q8_0.gguf", models / "vorsel-guard-4b.gguf", " /opt/guard.gguf " }));
    EXPECT_EQ(discover_agent_1_7b_candidates(std::nullopt),
        (std::vector<std::filesystem::path> { models / "Vorsel-Doror-Agent-1.7B-Preview-Q4_K_M.gguf" }));

    env.set("VORSEL_AGENT_GGUF_PATH", "/opt/agent.gguf");
    std::filesystem::path project = "/srv/guard";
    // With every source present the order is models folder, then variable, then the two project
    // paths. Code that takes the first usable file depends on this order.
    EXPECT_EQ(discover_agent_1_7b_candidates(project),
        (std::vector<std::filesystem::path> { models / "Vorsel-Doror-Agent-1.7B-Preview-Q4_K_M.gguf",
            "/opt/agent.gguf",
            project
                / "output/release-audit/releases/Vorsel-Doror-Agent-1.7B-Preview-GGUF/"
                  "Vorsel-Doror-Agent-1.7B-Preview-Q4_K_M.gguf",
            project / "agent-1.7b/artifacts/version6/agent_artifacts/vorsel-guard-agent-1.7b-Q4_K_M.gguf" }));
}

TEST_F(ModelCatalogueTest, sha256_streams_the_file)
{
    auto small = write(home.path() / "abc.bin", "abc");
    // This is the well-known published digest of "abc". It ties the result to the standard, while
    // the checks below only compare the file hash with the in-memory hash.
    EXPECT_EQ(compute_sha256(small).value(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // The length is odd, so reading in blocks of any even size leaves a short last block that must
    // be hashed with its true length.
    std::string large(3 * 1048576 + 17, '\0');
    // The cast keeps the low eight bits: index 8 gives 255, and index 9 gives 286, stored as 30.
    // As 31 is odd, each run of 256 bytes holds every byte value once, zeros included.
    for (std::size_t index = 0; index < large.size(); ++index)
        large[index] = static_cast<char>(index * 31 + 7);
    EXPECT_EQ(compute_sha256(write(home.path() / "large.bin", large)).value(), sha256_hex(large));
    // An empty file is a success with the digest of no bytes, not an error.
    EXPECT_EQ(compute_sha256(write(home.path() / "empty.bin", "")).value(), sha256_hex(""));
}

TEST_F(ModelCatalogueTest, sha256_errors_quote_the_path)
{
    auto missing = home.path() / "we \"said\" no.gguf";
    // The message puts the path in quotes and escapes the quotes inside it with a backslash, so
    // the expected text is built by hand in that form.
    auto quoted = "\"" + home.path().string() + "/we \\\"said\\\" no.gguf\"";
    EXPECT_EQ(compute_sha256(missing).error_text(),
        "Failed opening " + quoted + " for SHA-256: No such file or directory");
    // On Linux a folder can be opened for reading and only the read fails, so this takes the read
    // error path instead of the open error path above.
    EXPECT_EQ(compute_sha256(home.path()).error_text(),
        "Read error hashing \"" + home.path().string() + "\": Is a directory");
}

TEST_F(ModelCatalogueTest, empty_machine_lists_both_models_as_not_installed)
{
    auto listing = list_model_artifacts(settings(), true);
    // The order is part of the contract: the tests below use index 0 for the agent model and index
    // 1 for the guard model.
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_EQ(listing[0].model_id, "vorsel-guard-agent-1.7b");
    EXPECT_EQ(listing[1].model_id, "vorsel-guard-4b");
    for (auto const& entry : listing) {
        EXPECT_EQ(entry.status, "not_installed");
        EXPECT_EQ(entry.partial_bytes, 0u);
        EXPECT_EQ(entry.local_path, std::nullopt);
        EXPECT_EQ(entry.verified_sha256, std::nullopt);
    }
    EXPECT_EQ(listing[0].configured_url, "https://example.invalid/agent.gguf");
    EXPECT_EQ(listing[1].configured_url, std::nullopt);

    auto json = to_json(listing[1]);
    // Comparing the whole text pins the order of the keys and shows that absent values are written
    // as null instead of being left out.
    EXPECT_EQ(to_compact_json(json),
        R"j({"model_id":"vorsel-guard-4b","display_name":"Vorsel Doror 4B (Developer Preview)",)j"
        R"j("role":"security_classifier","release_stage":"Advisory Developer Preview (2603184795216034)",)j"
        R"j("version":"2603184795216034-merged-Q8_0","provenance":"Qwen/Qwen3.5-4B adapter SHA-256 )j"
            + std::string(catalogue::guard_adapter_sha256_prefix)
            + R"j(","filename":"Vorsel-Doror-4B-Developer-Preview-Q8_0.gguf","expected_sha256":")j"
            + std::string(catalogue::guard_sha256)
            + R"j(","expected_bytes":4482400128,"configured_url":null,"local_path":null,"verified_sha256":null,)j"
              R"j("status":"not_installed","partial_bytes":0,"backend_notes":")j"
            + listing[1].backend_notes + R"j("})j");
    // The JSON check above borrows the notes from the entry itself, so their length in bytes is
    // what notices an edit to the text.
    EXPECT_EQ(listing[0].backend_notes.size(), 157u);
    EXPECT_EQ(listing[1].backend_notes.size(), 216u);
    // Written as a plain number, unlike the digests taken from the catalogue constants, so a new
    // agent file means changing this line too.
    EXPECT_EQ(listing[0].expected_bytes, 1107408736u);
}

TEST(ModelArtifactSpec, reads_back_as_it_was_written)
{
    // UINT64_MAX would be rounded to 2^64 by a detour through a double, and the accent and quotes
    // would be damaged by wrong escaping, so the record holds values that are hard to carry.
    dovoz::testing::expect_round_trip(ModelArtifactSpec { "vorsel-guard-4b", "Guard \u00e9", "security_classifier",
        "Preview", "1.0.0-rc.1", "adapter", "guard.gguf", std::string(64, 'a'), UINT64_MAX,
        "https://example.invalid/guard.gguf", "/m/guard.gguf", std::string(64, 'b'), "hash_mismatch", 12345,
        "notes \"quoted\"" });
}

TEST_F(ModelCatalogueTest, partial_downloads_are_reported_beside_the_model_status)
{
    // The name must match what partial_download_path builds, the model id followed by ".part". The
    // ten characters are the ten partial bytes expected below.
    write(models / "downloads" / "vorsel-guard-4b.part", "0123456789");
    auto listing = list_model_artifacts(settings(), false);
    EXPECT_EQ(listing[1].status, "partial");
    EXPECT_EQ(listing[1].partial_bytes, 10u);
    EXPECT_EQ(listing[0].status, "not_installed");

    // A complete but wrong file outranks the partial download in the status, while the partial
    // byte count is still reported. Hashing is off, so 13 bytes against the expected 4482400128 is
    // enough for a mismatch.
    write(models / "vorsel-guard-4b.gguf", "not the model"); // third candidate name
    listing = list_model_artifacts(settings(), false);
    EXPECT_EQ(listing[1].status, "hash_mismatch");
    EXPECT_EQ(listing[1].partial_bytes, 10u);
    EXPECT_EQ(listing[1].local_path, (models / "vorsel-guard-4b.gguf").string());
}

TEST_F(ModelCatalogueTest, size_check_and_hash_check_tell_a_right_sized_wrong_file_apart)
{
    auto agent = sized(models / std::string(catalogue::agent_filename), catalogue::agent_bytes);

    // With hashing off the matching size alone gives "verified", and the digest shown is the
    // expected one copied over, not one computed from these zeros.
    auto by_size = list_model_artifacts(settings(), false);
    EXPECT_EQ(by_size[0].status, "verified");
    EXPECT_EQ(by_size[0].verified_sha256, std::string(catalogue::agent_sha256));
    EXPECT_EQ(by_size[0].local_path, agent.string());

    std::filesystem::resize_file(agent, 4096); // hashing a gigabyte of zeros is not the point here
    // When the file is hashed, its real digest is reported even though it does not match, so a
    // user can see what was found.
    auto hashed = list_model_artifacts(settings(), true);
    EXPECT_EQ(hashed[0].status, "hash_mismatch");
    EXPECT_EQ(hashed[0].verified_sha256, compute_sha256(agent).value());
    auto sized_down = list_model_artifacts(settings(), false);
    EXPECT_EQ(sized_down[0].status, "hash_mismatch");
    // Without hashing and with a wrong size no digest is known, so the field stays empty.
    EXPECT_EQ(sized_down[0].verified_sha256, std::nullopt);
}

TEST_F(ModelCatalogueTest, unreadable_files_are_error_for_the_agent_and_mismatch_for_the_guard)
{
    // A regular file that every read fails on, whoever runs the test.
    env.set("VORSEL_AGENT_GGUF_PATH", "/proc/self/mem");
    // Both models get the same file, so the different statuses below come from how each model
    // treats a failed read.
    env.set("VORSEL_DOVOZ_4B_GGUF_PATH", "/proc/self/mem");
    // Opening succeeds, but reading starts at address zero, which is not mapped in the process, so
    // the kernel answers with an input/output error.
    EXPECT_EQ(compute_sha256("/proc/self/mem").error_text(),
        "Read error hashing \"/proc/self/mem\": Input/output error");
    auto listing = list_model_artifacts(settings(), true);
    EXPECT_EQ(listing[0].status, "error");
    EXPECT_EQ(listing[1].status, "hash_mismatch");
    EXPECT_EQ(listing[0].verified_sha256, std::nullopt);
    EXPECT_EQ(listing[1].verified_sha256, std::nullopt);
    EXPECT_EQ(listing[0].local_path, "/proc/self/mem");
}

TEST_F(ModelCatalogueTest, environment_overrides_paths_and_urls)
{
    // Five bytes cannot be the real model, but the path is reported whatever the status, so the
    // content does not matter here.
    auto elsewhere = write(home.path() / "agent-elsewhere.gguf", "agent");
    env.set("VORSEL_AGENT_GGUF_PATH", elsewhere.string());
    env.set("VORSEL_DOVOZ_4B_URL", " https://mirror.invalid/guard.gguf");
    auto listing = list_model_artifacts(settings(), false);
    EXPECT_EQ(listing[0].local_path, elsewhere.string());
    // The variable replaces the blank URL from the settings and keeps its leading space, whereas a
    // URL from the settings is trimmed.
    EXPECT_EQ(listing[1].configured_url, " https://mirror.invalid/guard.gguf");
}

TEST_F(ModelCatalogueTest, checksum_command_texts)
{
    // The id is compared exactly: the leading space makes it unknown, and the quotes in the
    // message make that space visible.
    EXPECT_EQ(verify_model_checksum(" vorsel-guard-4b", {}).error_text(),
        "Unknown model artifact ' vorsel-guard-4b'");
    EXPECT_EQ(verify_model_checksum("vorsel-guard-4b", {}).error_text(),
        "Vorsel Doror 4B GGUF not found on disk.");
    EXPECT_EQ(verify_model_checksum("vorsel-guard-agent-1.7b", {}).error_text(),
        "Vorsel Doror Agent 1.7B GGUF not found on disk.");

    // The second candidate name is used, so the first one being absent does not end the search.
    // The command hashes even a three-byte file and reports its digest, with no shortcut through
    // the size.
    auto guard = write(models / "Vorsel-Doror-4B-Q8_0.gguf", "abc");
    EXPECT_EQ(verify_model_checksum("vorsel-guard-4b", {}).error_text(),
        "SHA-256 verification failed: expected " + std::string(catalogue::guard_sha256)
            + ", got ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    auto project = home.path() / "project";
    write(project / "agent-1.7b/artifacts/version6/agent_artifacts/vorsel-guard-agent-1.7b-Q4_K_M.gguf", "");
    // The file is found only through the project folder. Being empty it still counts as found, so
    // the answer is a failed comparison and not "not found on disk".
    EXPECT_EQ(verify_model_checksum("vorsel-guard-agent-1.7b", { .project_dir = project }).error_text(),
        "SHA-256 verification failed: expected " + std::string(catalogue::agent_sha256) + ", got " + sha256_hex(""));
    (void)guard;
}

TEST_F(ModelCatalogueTest, an_applied_update_replaces_the_build_release_in_every_check)
{
    auto guard = write(models / std::string(catalogue::guard_filename), "updated guard");
    auto digest = sha256_hex("updated guard");
    auto updated = settings();
    // 13 is the length of "updated guard", so the size check and the hash check both have a
    // matching value to work with.
    updated.guard_update = ExpectedModelFile { digest, 13 };

    // Both modes must agree: without hashing the 13 bytes match, with hashing the digest does.
    for (bool hashing : { false, true }) {
        auto listing = list_model_artifacts(updated, hashing);
        EXPECT_EQ(listing[1].status, "verified") << hashing;
        EXPECT_EQ(listing[1].verified_sha256, digest);
        EXPECT_EQ(listing[1].expected_sha256, digest);
        EXPECT_EQ(listing[1].expected_bytes, 13u);
        // The other model still expects the build's file.
        EXPECT_EQ(listing[0].expected_sha256, std::string(catalogue::agent_sha256));
    }
    EXPECT_EQ(verify_model_checksum("vorsel-guard-4b", updated).value(), digest);
    EXPECT_EQ(expected_model_file("vorsel-guard-4b", updated)->sha256, digest);
    // The update belongs to the guard model alone, so the agent keeps its built-in size and an
    // unknown id yields no expectation at all.
    EXPECT_EQ(expected_model_file("vorsel-guard-agent-1.7b", updated)->bytes, catalogue::agent_bytes);
    EXPECT_EQ(expected_model_file("other", updated), std::nullopt);

    // Without a recorded size only hashing can vouch for the file.
    updated.guard_update->bytes.reset();
    // File and digest are still the matching pair from above; the status changes only because the
    // size that stood in for hashing is gone.
    EXPECT_EQ(list_model_artifacts(updated, false)[1].status, "hash_mismatch");
    (void)guard;
}
