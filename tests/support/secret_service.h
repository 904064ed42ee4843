#pragma once
// Tests against the real Secret Service of the session bus. Run them through
// scripts/with_secret_service.sh, which starts a private one and sets
// DOVOZ_REQUIRE_SECRET_SERVICE=1: then a missing service is a failure.
// Without that variable a missing service skips the test with the reason.

#include <optional>
#include <string>

namespace dovoz::testing {

// Why no Secret Service answers on the session bus, or nullopt when one does.
// Asks the bus without starting a service through activation.
[[nodiscard]] std::optional<std::string> secret_service_absence();

// DBUS_SESSION_BUS_ADDRESS, for child processes that must reach the same service.
[[nodiscard]] std::optional<std::string> session_bus_address();

// True when DOVOZ_REQUIRE_SECRET_SERVICE=1.
[[nodiscard]] bool secret_service_required();

// The value of the item with exactly these attributes, read straight from
// the service, or nullopt when there is none.
[[nodiscard]] std::optional<std::string> read_secret_item(std::string const& service, std::string const& account);

// Stores an item as the vault's own would look, in the default collection,
// without going through the vault (which refuses some values itself).
bool store_secret_item(std::string const& service, std::string const& account, std::string const& value);

// A collection of its own, created without a prompt, holding one item with
// the vault's attributes, then locked. Removed with the object.
class LockedCollection {
public:
    LockedCollection(std::string const& service, std::string const& account, std::string const& value);
    ~LockedCollection();
    LockedCollection(LockedCollection const&) = delete;
    LockedCollection& operator=(LockedCollection const&) = delete;

    [[nodiscard]] bool is_locked() const;

private:
    std::string m_path;
};

} // namespace dovoz::testing

// For a test's first line (or its fixture's SetUp).
#define DOVOZ_NEED_SECRET_SERVICE()                                                                                    \
    do {                                                                                                               \
        if (auto why = ::dovoz::testing::secret_service_absence()) {                                                   \
            if (::dovoz::testing::secret_service_required())                                                          \
                FAIL() << "DOVOZ_REQUIRE_SECRET_SERVICE=1 but " << *why;                                               \
            GTEST_SKIP() << *why << " (run through scripts/with_secret_service.sh)";                                   \
        }                                                                                                              \
    } while (0)
