// fake-identity-service: the fake identity service as a program of its own,
// for tests that cannot link it (the browser tests). Prints one line
// {"endpoints":{...},"api_key":KEY} on stdout, where endpoints is what the
// harness's DOVOZ_TEST_IDENTITY_ENDPOINTS takes, then serves until standard
// input ends. Accounts are created through the service's own sign-up call.

#include "fakes/fake_identity_service.h"

#include <nlohmann/json.hpp>

#include <iostream>
#include <unistd.h>

int main()
{
    dovoz::testing::FakeIdentityService fake;
    nlohmann::json hello = { { "endpoints", nlohmann::json::parse(fake.endpoints_json()) }, { "api_key", fake.api_key() } };
    std::cout << hello.dump() << std::endl;

    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) { }
    return 0;
}
