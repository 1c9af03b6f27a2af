/*
 * Builds each dialog's request from English texts, translates them when the dialog is shown, and
 * hands the request to dialog_backend(). Every exception becomes the answer a cancelled dialog
 * gives: no value, false, or true for the tip. dialog_backend() is the backend stored by
 * set_dialog_backend when there is one, otherwise the system backend, so tests can drive every
 * dialog here without a display. The colours help keeps one process-wide flag. The companion
 * opener takes its folder from default_import_locations and launches only what
 * open_verified_program accepted.
 */
#include "plugin_services/dialogs.h"

#include "i18n/ui_language.h"
#include "platform/process/child_process.h"
#include "platform/process/install_paths.h"
#include "plugin_services/activity_import.h"
#include "plugin_services/verified_paths.h"
#include "session/user_settings.h"

#include <atomic>

namespace vtc {
namespace {

// Null means the system backend. set_dialog_backend writes it without a lock, so it is changed
// only before any dialog runs.
platform::DialogBackend* g_backend = nullptr;

// Set by the first showing of the colours help, forced or not, and cleared only by
// reset_colors_help_shown.
std::atomic<bool> g_colors_help_shown{false};

// Looks the text up in the language that is current at this call, so a language change reaches the
// next dialog opened.
std::string tr(std::string_view english) {
    return std::string(translate(current_ui_language(), english));
}

// Only the description is translated; the pattern goes to the backend unchanged.
platform::FileFilter filter(std::string_view description, std::string_view pattern) {
    return {tr(description), std::string(pattern)};
}

platform::FileFilter all_files() {
    return filter("All files (*.*)", "*.*");
}

platform::FileFilter layout_files() {
    return filter("VTC layouts (*.vtclayout)", "*.vtclayout");
}

// True only for a Yes answer; No, closing the box or any other answer gives false. default_no
// makes No the preselected button.
bool ask_yes_no(std::string caption, std::string text, bool default_no) {
    platform::MessageBoxRequest request;
    request.caption = std::move(caption);
    request.text = std::move(text);
    request.buttons = platform::MessageBoxButtons::yes_no;
    request.icon = platform::MessageBoxIcon::question;
    request.default_no = default_no;
    return internal::dialog_backend().message_box(request) == platform::DialogAnswer::yes;
}

// Shown through tr, so this English text is what the translation is looked up by.
constexpr std::string_view kColorsHelpText =
    "Color the selected VTC FX clip with duration markers:\n\n"
    "Blue \u2014 before activity\n"
    "Yellow \u2014 FIT timer pauses\n"
    "Red \u2014 after activity\n\n"
    "On the Edit page, run Workspace > Scripts > Velotrace > Mark Activity Regions (under Edit "
    "in some Resolve versions).\n\n"
    "No playhead positioning is needed on the first run. Run the script again after trimming "
    "either edge.";

constexpr std::string_view kTipMessage =
    "The combined Overlay has many controls, which can make selecting, cutting or dragging its "
    "clip in DaVinci Resolve slow.\n\n"
    "After setting up the gauge layout, right-click the Overlay clip on the timeline and choose "
    "New Compound Clip... to improve editing responsiveness.\n\n"
    "To adjust the gauges later, open the compound clip's internal timeline.";

} // namespace

namespace internal {

platform::DialogBackend* set_dialog_backend(platform::DialogBackend* backend) noexcept {
    platform::DialogBackend* previous = g_backend;
    g_backend = backend;
    return previous;
}

platform::DialogBackend& dialog_backend() noexcept {
    // Chosen on every call, so passing null to set_dialog_backend brings back the system backend.
    return g_backend != nullptr ? *g_backend : platform::system_dialog_backend();
}

void reset_colors_help_shown() noexcept {
    g_colors_help_shown.store(false);
}

bool open_program(std::string_view folder, std::string_view name) noexcept {
    try {
        // Only a program that open_verified_program accepted is launched: its opened descriptor,
        // with its path as the one argument-list entry. Refusal, a failed launch or any exception
        // gives false.
        const std::optional<VerifiedProgram> verified = open_verified_program(folder, name);
        return verified && platform::launch_detached(verified->program.get(), {verified->path});
    } catch (...) {
        return false;
    }
}

} // namespace internal

std::optional<std::string> choose_fit_file() noexcept try {
    platform::FileDialogRequest request;
    request.mode = platform::FileDialogMode::open;
    request.title = tr("Choose a local FIT activity file");
    request.filters = {filter("FIT files (*.fit)", "*.fit"), all_files()};
    return platform::run_file_dialog(internal::dialog_backend(), request);
} catch (...) {
    return std::nullopt;
}

std::optional<std::string> choose_layout_file_to_load() noexcept try {
    platform::FileDialogRequest request;
    request.mode = platform::FileDialogMode::open;
    request.title = tr("Load a Velotrace layout");
    request.filters = {layout_files()};
    return platform::run_file_dialog(internal::dialog_backend(), request);
} catch (...) {
    return std::nullopt;
}

std::optional<std::string> choose_layout_file_to_save() noexcept try {
    platform::FileDialogRequest request;
    request.mode = platform::FileDialogMode::save;
    request.title = tr("Save the current layout and styles");
    request.filters = {layout_files()};
    request.default_extension = "vtclayout";
    request.confirm_overwrite = true;
    return platform::run_file_dialog(internal::dialog_backend(), request);
} catch (...) {
    return std::nullopt;
}

bool confirm_error_diagnostics_change(bool currently_on) noexcept try {
    // When diagnostics are on the question is whether to turn them off, and the other way round.
    // default_no is false here, so Yes is preselected, unlike the reset confirmation.
    const std::string question = tr(currently_on ? "Turn off error diagnostics on this computer?"
                                                 : "Turn on error diagnostics on this computer?");
    // The note first, then a blank line and the question.
    return ask_yes_no(tr("Error Diagnostics"), tr(kErrorDiagnosticsNote) + "\n\n" + question,
                      false);
} catch (...) {
    return false;
}

bool confirm_reset_default_layout() noexcept try {
    return ask_yes_no(tr("Reset to Saved Default Layout"),
                      tr("Restore the last saved default layout?"), true);
} catch (...) {
    return false;
}

bool show_timeline_editing_tip() noexcept try {
    // Already hidden: nothing is shown and true comes back, as there is nothing to store.
    if (read_hide_composite_performance_tip()) {
        return true;
    }
    platform::TipDialogRequest request;
    request.title = tr("Timeline Editing Tip");
    request.message = tr(kTipMessage);
    request.checkbox_label = tr("Don't show this again");
    request.ok_label = tr("OK");
    const platform::TipDialogResult result = internal::dialog_backend().tip_dialog(request);
    // Both must hold, so ticking the box and then cancelling hides nothing. The write's result is
    // the only way to get false.
    if (result.ok && result.checked) {
        return write_hide_composite_performance_tip();
    }
    return true;
} catch (...) {
    return true; // nothing was stored, and nothing failed to be
}

void show_timeline_activity_colors_help(bool always_show) noexcept try {
    // exchange marks the help as shown and reports the earlier state in one step, so two
    // non-forced callers never both see a first showing. Example: a first call with false shows
    // the help, and a later call with false sees true and returns. A first call with true also
    // sets the flag, so later non-forced calls stay silent.
    const bool shown_before = g_colors_help_shown.exchange(true);
    if (!always_show && shown_before) {
        return;
    }
    platform::MessageBoxRequest request;
    request.caption = tr("Timeline Activity Colors");
    request.text = tr(kColorsHelpText);
    request.buttons = platform::MessageBoxButtons::ok;
    request.icon = platform::MessageBoxIcon::information;
    internal::dialog_backend().message_box(request);
} catch (...) {
}

bool open_companion_program() noexcept try {
    // Once set_companion_locations has installed test locations, this answers those.
    const internal::ImportLocations locations = internal::default_import_locations();
    return internal::open_program(locations.install_folder, locations.program_name);
} catch (...) {
    return false;
}

bool request_open_companion_program() noexcept {
    // Forwards the call and gives the same answer.
    return open_companion_program();
}

} // namespace vtc
