/*
 * Compares memory and disk readings with fixed minimums and words the shortfalls as warnings.
 * get_system_readiness gathers the readings and passes them to readiness_from, which works from
 * its argument alone, so the thresholds can be tried with made-up values.
 */
#include "engine/system_readiness.h"

#include "models/model_catalogue.h"
#include "models/model_paths.h"

#include <system_error>

namespace dovoz {

SystemReadinessReport readiness_from(HostReadings const& readings)
{
    SystemReadinessReport report;
    report.os = readings.os;
    report.arch = readings.arch;
    // Tool output may hold any bytes; the report travels as JSON text.
    report.os_version = replace_invalid_utf8(readings.os_version.value_or(readings.os));
    // Without a brand the architecture name stands in, as the OS name does for a missing version.
    report.cpu_brand = replace_invalid_utf8(readings.cpu_brand.value_or(readings.arch));
    report.apple_silicon_metal_supported = readings.os == "macos" && readings.arch == "aarch64";
    report.total_ram_bytes = readings.total_ram_bytes;
    report.available_disk_bytes = readings.available_disk_bytes;
    report.model_storage_dir = replace_invalid_utf8(readings.model_storage_dir);
    report.meets_minimum_ram = readings.total_ram_bytes >= minimum_ram_bytes;
    report.meets_recommended_ram = readings.total_ram_bytes >= recommended_ram_bytes;
    report.meets_minimum_disk = readings.available_disk_bytes >= minimum_disk_bytes;

    // An unknown value (0) fails its minimum but raises no warning.
    auto ram = readings.total_ram_bytes;
    // At most one memory warning is given. With 6 GiB the first applies; with exactly 8 GiB the
    // minimum is met and the second applies; from 16 GiB on there is none.
    if (ram != 0 && ram < minimum_ram_bytes)
        report.warnings.emplace_back("System RAM is below 8 GiB; loading 4B + 1.7B models may cause heavy swapping.");
    else if (ram != 0 && ram < recommended_ram_bytes)
        report.warnings.emplace_back(
            "16 GiB RAM is recommended to keep Vorsel Doror 4B and Agent 1.7B warm simultaneously.");
    auto disk = readings.available_disk_bytes;
    if (disk != 0 && disk < minimum_disk_bytes)
        report.warnings.emplace_back(
            "Less than 6 GiB free disk space detected; free up space before downloading GGUF weights.");
    return report;
}

SystemReadinessReport get_system_readiness(HostFactSources const& sources)
{
    auto models_dir = default_models_dir();
    std::error_code ignored;
    // The folder is created first because free space is read for this very path below. The
    // error_code overload reports a failure without throwing.
    std::filesystem::create_directories(models_dir, ignored);

    HostReadings readings;
    readings.os = std::string(build_os());
    readings.arch = std::string(build_arch());
    readings.os_version = read_os_version(sources);
    readings.cpu_brand = read_cpu_brand(sources);
    readings.total_ram_bytes = read_total_ram_bytes(sources);
    readings.available_disk_bytes = read_available_disk_bytes(sources, models_dir);
    readings.model_storage_dir = display_path(models_dir);
    return readiness_from(readings);
}

} // namespace dovoz
