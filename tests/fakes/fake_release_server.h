#pragma once
// A fake release server on loopback: it serves one release manifest and any
// number of artefacts, and can be told to answer the manifest with trouble
// (an error status, a stall, a redirect, as every fake can) or with a body
// that never ends. Entries are signed with the test key of
// release_signing.h. Every request is recorded by its LoopbackServer;
// responses are written on its threads.

#include "fakes/fake_behaviour.h"
#include "fakes/release_signing.h"
#include "support/loopback_server.h"
#include "updater/release_manifest.h"

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace dovoz::testing {

struct ManifestBehaviour {
    FakeBehaviour answer {};
    // Instead: a chunked body of white space that never ends.
    bool endless { false };
};

// A redirect to url, as a manifest answer.
[[nodiscard]] ManifestBehaviour redirect_to(std::string const& url);

class FakeReleaseServer {
public:
    // Starts serving at once, with an empty channel list; throws when it cannot listen.
    FakeReleaseServer();

    [[nodiscard]] std::string manifest_url() const { return m_server.url("/releases/vorsel-dovoz/manifest.json"); }
    [[nodiscard]] std::string url(std::string_view path) const { return m_server.url(path); }

    // Serves bytes at /artifacts/<name> and answers its URL.
    std::string add_artifact(std::string const& name, std::string bytes);

    // A complete entry for an artefact already added, signed with the test key.
    [[nodiscard]] UpdateChannelEntry signed_entry(std::string const& channel, std::string const& version,
        std::uint64_t sequence, std::string const& artifact_name);

    // The manifest served: these channels in a well-formed document, or a text as given.
    void set_channels(std::map<std::string, UpdateChannelEntry> channels);
    void set_manifest_text(std::string text);
    void set_manifest_behaviour(ManifestBehaviour behaviour);

    [[nodiscard]] LoopbackServer& server() { return m_server; }
    // How many requests named this path.
    [[nodiscard]] std::size_t requests_for(std::string_view path) const;

private:
    void serve_manifest(httplib::Response& response);

    mutable std::mutex m_mutex;
    std::string m_manifest_text;                 // Guarded by m_mutex.
    ManifestBehaviour m_behaviour;               // Guarded by m_mutex.
    std::map<std::string, std::string> m_artifacts; // Guarded by m_mutex.

    LoopbackServer m_server;
};

// An empty-channel manifest document with the given channels.
[[nodiscard]] VorselReleaseManifest release_manifest_with(std::map<std::string, UpdateChannelEntry> channels);

} // namespace dovoz::testing
