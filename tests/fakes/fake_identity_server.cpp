// fake-identity-service: the fake identity service (fake_identity_service.h)
// as a program of its own, for tests that cannot link it (the browser tests).
// Prints one line {"endpoints":{...},"api_key":KEY}, where endpoints is what
// the harness's DOVOZ_TEST_IDENTITY_ENDPOINTS takes, then serves until its
// standard input ends. Accounts are made through the service's own sign-up
// call (POST /v1/accounts:signUp?key=KEY on the identity origin).

#include "fakes/fake_identity_service.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <iostream>
#include <unistd.h>

int main()
{
    dovoz::testing::FakeIdentityService fake;
    if (fake.identity().port() <= 0 || fake.securetoken().port() <= 0) {
        std::cerr << "fake-identity-service: could not listen on 127.0.0.1\n";
        return 1;
    }
    nlohmann::json greeting = nlohmann::json::object();
    greeting["endpoints"] = nlohmann::json::parse(fake.endpoints_json());
    greeting["api_key"] = fake.api_key();
    std::cout << greeting.dump() << std::endl;

    char buffer[256];
    for (;;) {
        auto got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0 || (got < 0 && errno != EINTR))
            return 0;
    }
}
