#pragma once
// The five download commands as the dispatcher calls them. start runs in a
// command task and answers when the download ends; the others run on the
// main thread and touch only the manager's maps, the flags and (cancel with
// nothing running) the partial file.

#include "app/app_state.h"
#include "app/command_invocation.h"
#include "downloader/download_manager.h"
#include "platform/result.h"

#include <optional>
#include <string>
#include <vector>

namespace dovoz {

class EventSink;

// One of the two catalogue models, from customUrl when given (even empty),
// else from the settings' URL of that model; sends "download-progress".
// Answers the final path.
[[nodiscard]] Result<std::string> start_model_download(AppState const& state, EventSink& events,
    std::string const& model_id, std::optional<std::string> const& custom_url);

// Each answers null.
[[nodiscard]] Result<void> pause_model_download(AppState const& state, std::string const& model_id);
[[nodiscard]] Result<void> resume_model_download(AppState const& state, std::string const& model_id);
[[nodiscard]] Result<void> cancel_model_download(AppState const& state, std::string const& model_id);

// The last report of every model id; never fails.
[[nodiscard]] std::vector<DownloadProgressEvent> get_download_states(AppState const& state);

// The table's handlers of the five, and of saving the model hub's token in
// the keychain (its vault work on the blocking pool).
[[nodiscard]] Result<std::string> handle_start_model_download(CommandInvocation& call);
[[nodiscard]] Result<void> handle_pause_model_download(CommandInvocation& call);
[[nodiscard]] Result<void> handle_resume_model_download(CommandInvocation& call);
[[nodiscard]] Result<void> handle_cancel_model_download(CommandInvocation& call);
[[nodiscard]] Result<std::vector<DownloadProgressEvent>> handle_get_download_states(CommandInvocation& call);
[[nodiscard]] Result<void> handle_save_hf_download_token(CommandInvocation& call);

} // namespace dovoz
