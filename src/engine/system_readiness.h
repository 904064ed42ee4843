#pragma once
// The readiness report: whether this machine can hold the two local models
// (memory, free disk space where they will be stored) against fixed
// minimums, computed afresh on every call from the operating system's own
// sources. Never fails: what cannot be read counts as unknown. Blocks while
// the host tools run; the command runs it on the blocking pool.

#include "platform/host_facts.h"
#include "platform/json.h"
#include "platform/record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dovoz {

struct SystemReadinessReport {
    std::string os;
    std::string arch;
    std::string os_version;
    std::string cpu_brand;
    bool apple_silicon_metal_supported { false };
    std::uint64_t total_ram_bytes { 0 };
    std::uint64_t available_disk_bytes { 0 };
    std::string model_storage_dir;
    bool meets_minimum_ram { false };
    bool meets_recommended_ram { false };
    bool meets_minimum_disk { false };
    std::vector<std::string> warnings;

    bool operator==(SystemReadinessReport const&) const = default;
};

DOVOZ_RECORD(SystemReadinessReport,
    field("os", &S::os),
    field("arch", &S::arch),
    field("os_version", &S::os_version),
    field("cpu_brand", &S::cpu_brand),
    field("apple_silicon_metal_supported", &S::apple_silicon_metal_supported),
    field("total_ram_bytes", &S::total_ram_bytes),
    field("available_disk_bytes", &S::available_disk_bytes),
    field("model_storage_dir", &S::model_storage_dir),
    field("meets_minimum_ram", &S::meets_minimum_ram),
    field("meets_recommended_ram", &S::meets_recommended_ram),
    field("meets_minimum_disk", &S::meets_minimum_disk),
    field("warnings", &S::warnings));

inline constexpr std::uint64_t readiness_gibibyte = 1073741824;
inline constexpr std::uint64_t minimum_ram_bytes = 8 * readiness_gibibyte;
inline constexpr std::uint64_t recommended_ram_bytes = 16 * readiness_gibibyte;
inline constexpr std::uint64_t minimum_disk_bytes = 6 * readiness_gibibyte;

// What was read from the machine; nullopt and 0 mean unknown.
struct HostReadings {
    std::string os;
    std::string arch;
    std::optional<std::string> os_version;
    std::optional<std::string> cpu_brand;
    std::uint64_t total_ram_bytes { 0 };
    std::uint64_t available_disk_bytes { 0 };
    std::string model_storage_dir;
};

// The flags and warnings for those readings.
[[nodiscard]] SystemReadinessReport readiness_from(HostReadings const& readings);

// Creates the models folder (a failure is ignored), reads the machine and
// reports.
[[nodiscard]] SystemReadinessReport get_system_readiness(HostFactSources const& sources = {});

} // namespace dovoz
