#include "platform/crypto.h"
#include "support/temp_dir.h"
#include "vault/encrypted_session_vault.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using namespace dovoz;
using namespace dovoz::testing;

namespace {

constexpr char const* session_account = "auth_firebase_session";

std::string read_bytes(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_bytes(std::filesystem::path const& path, std::string const& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

unsigned mode_of(std::filesystem::path const& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// Opens a vault file the way any build must: SHA-256 of the 38-byte label
// and the key file is the key, the 33-byte label the additional data.
std::optional<std::string> decrypt_by_hand(std::string const& file, std::string const& key_file)
{
    std::string material = "com.vorsel.dovoz/auth-session/aead-key" + key_file;
    unsigned char key[32];
    unsigned int key_length = 0;
    EVP_Digest(material.data(), material.size(), key, &key_length, EVP_sha256(), nullptr);
    std::string const aad = "com.vorsel.dovoz/auth-session/aad";
    auto const* nonce = reinterpret_cast<unsigned char const*>(file.data() + 4);
    auto ciphertext = file.substr(16, file.size() - 32);
    auto tag = file.substr(file.size() - 16);
    std::string plaintext(ciphertext.size(), '\0');
    auto* context = EVP_CIPHER_CTX_new();
    int length = 0;
    bool ok = EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key, nonce) == 1
        && EVP_DecryptUpdate(context, nullptr, &length, reinterpret_cast<unsigned char const*>(aad.data()),
               static_cast<int>(aad.size()))
            == 1
        && EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(plaintext.data()), &length,
               reinterpret_cast<unsigned char const*>(ciphertext.data()), static_cast<int>(ciphertext.size()))
            == 1
        && EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1
        && EVP_DecryptFinal_ex(context, reinterpret_cast<unsigned char*>(plaintext.data()) + length, &length) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!ok)
        return std::nullopt;
    return plaintext;
}

class SessionVault : public ::testing::Test {
protected:
    std::filesystem::path dir() const { return temp.path() / "data"; }
    std::filesystem::path vault_file() const { return dir() / "auth_session.vault"; }
    std::filesystem::path key_file() const { return dir() / "auth_session.key"; }

    void SetUp() override
    {
        std::filesystem::create_directories(dir());
        std::filesystem::permissions(dir(), std::filesystem::perms::owner_all);
    }

    std::optional<std::string> get(std::string const& account)
    {
        auto value = vault.get_secret(account);
        EXPECT_TRUE(value.is_ok()) << value.error_text();
        return value.is_ok() ? value.value() : std::nullopt;
    }

    std::string get_error(std::string const& account)
    {
        auto value = vault.get_secret(account);
        EXPECT_TRUE(value.is_error());
        return value.is_error() ? value.error_text() : std::string();
    }

    TempDir temp;
    EncryptedLocalSessionVault vault { dir() };
};

} // namespace

TEST_F(SessionVault, seals_the_map_in_the_vsl1_format_owner_only_and_never_as_plain_text)
{
    auto old_mask = ::umask(0);
    std::string const tokens = R"({"session":{"uid":"u1"},"id_token":"eyJ-secret-id-token","refresh_token":"r-77"})";
    auto saved = vault.set_secret(session_account, "  " + tokens + "\n");
    ::umask(old_mask);
    ASSERT_TRUE(saved.is_ok()) << saved.error_text();

    auto file = read_bytes(vault_file());
    auto key = read_bytes(key_file());
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(file.substr(0, 4), "VSL1");
    EXPECT_EQ(file.find("eyJ-secret-id-token"), std::string::npos);
    EXPECT_EQ(file.find("auth_firebase_session"), std::string::npos);
    EXPECT_EQ(mode_of(vault_file()), 0600u);
    EXPECT_EQ(mode_of(key_file()), 0600u);
    EXPECT_EQ(mode_of(dir()), 0700u);

    // Compact JSON of the normalised account and the trimmed value.
    std::string const plaintext = Json { { "api_key:auth_firebase_session", tokens } }.dump();
    EXPECT_EQ(file.size(), 4 + 12 + plaintext.size() + 16);
    EXPECT_EQ(decrypt_by_hand(file, key), plaintext);
    EXPECT_EQ(get(session_account), tokens);
    EXPECT_EQ(get(" AUTH_Firebase_Session "), tokens);
}

TEST_F(SessionVault, reads_and_deletes_without_a_file_and_creates_none)
{
    EXPECT_EQ(get(session_account), std::nullopt);
    EXPECT_TRUE(vault.delete_secret(session_account).is_ok());
    EXPECT_TRUE(std::filesystem::is_empty(dir()));
}

TEST_F(SessionVault, keeps_several_accounts_and_removes_the_file_with_the_last_but_keeps_the_key)
{
    ASSERT_TRUE(vault.set_secret("a", "first-value").is_ok());
    ASSERT_TRUE(vault.set_secret("b", "second-value").is_ok());
    ASSERT_TRUE(vault.set_secret("a", "replaced-value").is_ok());
    EXPECT_EQ(get("a"), "replaced-value");
    EXPECT_EQ(get("b"), "second-value");
    auto statuses = vault.list_configured({ "b", "c" });
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_TRUE(statuses[0].configured);
    EXPECT_FALSE(statuses[1].configured);

    ASSERT_TRUE(vault.delete_secret("a").is_ok());
    EXPECT_EQ(get("a"), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(vault_file()));
    ASSERT_TRUE(vault.delete_secret("B").is_ok());
    EXPECT_FALSE(std::filesystem::exists(vault_file()));
    EXPECT_TRUE(std::filesystem::exists(key_file()));
    EXPECT_TRUE(vault.delete_secret("b").is_ok());
}

TEST_F(SessionVault, refuses_blank_values_and_bad_accounts_before_touching_files)
{
    auto blank = vault.set_secret(session_account, " \t\n ");
    ASSERT_TRUE(blank.is_error());
    EXPECT_EQ(blank.error_text(), "Credential value cannot be empty");
    // The value is checked first, so a blank value with a bad account reports the value.
    EXPECT_EQ(vault.set_secret("bad.id", "").error_text(), "Credential value cannot be empty");
    EXPECT_EQ(vault.set_secret("bad.id", "secret-value").error_text(), "invalid provider identifier");
    EXPECT_EQ(get_error("bad/id"), "invalid provider identifier");
    EXPECT_EQ(vault.delete_secret("").error_text(), "invalid provider identifier");
    EXPECT_TRUE(std::filesystem::is_empty(dir()));
}

TEST_F(SessionVault, a_damaged_header_fails_reads_and_the_next_write_replaces_the_file)
{
    for (auto const& damaged : { std::string(31, 'V'), "VSL2" + std::string(40, '\0'), std::string() }) {
        ASSERT_TRUE(vault.set_secret("old", "old-value").is_ok());
        write_bytes(vault_file(), damaged);
        EXPECT_EQ(get_error(session_account), "Invalid encrypted local session header; please sign in again.");
        EXPECT_FALSE(vault.list_configured({ "old" })[0].configured);

        ASSERT_TRUE(vault.set_secret(session_account, "new-value").is_ok());
        EXPECT_EQ(get(session_account), "new-value");
        EXPECT_EQ(get("old"), std::nullopt);
        ASSERT_TRUE(vault.delete_secret(session_account).is_ok());
    }
}

TEST_F(SessionVault, a_flipped_byte_anywhere_after_the_magic_fails_decryption)
{
    ASSERT_TRUE(vault.set_secret(session_account, "value-under-test").is_ok());
    auto const good = read_bytes(vault_file());
    for (std::size_t offset : { std::size_t(4), std::size_t(15), std::size_t(16), good.size() - 17, good.size() - 1 }) {
        auto bad = good;
        bad[offset] = static_cast<char>(bad[offset] ^ 0x01);
        write_bytes(vault_file(), bad);
        EXPECT_EQ(get_error(session_account), "Failed decrypting local session store; please sign in again.")
            << offset;
    }
    write_bytes(vault_file(), good);
    EXPECT_EQ(get(session_account), "value-under-test");
}

TEST_F(SessionVault, a_payload_that_is_not_a_map_of_strings_is_corrupted)
{
    ASSERT_TRUE(vault.set_secret("x", "value").is_ok());
    auto key = read_bytes(key_file());
    for (std::string const plaintext : { R"({"api_key:x":5})", "[]", "not json", R"({"a":"1","a":"2"})" }) {
        // Seal by hand with the same labels and key derivation.
        std::string material = "com.vorsel.dovoz/auth-session/aead-key" + key;
        unsigned char aes_key[32];
        unsigned int key_length = 0;
        EVP_Digest(material.data(), material.size(), aes_key, &key_length, EVP_sha256(), nullptr);
        std::string const aad = "com.vorsel.dovoz/auth-session/aad";
        std::string nonce(12, '\x07');
        std::string sealed(plaintext.size(), '\0');
        unsigned char tag[16];
        int length = 0;
        auto* context = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, aes_key,
            reinterpret_cast<unsigned char const*>(nonce.data()));
        EVP_EncryptUpdate(context, nullptr, &length, reinterpret_cast<unsigned char const*>(aad.data()),
            static_cast<int>(aad.size()));
        EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(sealed.data()), &length,
            reinterpret_cast<unsigned char const*>(plaintext.data()), static_cast<int>(plaintext.size()));
        EVP_EncryptFinal_ex(context, reinterpret_cast<unsigned char*>(sealed.data()) + length, &length);
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, tag);
        EVP_CIPHER_CTX_free(context);
        write_bytes(vault_file(), "VSL1" + nonce + sealed + std::string(reinterpret_cast<char*>(tag), 16));
        EXPECT_EQ(get_error("x"), "Corrupted local session payload; please sign in again.") << plaintext;
    }
}

TEST_F(SessionVault, a_key_file_of_the_wrong_size_fails_every_use_of_the_key_but_not_delete)
{
    ASSERT_TRUE(vault.set_secret(session_account, "value").is_ok());
    std::string const corrupted = "Corrupted local session key file; delete auth_session.key and sign in again.";
    for (std::size_t size : { 31u, 33u }) {
        write_bytes(key_file(), std::string(size, 'k'));
        EXPECT_EQ(vault.set_secret(session_account, "other").error_text(), corrupted);
        ASSERT_TRUE(std::filesystem::exists(vault_file()));
        EXPECT_EQ(get_error(session_account), corrupted);
    }
    EXPECT_TRUE(vault.delete_secret(session_account).is_ok());
    EXPECT_FALSE(std::filesystem::exists(vault_file()));
    EXPECT_EQ(get(session_account), std::nullopt);
}

TEST_F(SessionVault, a_lost_key_file_is_replaced_and_the_old_vault_no_longer_opens)
{
    ASSERT_TRUE(vault.set_secret(session_account, "value").is_ok());
    auto const old_key = read_bytes(key_file());
    std::filesystem::remove(key_file());
    EXPECT_EQ(get_error(session_account), "Failed decrypting local session store; please sign in again.");
    ASSERT_TRUE(std::filesystem::exists(key_file()));
    EXPECT_NE(read_bytes(key_file()), old_key);
    EXPECT_EQ(mode_of(key_file()), 0600u);
    ASSERT_TRUE(vault.set_secret(session_account, "fresh").is_ok());
    EXPECT_EQ(get(session_account), "fresh");
}

TEST_F(SessionVault, every_write_uses_a_fresh_nonce_and_a_loaded_key_is_set_back_to_0600)
{
    ASSERT_TRUE(vault.set_secret(session_account, "same").is_ok());
    auto first = read_bytes(vault_file());
    ASSERT_TRUE(vault.set_secret(session_account, "same").is_ok());
    auto second = read_bytes(vault_file());
    EXPECT_EQ(first.size(), second.size());
    EXPECT_NE(first.substr(4, 12), second.substr(4, 12));
    EXPECT_NE(first, second);
    // Deleting an absent account seals the unchanged map again.
    ASSERT_TRUE(vault.delete_secret("other").is_ok());
    EXPECT_NE(read_bytes(vault_file()), second);

    std::filesystem::permissions(key_file(), std::filesystem::perms::all);
    EXPECT_EQ(get(session_account), "same");
    EXPECT_EQ(mode_of(key_file()), 0600u);
}

TEST_F(SessionVault, concurrent_writers_never_lose_each_others_accounts)
{
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i) {
        writers.emplace_back([this, i] {
            for (int round = 0; round < 5; ++round)
                EXPECT_TRUE(vault.set_secret("writer_" + std::to_string(i), "value-" + std::to_string(round)).is_ok());
        });
    }
    for (auto& writer : writers)
        writer.join();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(get("writer_" + std::to_string(i)), "value-4");
}

TEST_F(SessionVault, errors_never_carry_the_secret)
{
    // A directory where the vault file should be: reading and committing both fail.
    std::filesystem::create_directories(vault_file() / "inside");
    auto read = vault.get_secret(session_account);
    ASSERT_TRUE(read.is_error());
    EXPECT_EQ(read.error_text().rfind("Failed reading encrypted session store: ", 0), 0u) << read.error_text();
    auto written = vault.set_secret(session_account, "sk-very-secret-value");
    ASSERT_TRUE(written.is_error());
    EXPECT_EQ(written.error_text().rfind("Failed committing encrypted session file: ", 0), 0u) << written.error_text();
    EXPECT_EQ(written.error_text().find("sk-very-secret-value"), std::string::npos);
}

TEST_F(SessionVault, a_value_that_is_not_utf8_is_refused_without_quoting_it_and_the_file_is_kept)
{
    ASSERT_TRUE(vault.set_secret(session_account, "earlier-value").is_ok());
    auto refused = vault.set_secret("other", "sk-\xff\xfe-secret");
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error_text(), "Failed serializing local session map: a value is not valid UTF-8 text");
    EXPECT_EQ(get(session_account), "earlier-value");
    EXPECT_EQ(get("other"), std::nullopt);
}
