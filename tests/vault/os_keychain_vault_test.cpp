/*
 * Exercises the credential vault against a real Secret Service, except for the first test, whose
 * bad input is refused with errors before the store matters. The other tests share a fixture that
 * hands out unique ids, remembers them and deletes their items afterwards. Several tests work on
 * both sides of the vault: they write through it and read the raw item, or plant an item directly
 * and read it through the vault. Both routes meet only if they use the same service name and
 * normalised account.
 */
#include "platform/crypto.h"
#include "support/secret_service.h"
#include "vault/os_keychain_vault.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace dovoz;
using namespace dovoz::testing;

namespace {

// Each test uses ids of its own, so parallel test processes sharing one
// Secret Service never meet.
std::string unique_id(std::string_view stem) { return std::string(stem) + "_" + uuid_v4().substr(0, 8); }

class Keychain : public ::testing::Test {
protected:
    void SetUp() override { DOVOZ_NEED_SECRET_SERVICE(); }

    void TearDown() override
    {
        // Runs after a failed assertion too. Results are dropped because an id may never have been
        // saved or may already be deleted.
        for (auto const& id : m_used)
            (void)vault.delete_secret(id);
    }

    std::string fresh_id(std::string_view stem)
    {
        // Recorded before the caller saves anything, so a test that stops halfway still gets its
        // item removed.
        m_used.push_back(unique_id(stem));
        return m_used.back();
    }

    OsKeychainVault vault;

private:
    std::vector<std::string> m_used;
};

} // namespace

TEST(KeychainChecks, refuse_blank_values_and_bad_ids_before_reaching_the_store)
{
    OsKeychainVault vault;
    EXPECT_EQ(vault.set_secret("openai", "  \t ").error_text(), "Credential value cannot be empty");
    // Both arguments are bad here; the expected message pins that the value is checked before the
    // id.
    EXPECT_EQ(vault.set_secret("open.ai", "").error_text(), "Credential value cannot be empty");
    for (std::string const& id : std::vector<std::string> { "", "open.ai", "a/b", "\u00e9t\u00e9" }) {
        EXPECT_EQ(vault.set_secret(id, "sk-value-123").error_text(), "invalid provider identifier") << id;
        EXPECT_EQ(vault.get_secret(id).error_text(), "invalid provider identifier") << id;
        EXPECT_EQ(vault.delete_secret(id).error_text(), "invalid provider identifier") << id;
        // Listing has no error for a bad id: it still yields one entry, marked not configured.
        auto statuses = vault.list_configured({ id });
        ASSERT_EQ(statuses.size(), 1u);
        EXPECT_FALSE(statuses[0].configured);
    }
}

TEST_F(Keychain, stores_the_trimmed_value_under_the_service_and_normalised_account)
{
    auto id = fresh_id("Provider");
    // Saved with blanks around the id and read back without them, so both spellings must normalise
    // to one account.
    ASSERT_TRUE(vault.set_secret("  " + id + " ", "\n sk-test-1234567890 \t").is_ok());
    auto account = OsKeychainVault::normalize_account(id).value();
    EXPECT_EQ(read_secret_item("com.vorsel.dovoz", account), "sk-test-1234567890");

    auto read = vault.get_secret(id);
    ASSERT_TRUE(read.is_ok()) << read.error_text();
    EXPECT_EQ(read.value(), "sk-test-1234567890");

    // A second save replaces the value rather than adding an item.
    ASSERT_TRUE(vault.set_secret(id, "sk-replaced-abcdef").is_ok());
    EXPECT_EQ(vault.get_secret(id).value(), "sk-replaced-abcdef");
    auto statuses = vault.list_configured({ id, fresh_id("never_saved") });
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_TRUE(statuses[0].configured);
    // Eight bullets, then the last four characters: "sk-replaced-abcdef" ends in "cdef".
    EXPECT_EQ(statuses[0].masked_hint, "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022cdef");
    EXPECT_FALSE(statuses[1].configured);

    ASSERT_TRUE(vault.delete_secret(id).is_ok());
    EXPECT_EQ(vault.get_secret(id).value(), std::nullopt);
    EXPECT_EQ(read_secret_item("com.vorsel.dovoz", account), std::nullopt);
    // Deleting what is not there is no error.
    EXPECT_TRUE(vault.delete_secret(id).is_ok());
}

TEST_F(Keychain, keeps_every_byte_of_a_value_including_nul_and_non_ascii)
{
    auto id = fresh_id("bytes");
    // The length 9 counts 3 bytes, the NUL and 5 more; without it the string would end at "sk-".
    std::string const value = std::string("sk-\0inner", 9) + "-\u043a\u043b\u044e\u0447";
    ASSERT_TRUE(vault.set_secret(id, value).is_ok());
    EXPECT_EQ(vault.get_secret(id).value(), value);
}

TEST_F(Keychain, a_value_stored_blank_by_another_program_reads_as_not_configured)
{
    auto id = fresh_id("blank");
    // Stored around the vault, which refuses blank values itself.
    ASSERT_TRUE(vault.set_secret(id, "placeholder").is_ok());
    auto account = OsKeychainVault::normalize_account(id).value();
    ASSERT_TRUE(store_secret_item("com.vorsel.dovoz", account, " \n "));
    auto read = vault.get_secret(id);
    ASSERT_TRUE(read.is_ok()) << read.error_text();
    EXPECT_EQ(read.value(), std::nullopt);
}

TEST_F(Keychain, an_item_in_a_locked_collection_reads_as_not_configured_without_unlocking)
{
    auto id = fresh_id("locked");
    auto account = OsKeychainVault::normalize_account(id).value();
    LockedCollection locked("com.vorsel.dovoz", account, "sk-locked-away-123");
    ASSERT_TRUE(locked.is_locked());

    // A steady clock, so a change of system time cannot upset the limit below.
    auto started = std::chrono::steady_clock::now();
    auto read = vault.get_secret(id);
    ASSERT_TRUE(read.is_ok()) << read.error_text();
    EXPECT_EQ(read.value(), std::nullopt);
    EXPECT_FALSE(vault.list_configured({ id })[0].configured);
    // Nothing asked to unlock it: it is still locked, and no prompt was waited for.
    EXPECT_TRUE(locked.is_locked());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(Keychain, concurrent_callers_are_serialised_and_all_land)
{
    // Ids are all made before any thread starts, because fresh_id appends to m_used without a
    // lock.
    std::vector<std::string> ids;
    for (int i = 0; i < 6; ++i)
        ids.push_back(fresh_id("parallel"));
    std::vector<std::thread> threads;
    for (auto const& id : ids)
        threads.emplace_back([this, id] { EXPECT_TRUE(vault.set_secret(id, "value-of-" + id).is_ok()); });
    for (auto& thread : threads)
        thread.join();
    // Each id has its own value, so a write landing under the wrong account would show.
    for (auto const& id : ids)
        EXPECT_EQ(vault.get_secret(id).value(), "value-of-" + id);
}
