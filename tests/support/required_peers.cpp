#include "support/required_peers.h"

#include <cstdlib>

namespace dovoz::testing {

bool peers_required()
{
    auto const* value = std::getenv("DOVOZ_REQUIRE_PEERS");
    return value && std::string(value) == "1";
}

} // namespace dovoz::testing
