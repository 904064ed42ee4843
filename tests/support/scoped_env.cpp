/*
 * set() and unset() both save a variable's state through remember() before changing it, and the
 * destructor puts the saved states back.
 */
#include "support/scoped_env.h"

#include <cstdlib>

namespace dovoz::testing {

ScopedEnv::~ScopedEnv()
{
    for (auto const& [name, value] : m_saved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

void ScopedEnv::remember(std::string const& name)
{
    // Only the first state counts: after two set() calls on one name, the value from before both
    // is restored.
    if (m_saved.count(name))
        return;
    char const* value = std::getenv(name.c_str());
    m_saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
}

void ScopedEnv::set(std::string const& name, std::string const& value)
{
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(std::string const& name)
{
    remember(name);
    ::unsetenv(name.c_str());
}

} // namespace dovoz::testing
