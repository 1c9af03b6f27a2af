#pragma once

// The companion's activity-import mode ("--import-activity" [language]): it runs only with its
// standard output on a pipe (to answer the plug-in through), picks the window's language and
// runs the import window until it closes.
//
// Exit codes: 0 whenever the window closed (only the answer line tells the plug-in that an
// activity was imported), 2 when the mode cannot start or run, or when the answer could be
// written only in part.

#include "companion/import/window.h"
#include "companion/ui/ui_port.h"
#include "platform/system/app_data.h"

#include <functional>
#include <string_view>

namespace vtc {

struct ImportModeEnvironment {
    ui::UiSystem* ui = nullptr;
    // The process environment (the language when the command line names none).
    platform::EnvironmentLookup lookup;
    // Whether standard output is a pipe.
    std::function<bool()> output_is_pipe;
    // The services of the window; may throw (the mode then ends with 2).
    std::function<ImportWindowServices()> make_services;
    // Test programs only: called once the window is open.
    std::function<void(ActivityImportWindow& state, ui::Window& window)> opened;
};

int run_import_mode(std::string_view language_argument, const ImportModeEnvironment& environment);

} // namespace vtc
