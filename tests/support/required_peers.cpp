/*
 * Environment variables are read afresh at each call, and an unset one counts as empty text, so it
 * requires nothing.
 */
#include "support/required_peers.h"

#include <cstdlib>

namespace dovoz::testing {

namespace {

std::string variable(char const* name)
{
    auto const* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

bool peers_required()
{
    return variable("DOVOZ_REQUIRE_PEERS") == "1";
}

bool public_suites_required()
{
    auto ci = variable("CI");
    return ci == "true" || ci == "1";
}

} // namespace dovoz::testing
