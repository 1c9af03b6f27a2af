#pragma once

// The effects' own dialogs and the opener of the companion program. Each runs synchronously on
// the host's UI thread, inside the effect action that asks for it, and shows its English texts
// translated into the plug-in's interface language (i18n: translate, current_ui_language).
// Called on any other thread, or without a display, every dialog answers as if cancelled. None of
// them throws.

#include "platform/gtk/dialogs.h"

#include <optional>
#include <string>
#include <string_view>

namespace vtc {

// The privacy note of the error-diagnostics switch, one translated text; the switch's hint uses
// the same key.
inline constexpr std::string_view kErrorDiagnosticsNote =
    "Sends limited error reports with stack addresses, app/host/OS versions and render details. "
    "No FIT data, GPS positions or full paths are sent. Turn off to stop reports on this "
    "computer.";

// Open dialog for one existing FIT file ("FIT files (*.fit)", then "All files (*.*)"); the chosen
// path in UTF-8, or no value.
std::optional<std::string> choose_fit_file() noexcept;
// Open dialog for one existing layout preset file (".vtclayout" only).
std::optional<std::string> choose_layout_file_to_load() noexcept;
// Save dialog for a layout preset file: ".vtclayout" is added to a name without extension, and
// replacing an existing file is confirmed.
std::optional<std::string> choose_layout_file_to_save() noexcept;

// Asks to turn error diagnostics off (when on) or on; true on Yes.
bool confirm_error_diagnostics_change(bool currently_on) noexcept;
// Asks to restore the saved default layout, No being the default button; true on Yes.
bool confirm_reset_default_layout() noexcept;
// Shows the timeline editing tip unless the user hid it; OK with the box ticked hides it for
// good. False only when that choice could not be stored.
bool show_timeline_editing_tip() noexcept;
// The help on the timeline activity colours: always with `always_show`, otherwise only the first
// time in this process (a forced showing counts as the first).
void show_timeline_activity_colors_help(bool always_show) noexcept;

// Starts the installed companion program (a regular file with one link, reached without a
// symbolic link) without arguments, as an independent process that outlives the host; true when
// it started. The caller words its own message when it did not.
bool open_companion_program() noexcept;
bool request_open_companion_program() noexcept;

namespace internal {

// The backend the dialogs above use: the system one unless tests installed another. Answers the
// backend that was in place. Not thread-safe; tests install theirs before showing dialogs.
platform::DialogBackend* set_dialog_backend(platform::DialogBackend* backend) noexcept;
platform::DialogBackend& dialog_backend() noexcept;

// Forgets that the colours help was shown, as in a new process (tests).
void reset_colors_help_shown() noexcept;

// Starts the program `name` in `folder` the way open_companion_program does (tests).
bool open_program(std::string_view folder, std::string_view name) noexcept;

} // namespace internal

} // namespace vtc
