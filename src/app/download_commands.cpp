/*
 * Connects the page's download commands to the download manager held in the application state.
 * Starting a download resolves a model id to a file name, URL, hash and size and passes them to
 * the resumable download; pause, resume and cancel hand the id to the manager as it is. The
 * handlers dereference call.state directly, so their table rows must ask for state.
 */
#include "app/download_commands.h"

#include "app/catalogue_settings.h"
#include "downloader/download_manager.h"
#include "models/model_catalogue.h"
#include "models/model_catalogue_ids.h"
#include "platform/events.h"
#include "vault/credential_commands.h"

namespace dovoz {

Result<std::string> start_model_download(AppState const& state, EventSink& events, std::string const& model_id,
    std::optional<std::string> const& custom_url)
{
    auto settings = catalogue_settings(*state.store);
    std::string filename;
    std::string settings_url;
    // Only these two ids get past this choice, so an unknown one ends before a download starts.
    // expected_model_file is dereferenced below on the strength of that, so a new model needs a
    // branch here and an entry there.
    if (model_id == catalogue::guard_model_id) {
        filename = catalogue::guard_filename;
        settings_url = settings.dovoz_4b_download_url;
    } else if (model_id == catalogue::agent_model_id) {
        filename = catalogue::agent_filename;
        settings_url = settings.agent_1_7b_download_url;
    } else {
        return Error("Unknown model '" + model_id + "'");
    }
    // After an update the settings URL names the update's file.
    auto expected = *expected_model_file(model_id, settings);

    // A custom URL changes only the source: the file name, hash and size passed along remain those
    // of the chosen model. value_or falls back only when no custom URL was given.
    return download_model_with_resume(*state.http_client, *state.downloads, *state.keychain_vault, model_id,
        custom_url.value_or(settings_url), filename, &events, expected.sha256, expected.bytes);
}

Result<void> pause_model_download(AppState const& state, std::string const& model_id)
{
    return state.downloads->pause(model_id);
}

Result<void> resume_model_download(AppState const& state, std::string const& model_id)
{
    return state.downloads->resume(model_id);
}

Result<void> cancel_model_download(AppState const& state, std::string const& model_id)
{
    return state.downloads->cancel(model_id, default_models_dir());
}

std::vector<DownloadProgressEvent> get_download_states(AppState const& state) { return state.downloads->states(); }

Result<std::string> handle_start_model_download(CommandInvocation& call)
{
    return start_model_download(
        *call.state, call.events, call.args.text("modelId"), call.args.optional_text("customUrl"));
}

Result<void> handle_pause_model_download(CommandInvocation& call)
{
    return pause_model_download(*call.state, call.args.text("modelId"));
}

Result<void> handle_resume_model_download(CommandInvocation& call)
{
    return resume_model_download(*call.state, call.args.text("modelId"));
}

Result<void> handle_cancel_model_download(CommandInvocation& call)
{
    return cancel_model_download(*call.state, call.args.text("modelId"));
}

Result<std::vector<DownloadProgressEvent>> handle_get_download_states(CommandInvocation& call)
{
    return get_download_states(*call.state);
}

Result<void> handle_save_hf_download_token(CommandInvocation& call)
{
    return save_hf_download_token(call.state->keychain_vault, call.runtime, call.args.text("token"));
}

} // namespace dovoz
