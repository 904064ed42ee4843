// fake-release-server: the fake release server as a program of its own, for
// tests that cannot link it (the browser tests). Its manifest gives each
// verdict a check can reach: signed updates of the policy bundle and the
// agent model newer than this build, an older guard model (a downgrade)
// and an installer update without a signature. Prints one line
// {"manifest_url":URL,"public_key":HEX,"policies_sha256":HEX,"agent_sha256":HEX}
// on stdout (the key is the test signing key's public half), then serves
// until standard input ends.

#include "fakes/fake_mirror.h"
#include "fakes/fake_release_server.h"
#include "fakes/release_signing.h"

#include <nlohmann/json.hpp>

#include <iostream>
#include <unistd.h>

int main()
{
    using namespace dovoz::testing;
    FakeReleaseServer server;
    server.add_artifact("policies-1.2.0.json", R"({"policy":"fail-closed","version":"1.2.0"})");
    server.add_artifact("agent-0.7.0.gguf", generated_bytes(5, 0, 256 * 1024));
    server.add_artifact("guard-0.3.0.gguf", generated_bytes(6, 0, 64 * 1024));
    server.add_artifact("installer-0.3.0.deb", generated_bytes(7, 0, 64 * 1024));

    auto policies = server.signed_entry("policies", "1.2.0", 3, "policies-1.2.0.json");
    auto agent = server.signed_entry("agent-1.7b", "0.7.0", 7, "agent-0.7.0.gguf");
    auto guard = server.signed_entry("dovoz-4b", "0.3.0", 3, "guard-0.3.0.gguf");
    auto installer = server.signed_entry("app", "0.3.0", 3, "installer-0.3.0.deb");
    installer.signature.reset();
    server.set_channels({ { "policies", policies }, { "agent-1.7b", agent }, { "dovoz-4b", guard }, { "app", installer } });

    nlohmann::json hello = { { "manifest_url", server.manifest_url() }, { "public_key", test_update_public_key_hex() },
        { "policies_sha256", policies.sha256.value_or("") }, { "agent_sha256", agent.sha256.value_or("") } };
    std::cout << hello.dump() << std::endl;

    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) { }
    return 0;
}
