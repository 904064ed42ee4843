/*
 * Checks how the updater reads, writes, signs and verifies a release manifest, and where its
 * public key comes from. The JSON helpers build a complete document, which the reading tests then
 * alter one place at a time before parsing it, while the signing tests start from an entry struct
 * and never go through JSON. Signing and verification meet in one colon-joined message, so its
 * exact text is pinned before signatures are tried against changed entries. The last two tests
 * cover the manifest a build describes itself with and the choice of key.
 */
#include "updater/release_manifest.h"

#include "fakes/release_signing.h"
#include "models/model_catalogue_ids.h"
#include "platform/crypto.h"
#include "store/settings.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

using namespace dovoz;
using namespace dovoz::testing;

namespace {

// A channel entry with its keys all present, signature included though null, so that a test which
// erases or alters one key breaks that rule alone. The argument sets just the inner channel field;
// the key it is filed under is the caller's choice.
Json complete_entry(std::string const& channel)
{
    return { { "channel", channel }, { "version", "1.2.0" }, { "sequence", 9 }, { "published_at", "2027-01-05" },
        { "release_stage", "Preview" }, { "download_url", "https://releases.example/a.bin" },
        { "sha256", std::string(64, 'a') }, { "signature", nullptr }, { "release_notes", { "one", "two" } },
        { "mandatory", false } };
}

Json manifest_with(Json channels)
{
    return { { "schema_version", "1" }, { "product", "Vorsel Doror" }, { "release_stage", "Preview" },
        { "generated_at", "2027-01-05T00:00:00Z" }, { "channels", std::move(channels) } };
}

// Fills the five values that go into the signing message and leaves the signature to sign_entry.
UpdateChannelEntry entry_for(std::string channel)
{
    UpdateChannelEntry entry;
    entry.channel = std::move(channel);
    entry.version = "0.7.0";
    entry.sequence = 7;
    entry.download_url = "https://releases.example/agent.gguf";
    entry.sha256 = std::string(64, 'b');
    return entry;
}

} // namespace

TEST(ReleaseManifest, reads_complete_documents_and_skips_unknown_keys)
{
    // The policies entry calls itself app on purpose: only with key and field at odds can the
    // lookup below show which of them names the channel.
    auto channels = Json { { "app", complete_entry("app") }, { "policies", complete_entry("app") } };
    channels["app"]["later_key"] = { 1, 2 };
    channels["policies"]["download_url"] = nullptr;
    auto document = manifest_with(channels);
    document["extra"] = "ignored";
    document["public_key_fingerprint"] = "ab:cd";

    // Blanks around the document are accepted, unlike a second JSON value after it, which the next
    // test refuses.
    auto read = parse_release_manifest(" " + document.dump() + "\n");
    ASSERT_TRUE(read.is_ok()) << read.error_text();
    auto const& manifest = read.value();
    EXPECT_EQ(manifest.public_key_fingerprint, "ab:cd");
    ASSERT_EQ(manifest.channels.size(), 2u);
    // Looked up by key; the entry's own field is kept as sent.
    EXPECT_EQ(manifest.channels.at("policies").channel, "app");
    EXPECT_EQ(manifest.channels.at("policies").download_url, std::nullopt);
    EXPECT_EQ(manifest.channels.at("app").release_notes, (std::vector<std::string> { "one", "two" }));
    // What it writes reads back the same.
    EXPECT_EQ(parse_release_manifest(to_compact_json(to_json(manifest))).value(), manifest);
}

TEST(ReleaseManifest, any_broken_rule_rejects_the_whole_document)
{
    auto valid = manifest_with({ { "app", complete_entry("app") }, { "policies", complete_entry("policies") } });
    // Each change works on a copy, so no case sees the damage of an earlier one.
    auto changed = [&](auto&& change) {
        auto copy = valid;
        change(copy);
        return copy.dump();
    };
    // An error of "*" accepts any error text. The others are pinned whole, because their path of
    // fields, from channels through the entry's key to the value, tells the reader where the
    // document is broken.
    struct Case {
        std::string text;
        char const* error;
    };
    for (auto const& [text, error] : std::vector<Case> {
             { changed([](Json& m) { m["channels"]["policies"].erase("mandatory"); }),
                 "field `channels`: field `policies`: missing field `mandatory`" },
             { changed([](Json& m) { m["channels"]["app"].erase("release_notes"); }),
                 "field `channels`: field `app`: missing field `release_notes`" },
             { changed([](Json& m) { m["channels"]["app"]["sequence"] = -1; }),
                 "field `channels`: field `app`: field `sequence`: invalid value: integer `-1` is out of range" },
             { changed([](Json& m) { m["channels"]["app"]["sequence"] = 1.0; }),
                 "field `channels`: field `app`: field `sequence`: invalid type: floating point `1.0`, expected an "
                 "integer" },
             { changed([](Json& m) { m["channels"]["app"]["sequence"] = "3"; }), "*" },
             { changed([](Json& m) { m["channels"]["app"]["mandatory"] = "false"; }), "*" },
             { changed([](Json& m) { m["channels"]["app"]["release_notes"] = { "a", 1 }; }), "*" },
             { changed([](Json& m) { m.erase("generated_at"); }), "missing field `generated_at`" },
             { changed([](Json& m) { m["channels"] = Json::array(); }), "*" },
             { valid.dump() + " {}", "*" },
             { R"({"schema_version":"1","schema_version":"1"})", "*" },
             { valid.dump().insert(1, R"("product":"twice",)"), "*" },
             { "", "*" },
         }) {
        auto read = parse_release_manifest(text);
        ASSERT_TRUE(read.is_error()) << text;
        if (std::string_view(error) != "*") {
            EXPECT_EQ(read.error_text(), error) << text;
        }
    }
    // A key given twice deep inside an entry is refused too.
    auto text = valid.dump();
    // A Json object holds a key once, so the duplicate has to be spliced into the text. The search
    // includes both quotes and so passes over schema_version, landing on the first entry's own
    // version.
    text.insert(text.find("\"version\""), R"("version":"9.9.9",)");
    EXPECT_TRUE(parse_release_manifest(text).is_error());
}

TEST(ReleaseManifest, signing_message_takes_the_values_exactly_as_sent)
{
    auto entry = entry_for("agent-1.7b");
    EXPECT_EQ(canonical_update_signing_message(entry),
        "agent-1.7b:0.7.0:7:" + std::string(64, 'b') + ":https://releases.example/agent.gguf");
    // The trailing blank must survive into the message, and a missing value leaves its colon
    // behind: without a URL the text ends in "abc :", and without the hash as well it ends in
    // "0::".
    entry.sha256 = "abc ";
    entry.download_url.reset();
    entry.sequence = 0;
    EXPECT_EQ(canonical_update_signing_message(entry), "agent-1.7b:0.7.0:0:abc :");
    entry.sha256.reset();
    EXPECT_EQ(canonical_update_signing_message(entry), "agent-1.7b:0.7.0:0::");
}

TEST(ReleaseManifest, verification_is_true_only_for_a_good_signature_under_the_key)
{
    auto key = test_update_public_key_hex();
    auto signed_entry = entry_for("agent-1.7b");
    sign_entry(signed_entry);
    auto signature = *signed_entry.signature;
    auto upper = [](std::string text) {
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF.
        for (auto& c : text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };

    struct Case {
        char const* name;
        std::string key;
        std::optional<std::string> signature;
        bool valid;
    };
    // The key is 64 hexadecimal digits, so dropping one gives 63 and adding a byte gives 66. The
    // "z" case keeps the length at 64, leaving the bad digit as the sole reason to refuse. Case
    // and surrounding blanks don't matter for key or signature.
    for (auto const& [name, key_text, signature_text, valid] : std::vector<Case> {
             { "as made", key, signature, true },
             { "upper case with blanks", " " + upper(key) + "\n", "\t" + upper(signature) + " \r\n", true },
             { "no signature", key, std::nullopt, false },
             { "blank signature", key, "   ", false },
             { "63 digits", key.substr(1), signature, false },
             { "66 digits", key + "00", signature, false },
             { "not hexadecimal", "z" + key.substr(1), signature, false },
             { "base64 key", "12eoE0sLMrHG+Lb2tJo9Nw9+HGV4GVWzRv4Oq6cgIiU=", signature, false },
             { "short signature", key, signature.substr(2), false },
             { "other key", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", signature, false },
         }) {
        auto entry = signed_entry;
        entry.signature = signature_text;
        EXPECT_EQ(verify_ed25519_channel_signature(key_text, entry), valid) << name;
    }

    // Every signed field counts, untrimmed.
    auto moved = signed_entry;
    // Blanks are forgiven around the signature but not inside the signed values, since this one
    // changes the message.
    moved.sha256 = *moved.sha256 + " ";
    EXPECT_FALSE(verify_ed25519_channel_signature(key, moved));
    // Starts again from the signed entry, so that the channel alone differs.
    moved = signed_entry;
    moved.channel = "dovoz-4b";
    EXPECT_FALSE(verify_ed25519_channel_signature(key, moved));
    moved = signed_entry;
    moved.sequence = 8;
    EXPECT_FALSE(verify_ed25519_channel_signature(key, moved));
}

TEST(ReleaseManifest, the_baseline_describes_exactly_what_the_build_ships)
{
    auto baseline = local_baseline_manifest("0.2.0-preview.1");
    // Two calls with the same version must agree, so nothing in the baseline may depend on the
    // moment it is made.
    EXPECT_EQ(baseline, local_baseline_manifest("0.2.0-preview.1"));
    EXPECT_EQ(baseline.schema_version, "1");
    EXPECT_EQ(baseline.generated_at, "2026-11-29T00:00:00Z");
    // Together with the four lookups below, this count rules out any further channel.
    ASSERT_EQ(baseline.channels.size(), 4u);
    struct Case {
        char const* channel;
        char const* version;
        std::uint64_t sequence;
    };
    for (auto const& [channel, version, sequence] : std::vector<Case> {
             { "app", "0.2.0-preview.1", 2 },
             { "agent-1.7b", "0.6.0-preview", 6 },
             { "dovoz-4b", "0.4.0-preview", 4 },
             { "policies", "1.1.0", 2 },
         }) {
        auto const& entry = baseline.channels.at(channel);
        EXPECT_EQ(entry.channel, channel);
        EXPECT_EQ(entry.version, version);
        EXPECT_EQ(entry.sequence, sequence);
        EXPECT_EQ(entry.published_at, "2026-11-29");
        EXPECT_EQ(entry.download_url, std::nullopt);
        EXPECT_EQ(entry.signature, std::nullopt);
        EXPECT_FALSE(entry.release_notes.empty());
        // The version lookup and the manifest must give the same answer for each channel; app
        // takes the version passed in, while the others have their own.
        EXPECT_EQ(build_channel_version(channel, "0.2.0-preview.1"), version);
    }
    EXPECT_EQ(baseline.channels.at("agent-1.7b").sha256, std::string(catalogue::agent_sha256));
    EXPECT_EQ(baseline.channels.at("dovoz-4b").sha256, std::string(catalogue::guard_sha256));
    EXPECT_EQ(baseline.channels.at("app").sha256, std::nullopt);
    auto const& policies = *baseline.channels.at("policies").sha256;
    // Only the form of the hash is checked, 64 lower-case digits, so a change to the policies does
    // not break this test.
    EXPECT_EQ(policies.size(), 64u);
    EXPECT_EQ(policies.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(build_channel_version("beta", "0.2.0-preview.1"), std::nullopt);
}

TEST(ReleaseManifest, the_key_comes_from_the_settings_else_the_environment)
{
    ScopedEnv env;
    AppSettings settings;
    struct Case {
        char const* setting;
        std::optional<std::string> variable;
        std::optional<std::string> key;
    };
    // A setting that is not blank wins, trimmed; otherwise the variable is used, trimmed too. A
    // blank variable or one that is not valid UTF-8 counts as no key. Text that is not hexadecimal
    // still comes back as it is, and is refused only when a signature is verified with it.
    for (auto const& [setting, variable, key] : std::vector<Case> {
             { "  abcd \n", "ffff", "abcd" },
             { " \t", " eeee ", "eeee" },
             { "", std::nullopt, std::nullopt },
             { "", "  ", std::nullopt },
             { "", std::string("\xff\xfe"), std::nullopt },
             { "", "not hex at all", "not hex at all" },
         }) {
        settings.updater_pubkey = setting;
        // The variable outlives a row, so it must be unset explicitly: the third row would
        // otherwise still find " eeee " from the second and get a key.
        if (variable)
            env.set("VORSEL_UPDATER_PUBKEY", *variable);
        else
            env.unset("VORSEL_UPDATER_PUBKEY");
        EXPECT_EQ(resolve_update_public_key(settings), key) << setting;
    }
}
