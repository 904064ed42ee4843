#pragma once
// One hashing pass per file at a time. A caller that asks for a file while a
// pass over it runs waits for that pass and takes its result, unless the file
// changed meanwhile (device, inode, size or modification time), in which case
// it hashes again. Any thread; a caller blocks for as long as its pass, or the
// pass it waits on, reads.

#include "platform/result.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace dovoz {

class FileHashPasses {
public:
    using Hasher = std::function<Result<std::string>(std::filesystem::path const&)>;

    explicit FileHashPasses(Hasher hasher);
    FileHashPasses(FileHashPasses const&) = delete;
    FileHashPasses& operator=(FileHashPasses const&) = delete;

    // The hasher's answer for the file: its digest or its error text, shared
    // with every caller that waited on the same pass.
    Result<std::string> hash(std::filesystem::path const& path);

    // How many callers wait on the running pass over this path.
    [[nodiscard]] std::size_t waiting_on(std::filesystem::path const& path) const;

private:
    struct Pass;
    Result<std::string> run_pass(std::string const& key, std::filesystem::path const& path, Pass& pass);

    Hasher m_hasher;
    mutable std::mutex m_mutex;
    // The running pass of each path, keyed by the path as given. Guarded by m_mutex.
    std::map<std::string, std::shared_ptr<Pass>> m_passes;
};

} // namespace dovoz
