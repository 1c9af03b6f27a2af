#pragma once

// Modal dialogs: file choosers, message boxes, the tip dialog with a check box and a wait dialog
// with a periodic tick. Every text is shown as plain text (no markup, no mnemonics) and arrives
// already translated. A backend shows them: the system one (GTK3, dialogs_gtk.cpp), or a
// scripted one in tests (tests/support/scripted_dialogs.h).
//
// Threads: call only on the UI thread. The system backend initialises GTK on its first use
// (platform/gtk/gtk_setup.h) and answers every dialog as a cancel on any other thread, and when no
// display can be opened. A dialog blocks its caller but runs the thread's main loop meanwhile,
// so posted UI messages (platform/ui/ui_mailbox.h) are delivered while it is open.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vtc::platform {

struct FileFilter {
    std::string description; // e.g. "FIT files (*.fit)"
    std::string pattern;     // one pattern: "*.fit"; "*.*" means every file
};

enum class FileDialogMode { open, save };

struct FileDialogRequest {
    FileDialogMode mode = FileDialogMode::open;
    std::string title;
    std::vector<FileFilter> filters; // the first one is selected
    // Save only: appended (after a '.') to a chosen name that has no extension.
    std::string default_extension;
    // Save only: ask before a chosen existing file is replaced.
    bool confirm_overwrite = false;
};

enum class MessageBoxButtons { ok, yes_no };
enum class MessageBoxIcon { none, question, information };
enum class DialogAnswer { ok, yes, no, cancel };

struct MessageBoxRequest {
    std::string caption;
    std::string text;
    MessageBoxButtons buttons = MessageBoxButtons::ok;
    MessageBoxIcon icon = MessageBoxIcon::none;
    // Yes/no only: No is the default button (otherwise Yes).
    bool default_no = false;
};

struct TipDialogRequest {
    std::string title;
    std::string message;
    std::string checkbox_label;
    std::string ok_label;
};

struct TipDialogResult {
    bool ok = false;      // closed with the OK button (not Escape or the close box)
    bool checked = false; // the box was ticked when OK was pressed; false unless `ok`
};

struct WaitDialogRequest {
    std::string title;
    std::string text;
    std::string cancel_label;
    std::chrono::milliseconds tick_interval{30};
};

enum class WaitTick { keep_waiting, finished, failed };
enum class WaitDialogOutcome { finished, cancelled, failed };

class DialogBackend {
public:
    virtual ~DialogBackend() = default;

    // Whether dialogs can be shown on the calling thread at all; when not, each of them answers
    // at once as a cancel.
    virtual bool can_show() noexcept = 0;

    // The path the user picked (UTF-8), exactly as chosen: no default extension is added.
    // Confirms replacing an existing file itself when the request asks for it. No value on
    // cancel, on failure and for a name that is not valid UTF-8.
    virtual std::optional<std::string> choose_file(const FileDialogRequest& request) = 0;
    // Asks whether the existing file at `path` may be replaced; false on No or cancel.
    virtual bool confirm_overwrite(const std::string& path) = 0;
    virtual DialogAnswer message_box(const MessageBoxRequest& request) = 0;
    virtual TipDialogResult tip_dialog(const TipDialogRequest& request) = 0;
    // Shows the dialog and calls `tick` every tick_interval until it answers finished or
    // failed, or the user cancels (Cancel, Escape, close box). An exception from `tick` counts
    // as failed. `tick` never runs after this returns.
    virtual WaitDialogOutcome wait_dialog(const WaitDialogRequest& request,
                                          const std::function<WaitTick()>& tick) = 0;
};

// The GTK3 backend; lives as long as the process.
DialogBackend& system_dialog_backend() noexcept;

// A file dialog with the default extension applied as the system dialogs of other platforms do:
// a saved name without extension gets the default one, and when that names an existing file
// the replacement is confirmed again (No shows the chooser again). Never throws.
std::optional<std::string> run_file_dialog(DialogBackend& backend,
                                           const FileDialogRequest& request) noexcept;

} // namespace vtc::platform
