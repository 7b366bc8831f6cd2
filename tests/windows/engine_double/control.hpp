#pragma once
// How a test steers the engine double: environment variables, read at the moment they matter, so
// one test program can change them between calls.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace engine_double {

// DESKVIEW_ENGINE_DOUBLE_RECORD: the file every call and event is appended to, one JSON object
// a line. Unset: nothing is recorded.
[[nodiscard]] std::optional<std::filesystem::path> record_file();

// DESKVIEW_ENGINE_DOUBLE_INBOX: the file polled for page messages and new-window requests.
[[nodiscard]] std::optional<std::filesystem::path> inbox_file();

// DESKVIEW_ENGINE_DOUBLE_DOWNLOADS: the folder a download is first proposed in (the engine's is the
// user's Downloads folder); the temporary folder when unset.
[[nodiscard]] std::filesystem::path downloads_folder();

// DESKVIEW_ENGINE_DOUBLE_FAIL: which creation reports E_FAIL through its completion handler.
enum class Failure { none, environment, controller };
[[nodiscard]] Failure injected_failure();

// DESKVIEW_ENGINE_DOUBLE_OLD_KEY_ARGS: set (to anything), the engine is a runtime from before
// 1.0.2210.55, whose key arguments have no second interface (IsBrowserAcceleratorKeyEnabled).
[[nodiscard]] bool old_key_arguments();

// DESKVIEW_ENGINE_DOUBLE_ENVIRONMENT_DELAY_MS: how long the environment's completion waits (a
// slow first start of the engine); 0 when unset or not a number.
[[nodiscard]] unsigned environment_delay_ms();

// DESKVIEW_ENGINE_DOUBLE_CONTROLLER_DELAY_MS: how long a web view's creation takes; meanwhile a
// window destroyed under it ends the creation with E_ABORT from inside DestroyWindow, as the
// engine's does. 0 when unset or not a number.
[[nodiscard]] unsigned controller_delay_ms();

// DESKVIEW_ENGINE_DOUBLE_FOLDER_IN_USE: how many of the next web view creations find the data
// folder held by another browser process (their completion reports HRESULT_FROM_WIN32(ERROR_BUSY)).
// Each such answer counts the variable down, in this process. True when this one is such an answer.
[[nodiscard]] bool take_folder_in_use_answer();

// DESKVIEW_ENGINE_DOUBLE_BROWSER_LINGER_MS: how long an environment's browser process stays after
// its last web view closed, holding the data folder, before it exits (BrowserProcessExited);
// "never": it stays as long as the program runs, and past it. 0 when unset.
[[nodiscard]] std::optional<unsigned> browser_linger_ms();

// DESKVIEW_ENGINE_DOUBLE_OLD_ENVIRONMENT=1: an engine from before ICoreWebView2Environment5,
// whose environment answers for no later interface and tells nobody of its browser's end.
[[nodiscard]] bool old_environment();

// DESKVIEW_ENGINE_DOUBLE_NO_PRINT=1: an engine from before 1.0.1518.46, without a print of the
// host's (no ICoreWebView2_16, no ICoreWebView2Environment6).
[[nodiscard]] bool no_print_api();

// DESKVIEW_ENGINE_DOUBLE_PRINTERS: the printers installed, separated by "|", the first the
// system's default. Unset: one, "Microsoft Print to PDF".
[[nodiscard]] std::vector<std::wstring> installed_printers();

// DESKVIEW_ENGINE_DOUBLE_HOLD_PRINTS=1: a print to a printer is being handed over until the
// inbox says {"print_finished": true} (to that web view); otherwise it is handed over at once.
[[nodiscard]] bool hold_prints();

}  // namespace engine_double
