#pragma once
// The secret-store interface, implemented by the OS credential store and by the
// encrypted session file. Implementations lock their own data; any thread, but
// calls may block, so commands run them off the main thread.

#include "platform/result.h"

#include <optional>
#include <string>
#include <vector>

namespace dovoz {

class SecretVault {
public:
    virtual ~SecretVault() = default;

    virtual Result<void> set_secret(std::string const& account, std::string const& secret) = 0;
    virtual Result<std::optional<std::string>> get_secret(std::string const& account) = 0;
    virtual Result<void> delete_secret(std::string const& account) = 0;
    virtual Result<std::vector<std::string>> list_configured(std::vector<std::string> const& accounts) = 0;
};

} // namespace dovoz
