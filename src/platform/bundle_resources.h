#pragma once
// The application bundle's resources folder: the helper programs and scripts
// that ship with the application (bin/llama-server, the guard exporter).
// On Linux it is the package's own folder under lib, beside the folder that
// holds the executable: /usr/lib/vorsel-guard-desktop for
// /usr/bin/vorsel-dovoz, where the filesystem hierarchy puts a package's
// helper programs. It is the only place looked at; a build tree has none, and
// finds its helpers through the settings and the environment instead.
// Any thread.

#include <filesystem>
#include <optional>

namespace dovoz {

// The resources folder of the executable at this absolute path (as the kernel
// names it: a replaced file's " (deleted)" suffix does not matter, only its
// folder does); nullopt for an empty or relative path.
[[nodiscard]] std::optional<std::filesystem::path> bundle_resource_dir_for(std::filesystem::path const& executable);

// The resources folder of the running executable, or nullopt when the
// executable's path cannot be read.
[[nodiscard]] std::optional<std::filesystem::path> bundle_resource_dir();

} // namespace dovoz
