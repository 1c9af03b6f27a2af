#pragma once

// Importing an activity through the companion program: run_activity_import starts the companion
// in its import mode with its standard output on a pipe, shows a modal wait dialog while the
// companion's own window runs, and when the companion ends checks its answer line and the FIT
// file it names (plugin_services/import_answer.h).
//
// The companion's command line (argv): its own path, "--import-activity" and the tag of the
// plug-in's interface language. It inherits the environment and starts in its install folder.
//
// Call on the host's UI thread from a parameter-change action; the call returns once the dialog
// has ended and the companion and everything it started are gone. On another thread, or without
// a display, nothing is started and the answer is "no import". While the dialog is open the
// host may call into the plug-in again; a second import started meanwhile is refused at once.

#include "i18n/languages.h"

#include <optional>
#include <string>
#include <string_view>

namespace vtc {

struct ActivityImportResult {
    std::string path;  // final path (UTF-8) of the accepted FIT file; empty unless it succeeded
    std::string error; // English text for the user, to translate; empty unless it failed
};
// Both empty: no import (the user cancelled, or the companion ended without an answer).

inline constexpr const char* kImportFailedMessage = "Activity import failed. Please try again.";
inline constexpr const char* kImportNotInstalledMessage =
    "Install the current Velotrace manager to import activities.";
inline constexpr const char* kImportWindowFailedMessage =
    "Could not open the activity import window.";

// Never throws.
ActivityImportResult run_activity_import() noexcept;

// The language's tag on the companion's command line ("en", "zh-Hans", "zh-Hant", "ja", "de",
// "fr", "it", "ko"); "en" for a value outside the languages.
std::string_view ui_language_tag(UiLanguage language) noexcept;

namespace internal {

// Where an import looks (tests place their own): the companion's folder and file name, the
// folder it saves imported activities in, and the user's data folder above that one, whose links
// are the user's own and followed ("/": none is).
struct ImportLocations {
    std::string install_folder;
    std::string program_name;
    std::string imported_folder;
    std::string data_folder = "/";
};

// The installed companion's locations, or the ones set_companion_locations installed.
ImportLocations default_import_locations();
// Makes the opener and the launcher use these locations instead of the installed companion's
// (tests, before any import runs); no value goes back to the installed ones.
void set_companion_locations(std::optional<ImportLocations> locations);
ActivityImportResult run_activity_import(const ImportLocations& locations) noexcept;

} // namespace internal

} // namespace vtc
