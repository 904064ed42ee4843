#pragma once
// TEST SEAM, for tests and the test harness only. Points the vendors' fixed
// base URLs at loopback fakes and shortens the provider time-outs, process
// wide. The application never calls these functions, and no setting, command
// argument or environment variable of the application reaches them. Only
// loopback http(s) addresses are accepted, so even a stray call cannot send a
// provider key off this machine. Any thread.

#include "platform/result.h"
#include "providers/provider_endpoints.h"

#include <map>
#include <string>

namespace dovoz::test_seam {

// Replaces the whole override table: vendor id to base URL (no trailing "/").
// Fails, changing nothing, for an id that is not a vendor or an address that
// is not loopback.
[[nodiscard]] Result<void> set_vendor_base_urls_for_testing(std::map<std::string, std::string> const& base_urls);
void clear_vendor_base_urls_for_testing();

void set_provider_timeouts_for_testing(ProviderTimeouts timeouts);
void reset_provider_timeouts_for_testing();

} // namespace dovoz::test_seam
