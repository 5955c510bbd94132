#pragma once
// The page's ways to the desktop: the native open and save dialogs, showing a file the program
// wrote in the file manager, the maker's web pages in the browser, and the user's answer when the
// program asked whether to quit.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "dispatch/command_request.hpp"
#include "errors.hpp"
#include "state/app_state.hpp"

namespace orvane {

// The maker's pages, fixed in the program; the page never passes an address.
inline constexpr std::string_view kManualUrl = "https://www.brisel-ware.com/orvane/manual";
inline constexpr std::string_view kCommunityUrl = "https://www.brisel-ware.com/orvane/community";
inline constexpr std::string_view kProductUrl = "https://www.brisel-ware.com/orvane";
inline constexpr std::string_view kDownloadUrl = "https://www.brisel-ware.com/orvane#yarro";

// The coded errors of these commands.
AppError reveal_failed_error(const SystemFailure& failure);
AppError browser_failed_error(std::string_view url, const SystemFailure& failure);

// Shows the open (or save) dialog with one "TOML" filter; the accepted path is entered as chosen
// for reading (or writing) and answered as text; none when the user cancelled.
std::expected<std::optional<std::string>, AppError> file_pick(AppHandle& app, AppState& state, bool save,
                                                              const std::string& title, const std::string& name);

// How the page reaches the user's files through this door: {"dialogs": the native dialogs can be
// shown (paths chosen there), "max_bytes": the largest file the page may hand over otherwise}.
Json file_access_report(const AppHandle& app);

// Opens the folder of a file the program wrote in this run in the file manager.
std::expected<void, AppError> reveal_path(AppState& state, const std::string& path);

// Opens one of the maker's pages in the user's browser.
std::expected<void, AppError> browser_open_url(std::string_view url);

// The user confirmed quitting: no close or exit is refused any more, and the program exits with 0.
void quit_confirmed(AppHandle& app, AppState& state);
// The user stays: nothing changes, the next close is asked about again.
void quit_cancelled(AppState& state);

}  // namespace orvane
