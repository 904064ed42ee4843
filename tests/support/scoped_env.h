#pragma once
// Sets or unsets environment variables for one test and restores them after.
// Use only while no other thread reads the environment.

#include <map>
#include <optional>
#include <string>

namespace dovoz::testing {

class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;

    void set(std::string const& name, std::string const& value);
    void unset(std::string const& name);

private:
    void remember(std::string const& name);
    std::map<std::string, std::optional<std::string>> m_saved;
};

} // namespace dovoz::testing
