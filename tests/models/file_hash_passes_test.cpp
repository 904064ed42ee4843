/*
 * Checks that overlapping requests to hash one file share a single read, and that a waiter still
 * gets the right digest when the file changes under that read. The tests hand FileHashPasses a
 * hasher that stops its first pass at a gate, start a second request while it is held, then open
 * the gate and compare answers and pass counts. The order matters: the first pass must have
 * started before the second request, and that request must be waiting before the gate opens.
 */
#include "models/file_hash_passes.h"
#include "models/model_catalogue.h"
#include "platform/crypto.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

using namespace dovoz;

namespace {

void write(std::filesystem::path const& path, std::string const& content)
{
    // The temporary stream is closed at the end of the statement, so the content can be read back
    // as soon as this returns.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Several mebibytes, so a pass takes many reads.
std::string large_content(char seed)
{
    std::string content(6 * 1024 * 1024 + 17, '\0');
    // The remainder is taken before the seed is added, so seeds 'a' and 'b' give contents of equal
    // size that differ in every byte.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(seed + i * 31 % 251);
    return content;
}

// True once the condition holds; false when it still does not after a minute.
bool eventually(std::function<bool()> const& condition)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A hasher that counts its passes and holds each one at a gate the test opens:
// before it reads (read_first false) or after (read_first true).
struct GatedHasher {
    explicit GatedHasher(bool read_first_) : read_first(read_first_) { }

    bool read_first;
    std::atomic<int> passes { 0 };
    std::promise<void> first_started;
    std::promise<void> gate;
    // Built from gate, so it must be declared after it.
    std::shared_future<void> opened { gate.get_future().share() };

    Result<std::string> operator()(std::filesystem::path const& path)
    {
        // The increment is atomic, so exactly one call sees 1; a second set_value on first_started
        // would throw.
        auto pass = ++passes;
        if (pass > 1)
            return compute_sha256(path);
        // Holds the digest of the file as it was before the gate; stays empty when the read comes
        // after it.
        std::optional<Result<std::string>> early;
        if (read_first)
            early = compute_sha256(path);
        first_started.set_value();
        opened.wait();
        return early ? *early : compute_sha256(path);
    }
};

} // namespace

TEST(FileHashPasses, overlapping_requests_share_one_pass_and_its_answer)
{
    dovoz::testing::TempDir folder;
    auto const content = large_content('a');
    auto const present = folder.path() / "guard.gguf";
    write(present, content);
    auto const missing = folder.path() / "absent.gguf";

    struct Case {
        std::filesystem::path path;
        bool digest;
        std::string text;
    };
    for (auto const& [path, digest, text] : {
             Case { present, true, sha256_hex(content) },
             Case { missing, false, compute_sha256(missing).error_text() },
         }) {
        SCOPED_TRACE(path.string());
        GatedHasher hasher(false);
        // The hasher holds an atomic and promises and cannot be copied, so it is passed by
        // reference and must outlive passes.
        FileHashPasses passes([&](auto const& file) { return hasher(file); });

        auto first = std::async(std::launch::async, [&] { return passes.hash(path); });
        hasher.first_started.get_future().wait();
        auto second = std::async(std::launch::async, [&] { return passes.hash(path); });
        // The count is 1, not 2, because the request running the pass is not a waiter. A failure
        // here must not leave the test, since the futures' destructors would block on the closed
        // gate.
        EXPECT_TRUE(eventually([&] { return passes.waiting_on(path) == 1; }));
        hasher.gate.set_value();

        for (auto* answer : { &first, &second }) {
            auto result = answer->get();
            ASSERT_EQ(result.is_ok(), digest);
            EXPECT_EQ(digest ? result.value() : result.error_text(), text);
        }
        EXPECT_EQ(hasher.passes, 1);
        EXPECT_EQ(passes.waiting_on(path), 0u);

        // A request after the pass ended reads the file again.
        (void)passes.hash(path);
        EXPECT_EQ(hasher.passes, 2);
    }
}

TEST(FileHashPasses, a_file_changed_during_the_pass_is_hashed_again_for_the_waiter)
{
    dovoz::testing::TempDir folder;
    auto const before = large_content('a');
    auto const path = folder.path() / "guard.gguf";

    struct Case {
        char const* name;
        std::function<std::string()> change;
    };
    for (auto const& [name, change] : {
             // A finished download renames a file of the same size into place.
             Case { "replaced", [&] {
                       // The size stays 6291473 bytes, so comparing sizes alone would miss this
                       // change.
                       auto after = large_content('b');
                       write(folder.path() / "guard.gguf.part", after);
                       std::filesystem::rename(folder.path() / "guard.gguf.part", path);
                       return after;
                   } },
             Case { "grown", [&] {
                       std::ofstream(path, std::ios::binary | std::ios::app) << "more";
                       return before + "more";
                   } },
         }) {
        SCOPED_TRACE(name);
        write(path, before);
        // The old content is fully hashed before first_started is set, so change() cannot alter
        // the first answer.
        GatedHasher hasher(true);
        FileHashPasses passes([&](auto const& file) { return hasher(file); });

        auto first = std::async(std::launch::async, [&] { return passes.hash(path); });
        hasher.first_started.get_future().wait();
        auto const after = change();
        auto second = std::async(std::launch::async, [&] { return passes.hash(path); });
        EXPECT_TRUE(eventually([&] { return passes.waiting_on(path) == 1; }));
        hasher.gate.set_value();

        // The pass answers for the file it read; the waiter for the file as it is now.
        EXPECT_EQ(first.get().value(), sha256_hex(before));
        EXPECT_EQ(second.get().value(), sha256_hex(after));
        // One pass for the first request and one more for the waiter, whose file no longer
        // matched.
        EXPECT_EQ(hasher.passes, 2);
    }
}
