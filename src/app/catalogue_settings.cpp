/*
 * Gathers the catalogue's download URLs, project directory and expected file data for the two
 * local models. A file registered through the test seam wins over the applied update recorded in
 * the settings; with neither, the expectation stays empty. The map of test files is the only
 * shared state.
 */
#include "app/catalogue_settings.h"

#include "app/expected_model_file_test_seam.h"
#include "models/model_catalogue_ids.h"
#include "store/local_store.h"

#include <map>
#include <mutex>

namespace dovoz {

namespace {

std::mutex g_test_files_mutex;
std::map<std::string, ExpectedModelFile, std::less<>> g_test_files; // Guarded by g_test_files_mutex.

std::optional<ExpectedModelFile> test_file(std::string_view model_id)
{
    std::lock_guard lock(g_test_files_mutex);
    auto found = g_test_files.find(model_id);
    if (found == g_test_files.end())
        return std::nullopt;
    // Returned as a copy made while the lock is held, so a concurrent clear cannot leave the
    // caller with a dangling entry.
    return found->second;
}

} // namespace

CatalogueSettings catalogue_settings(LocalStore& store)
{
    // Both lookups below use this one copy, so the two models' values come from the same read.
    auto settings = store.get_settings();
    auto applied = [&settings](std::string_view channel) -> std::optional<ExpectedModelFile> {
        auto found = settings.applied_channel_updates.find(std::string(channel));
        if (found == settings.applied_channel_updates.end())
            return std::nullopt;
        return ExpectedModelFile { found->second.sha256, found->second.bytes };
    };
    auto expected = [&](std::string_view model_id, std::string_view channel) {
        if (auto replaced = test_file(model_id))
            return replaced;
        return applied(channel);
    };
    return { settings.agent_1_7b_download_url, settings.dovoz_4b_download_url, configured_dovoz_project_dir(),
        expected(catalogue::agent_model_id, kAgentModelChannel), expected(catalogue::guard_model_id, kGuardModelChannel) };
}

namespace test_seam {

void set_expected_model_file_for_testing(std::string const& model_id, ExpectedModelFile expected)
{
    std::lock_guard lock(g_test_files_mutex);
    // Registering the same id again replaces the earlier expectation.
    g_test_files.insert_or_assign(model_id, std::move(expected));
}

void clear_expected_model_files_for_testing()
{
    std::lock_guard lock(g_test_files_mutex);
    g_test_files.clear();
}

} // namespace test_seam

} // namespace dovoz
