/*
 * Keeps all accounts in one sealed file, so changing a single secret means loading, editing and
 * rewriting the whole map. Reading goes from load_map through the key file and open_sealed to JSON
 * and then the map; save_map takes the same path backwards through seal. The public methods take
 * m_lock before either, since neither locks for itself. Key bytes, plaintext and map values are
 * wiped as soon as their step is over, on error paths too.
 */
#include "vault/encrypted_session_vault.h"

#include "platform/crypto.h"
#include "vault/os_keychain_vault.h"
#include "vault/owner_only.h"
#include "platform/unicode_text.h"
#include "platform/utf8_text.h"

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <system_error>
#include <unistd.h>

namespace dovoz {

namespace {

// Fixed labels: changing either makes every existing vault file unreadable.
constexpr std::string_view additional_data_label = "com.vorsel.dovoz/auth-session/aad";
constexpr std::string_view key_derivation_label = "com.vorsel.dovoz/auth-session/aead-key";
// Stops the build when an edit changes a label's length; an edit that keeps the length still gets
// through.
static_assert(additional_data_label.size() == 33);
static_assert(key_derivation_label.size() == 38);

// File layout: magic (4 bytes), nonce (12), ciphertext, tag (16). The header is therefore 16
// bytes, and the shortest file load_map accepts is 32.
constexpr std::string_view magic = "VSL1";
constexpr std::size_t nonce_size = 12;
constexpr std::size_t tag_size = 16;
constexpr std::size_t key_size = 32;
constexpr std::size_t header_size = magic.size() + nonce_size;

std::string system_error_text(int code) { return std::generic_category().message(code); }

Result<std::string> read_whole_file(std::filesystem::path const& path)
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return Error(system_error_text(errno));
    std::string bytes;
    char buffer[4096];
    for (;;) {
        auto got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // Saved before close, which may overwrite errno.
            auto code = errno;
            ::close(fd);
            // The bytes read so far may be part of the key file, so they are wiped before the
            // error goes out.
            secure_clear(bytes);
            return Error(system_error_text(code));
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

unsigned char const* bytes_of(std::string_view text) { return reinterpret_cast<unsigned char const*>(text.data()); }
unsigned char* bytes_of(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

// A context keyed for AES-256-GCM with a 12-byte nonce, or nullptr.
CipherContext prepare(bool encrypt, std::vector<std::uint8_t> const& key, std::string_view nonce)
{
    CipherContext context(EVP_CIPHER_CTX_new());
    // OpenSSL receives bare pointers and reads as many bytes as the cipher needs, so the lengths
    // have to be checked here.
    if (!context || key.size() != key_size || nonce.size() != nonce_size)
        return nullptr;
    auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    // The order matters: the cipher first, then the nonce length, and only then the key and nonce,
    // which are read according to those settings.
    if (init(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce_size), nullptr) != 1
        || init(context.get(), nullptr, nullptr, key.data(), bytes_of(nonce)) != 1)
        return nullptr;
    return context;
}

// Ciphertext followed by the tag.
Result<std::string> seal(std::vector<std::uint8_t> const& key, std::string_view nonce, std::string_view plaintext)
{
    auto context = prepare(true, key, nonce);
    if (!context)
        return Error("Failed initializing AES-256-GCM key");
    // GCM ciphertext is as long as its plaintext, so 20 bytes of JSON become 36 with the tag.
    std::string sealed(plaintext.size() + tag_size, '\0');
    int length = 0;
    int final_length = 0;
    // The call with a null output only authenticates the label and produces no ciphertext. The
    // second call overwrites length with the ciphertext size, which is the offset the final call
    // needs. The tag can be fetched only after that final call, and lands right behind the
    // ciphertext.
    if (EVP_EncryptUpdate(context.get(), nullptr, &length, bytes_of(additional_data_label),
            static_cast<int>(additional_data_label.size()))
            != 1
        || EVP_EncryptUpdate(
               context.get(), bytes_of(sealed), &length, bytes_of(plaintext), static_cast<int>(plaintext.size()))
            != 1
        || EVP_EncryptFinal_ex(context.get(), bytes_of(sealed) + length, &final_length) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_size),
               bytes_of(sealed) + plaintext.size())
            != 1)
        return Error("Failed sealing local session store");
    return sealed;
}

// Undoes seal. Input that is too short, a wrong key, a different label and altered bytes all give
// the same error, since a failed tag check cannot tell them apart.
Result<std::string> open_sealed(std::vector<std::uint8_t> const& key, std::string_view nonce, std::string_view sealed)
{
    auto context = prepare(false, key, nonce);
    if (!context)
        return Error("Failed initializing AES-256-GCM key");
    auto const failed = Error("Failed decrypting local session store; please sign in again.");
    if (sealed.size() < tag_size)
        return failed;
    auto ciphertext = sealed.substr(0, sealed.size() - tag_size);
    // Copied because the OpenSSL control call takes a non-const pointer.
    std::string tag(sealed.substr(ciphertext.size()));
    std::string plaintext(ciphertext.size(), '\0');
    int length = 0;
    int final_length = 0;
    // DecryptUpdate writes plaintext before anything is verified; only DecryptFinal compares the
    // tag, which must be set by then. The buffer may be used only when the whole chain succeeds,
    // and is wiped otherwise.
    bool opened = EVP_DecryptUpdate(context.get(), nullptr, &length, bytes_of(additional_data_label),
                      static_cast<int>(additional_data_label.size()))
            == 1
        && EVP_DecryptUpdate(
               context.get(), bytes_of(plaintext), &length, bytes_of(ciphertext), static_cast<int>(ciphertext.size()))
            == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_size), tag.data()) == 1
        && EVP_DecryptFinal_ex(context.get(), bytes_of(plaintext) + length, &final_length) == 1;
    if (!opened) {
        secure_clear(plaintext);
        return failed;
    }
    return plaintext;
}

// Only values are wiped: map keys are const, and they are account names rather than secrets.
void clear_values(std::map<std::string, std::string>& map)
{
    for (auto& [account, value] : map)
        secure_clear(value);
    map.clear();
}

// Wipes strings in place at any depth through get_ref, since a copy would leave the original
// untouched. Object keys stay as they are.
void clear_strings(Json& value)
{
    if (value.is_string()) {
        secure_clear(value.get_ref<std::string&>());
    } else if (value.is_object() || value.is_array()) {
        for (auto& child : value)
            clear_strings(child);
    }
}

// Holds a map of secrets and clears its values when it goes.
struct ClearedMap {
    std::map<std::string, std::string> map;
    ~ClearedMap() { clear_values(map); }
};

} // namespace

Result<std::vector<std::uint8_t>> load_or_create_aead_key(std::filesystem::path const& directory)
{
    auto path = directory / EncryptedLocalSessionVault::key_file_name;
    std::string key_bytes;
    std::error_code error;
    // Without a regular key file a new random key is written. A vault file sealed under an earlier
    // key then no longer opens, and its user has to sign in again.
    if (std::filesystem::is_regular_file(path, error)) {
        TRY(set_owner_only_file_mode(path, false));
        auto read = read_whole_file(path);
        if (read.is_error())
            return Error("Failed reading local session key: " + read.error_text());
        key_bytes = read.release_value();
        // Exactly 32 bytes are accepted, so a truncated or extended file is reported instead of
        // being hashed into some other key.
        if (key_bytes.size() != key_size) {
            secure_clear(key_bytes);
            return Error("Corrupted local session key file; delete auth_session.key and sign in again.");
        }
    } else {
        auto random = random_bytes(key_size);
        if (random.is_error())
            return Error("CSPRNG failure generating local session key");
        key_bytes.assign(random.value().begin(), random.value().end());
        secure_clear(random.value());
        auto written = write_owner_only_bytes(path, key_bytes);
        if (written.is_error()) {
            secure_clear(key_bytes);
            return written.release_error();
        }
    }

    // The digest covers 38 label bytes and 32 key bytes, 70 in all. The label ties the result to
    // this use, so the file's raw bytes are not themselves the AES key.
    std::string material(key_derivation_label);
    material += key_bytes;
    secure_clear(key_bytes);
    // Sized for the largest digest OpenSSL can write; SHA-256 fills 32 bytes and the rest is cut
    // off below.
    std::vector<std::uint8_t> key(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    auto digested = EVP_Digest(material.data(), material.size(), key.data(), &length, EVP_sha256(), nullptr);
    secure_clear(material);
    if (digested != 1 || length != key_size) {
        secure_clear(key);
        return Error("Failed initializing AES-256-GCM key");
    }
    key.resize(key_size);
    return key;
}

Result<EncryptedLocalSessionVault::SecretMap> EncryptedLocalSessionVault::load_map()
{
    auto path = m_dir / vault_file_name;
    std::error_code error;
    // No vault file is the normal state before the first sign-in, so it yields an empty map and
    // not an error.
    auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status))
        return SecretMap {};

    auto read = read_whole_file(path);
    if (read.is_error())
        return Error("Failed reading encrypted session store: " + read.error_text());
    auto const& file = read.value();
    // Checked before the substr calls below: a file of at least 32 bytes has room for magic, nonce
    // and tag, even with empty ciphertext.
    if (file.size() < header_size + tag_size || std::string_view(file).substr(0, magic.size()) != magic)
        return Error("Invalid encrypted local session header; please sign in again.");

    auto key = TRY(load_or_create_aead_key(m_dir));
    auto nonce = std::string_view(file).substr(magic.size(), nonce_size);
    auto opened = open_sealed(key, nonce, std::string_view(file).substr(header_size));
    secure_clear(key);
    if (opened.is_error())
        return opened.release_error();
    auto plaintext = opened.release_value();

    auto const corrupted = Error("Corrupted local session payload; please sign in again.");
    auto parsed = parse_json_strict(plaintext);
    secure_clear(plaintext);
    if (parsed.is_error())
        return corrupted;
    auto& object = parsed.value();
    ClearedMap loaded;
    // The payload must be a flat object of strings. One value of another type rejects the whole
    // file, and ClearedMap wipes the entries already copied.
    bool all_strings = object.is_object();
    if (all_strings) {
        for (auto& [account, value] : object.items()) {
            if (!value.is_string()) {
                all_strings = false;
                break;
            }
            loaded.map.emplace(account, value.get_ref<std::string const&>());
        }
    }
    // Done before the verdict, so the parsed copy is wiped whether or not the payload is accepted.
    clear_strings(object);
    if (!all_strings)
        return corrupted;
    // A member is not moved implicitly on return. Moving hands the entries themselves to the
    // caller, out of reach of the wipe in ClearedMap's destructor.
    return std::move(loaded.map);
}

Result<void> EncryptedLocalSessionVault::save_map(SecretMap const& map)
{
    auto path = m_dir / vault_file_name;
    // An empty map is stored as no file at all. symlink_status looks at the directory entry
    // itself, as unlink does, so a dangling link is removed too.
    if (map.empty()) {
        std::error_code error;
        auto status = std::filesystem::symlink_status(path, error);
        if (error || !std::filesystem::exists(status))
            return {};
        // ENOENT is fine: the file went away between the check and this call, which is the result
        // wanted.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return Error("Failed clearing encrypted session store: " + system_error_text(errno));
        return {};
    }

    Json object = Json::object();
    for (auto const& [account, value] : map)
        object[account] = value;
    std::string plaintext;
    try {
        // The strict handler throws on invalid UTF-8, where the others would replace or drop bytes
        // and so silently alter a secret.
        plaintext = object.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (std::exception const&) {
        // The library's own text quotes the offending byte of the secret.
        clear_strings(object);
        return Error("Failed serializing local session map: a value is not valid UTF-8 text");
    }
    clear_strings(object);

    // The key stays the same from save to save, so each save needs a new nonce: using one twice
    // under the same key breaks GCM's secrecy and its authentication.
    auto nonce = random_bytes(nonce_size);
    if (nonce.is_error()) {
        secure_clear(plaintext);
        return Error("CSPRNG failure generating AES-GCM nonce");
    }
    std::string nonce_text(nonce.value().begin(), nonce.value().end());

    // The first save creates the key file here.
    auto key = load_or_create_aead_key(m_dir);
    if (key.is_error()) {
        secure_clear(plaintext);
        return key.release_error();
    }
    auto sealed = seal(key.value(), nonce_text, plaintext);
    secure_clear(key.value());
    secure_clear(plaintext);
    if (sealed.is_error())
        return sealed.release_error();

    // The nonce is not secret, and load_map needs it before it can decrypt. With 20 bytes of JSON
    // the file is 4 + 12 + 20 + 16 = 52 bytes.
    std::string file(magic);
    file += nonce_text;
    file += sealed.value();
    return write_owner_only_bytes(path, file);
}

// Stores the trimmed value, so " abc " is kept as "abc". A blank value is refused before the
// account name is looked at.
Result<void> EncryptedLocalSessionVault::set_secret(std::string const& account, std::string const& value)
{
    std::string trimmed(trim_unicode_white_space(value));
    if (trimmed.empty())
        return Error("Credential value cannot be empty");
    auto name = OsKeychainVault::normalize_account(account);
    if (name.is_error()) {
        // Wiped by hand, because the copy is not yet in a map that ClearedMap guards.
        secure_clear(trimmed);
        return name.release_error();
    }

    std::lock_guard lock(m_lock);
    // A file that cannot be read is replaced: a write heals a damaged vault.
    ClearedMap current;
    if (auto loaded = load_map(); loaded.is_ok())
        current.map = loaded.release_value();
    auto& slot = current.map[name.value()];
    // The slot is either new and empty or holds the old secret, which is wiped first because
    // assignment would free or reuse its memory without clearing it.
    secure_clear(slot);
    slot = std::move(trimmed);
    return save_map(current.map);
}

Result<std::optional<std::string>> EncryptedLocalSessionVault::get_secret(std::string const& account)
{
    auto name = TRY(OsKeychainVault::normalize_account(account));
    std::lock_guard lock(m_lock);
    ClearedMap current;
    current.map = TRY(load_map());
    auto found = current.map.find(name);
    // A stored value of nothing but white space counts as not configured.
    if (found == current.map.end() || trim_unicode_white_space(found->second).empty())
        return std::optional<std::string> {};
    // A copy for the caller; the one in the map is wiped on return.
    return std::optional<std::string> { found->second };
}

Result<void> EncryptedLocalSessionVault::delete_secret(std::string const& account)
{
    auto name = TRY(OsKeychainVault::normalize_account(account));
    std::lock_guard lock(m_lock);
    std::error_code error;
    auto status = std::filesystem::status(m_dir / vault_file_name, error);
    if (error || !std::filesystem::exists(status))
        return {};
    ClearedMap current;
    // A load failure leaves the map empty, and save_map then deletes the vault file. Removing the
    // last account ends the same way.
    if (auto loaded = load_map(); loaded.is_ok())
        current.map = loaded.release_value();
    if (auto found = current.map.find(name); found != current.map.end()) {
        // erase frees the string without overwriting it, so it is wiped first.
        secure_clear(found->second);
        current.map.erase(found);
    }
    // Sealed again in every case, so a damaged file is cleared and an
    // unchanged map gets a fresh nonce.
    return save_map(current.map);
}

std::vector<CredentialStatus> EncryptedLocalSessionVault::list_configured(std::vector<std::string> const& provider_ids)
{
    // Called without m_lock: std::mutex is not recursive, so a call back into get_secret while
    // holding it would deadlock.
    return list_configured_with(*this, provider_ids);
}

} // namespace dovoz
