// The GTK3 dialog backend. Texts go through gtk_label_new, gtk_window_set_title and
// gtk_button_new_with_label, none of which reads markup or mnemonics; the file chooser's own
// buttons and the overwrite question use GTK's translations, as the system dialogs elsewhere
// speak the system's language. GTK is called through the table opened on first use.

#include "platform/gtk/dialogs.h"

#include "platform/encoding/utf8.h"
#include "platform/gtk/gtk_functions.h"
#include "platform/gtk/gtk_setup.h"

#include <cctype>
#include <memory>
#include <string>

namespace vtc::platform {
namespace {

// Dialog sizes are given in the dialog units of a 9-point interface font: about 1.75 pixels
// across and 1.875 down at 96 DPI.
constexpr int dialog_units_x(int units) {
    // Integer arithmetic truncates: 360 units give 360 * 7 / 4 = 630 pixels.
    return units * 7 / 4;
}
constexpr int dialog_units_y(int units) {
    // Truncates like dialog_units_x: 194 units give 2910 / 8 = 363 pixels, 136 units give 255.
    return units * 15 / 8;
}

// Our own response ids for the wait dialog's ends that are not a button.
constexpr int kResponseFinished = 1;
// Both ids are positive, so they cannot collide with GTK's own GtkResponseType values, which are
// all negative, such as the Cancel button's response.
constexpr int kResponseFailed = 2;

// Valid once gtk_ready() is true.
const GtkFunctions& gtk() {
    // Dereferences without a check, so every caller must have seen gtk_ready() true; set-up
    // reports not ready whenever the table is null.
    return *gtk_functions();
}

const char* gtk_text(const char* text) {
    // The ids keep GTK's underscores and exact wording so that they match its "gtk30" catalog;
    // without a translation the id itself comes back, in English.
    return g_dgettext("gtk30", text);
}

struct GCharDeleter {
    // Frees strings that GLib and GTK hand over to the caller; the trailing underscore of GString_
    // keeps it apart from GLib's own GString type.
    void operator()(gchar* text) const noexcept { g_free(text); }
};
using GString_ = std::unique_ptr<gchar, GCharDeleter>;

// Every dialog here is made without a parent window, so it is kept modal, above other windows and
// centred on the screen rather than on an owner.
void prepare_window(GtkWidget* dialog, const std::string& title) {
    gtk().gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk().gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk().gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk().gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
}

// GTK matches patterns by case, the file systems of the other platforms do not: "*.fit" becomes
// "*.[fF][iI][tT]", and "*.*" every file.
std::string case_blind_pattern(const std::string& pattern) {
    // "*.*" becomes "*" so that names without any dot still match.
    if (pattern == "*.*") {
        return "*";
    }
    std::string out;
    for (const char c : pattern) {
        // The cast keeps isalpha and the case functions defined for bytes above 0x7F. Those bytes,
        // and anything the locale does not count as a letter, are copied unchanged. Example:
        // "*.d2" gives "*.[dD]2".
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalpha(byte) != 0) {
            out += '[';
            out += static_cast<char>(std::tolower(byte));
            out += static_cast<char>(std::toupper(byte));
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

GtkWidget* plain_label(const std::string& text) {
    // gtk_label_new takes the text literally. The label wraps at about 60 characters and sits at
    // the top left of its space, so long messages grow the dialog downward.
    GtkWidget* label = gtk().gtk_label_new(text.c_str());
    gtk().gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk().gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
    gtk().gtk_label_set_yalign(GTK_LABEL(label), 0.0F);
    gtk().gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    return label;
}

void add_plain_button(GtkWidget* dialog, const std::string& text, int response) {
    GtkWidget* button = gtk().gtk_button_new_with_label(text.c_str());
    // Can-default lets gtk_dialog_set_default_response make this button the one that Enter
    // activates.
    gtk().gtk_widget_set_can_default(button, TRUE);
    gtk().gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, response);
    // gtk_dialog_add_action_widget leaves the button hidden. The dialogs later call
    // gtk_widget_show_all on the content area only, which does not reach the action area, so the
    // button is shown here.
    gtk().gtk_widget_show(button);
}

GtkWidget* padded_content(GtkWidget* dialog) {
    GtkWidget* content = gtk().gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    // 12 pixels around the content area and between its children.
    gtk().gtk_container_set_border_width(GTK_CONTAINER(content), 12);
    gtk().gtk_box_set_spacing(GTK_BOX(content), 12);
    return content;
}

// The chooser adds what it picks to the user's recently used files, whatever it is asked (GTK's
// own switch for that list would empty it at its next write). It adds it a moment later, once it
// knows the file's type; our choice is taken out again when it arrives, unless it was listed
// before. Runs on the GTK thread only.
class RecentFileWatch {
public:
    // Converts the path, in file-name encoding, to the file URI that the recent list stores.
    // Nothing is done when there is no manager or the path cannot be converted.
    static void keep_out(const std::string& path) {
        GtkRecentManager* manager = gtk().gtk_recent_manager_get_default();
        GString_ uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
        if (manager == nullptr || !uri) {
            return;
        }
        gint listed = 0; // an empty list cannot be asked for an item
        g_object_get(manager, "size", &listed, nullptr);
        // A file that was listed before only gets an updated entry from the chooser, so it is left
        // in the list.
        if (listed > 0 && gtk().gtk_recent_manager_has_item(manager, uri.get())) {
            return;
        }
        // The watch owns itself from here on. It is deleted either in changed, once the URI
        // appears, or in give_up after 10 seconds, whichever comes first.
        auto* watch = new RecentFileWatch(manager, uri.get());
        watch->handler_ =
            g_signal_connect(manager, "changed", G_CALLBACK(&RecentFileWatch::changed), watch);
        // It gives up if the file never arrives.
        watch->timer_ = g_timeout_add_seconds(10, &RecentFileWatch::give_up, watch);
    }

private:
    RecentFileWatch(GtkRecentManager* manager, std::string uri)
        : manager_(manager), uri_(std::move(uri)) {}

    // Runs on every change of the list. Changes that do not yet include our URI are ignored, and
    // the watch keeps waiting.
    static void changed(GtkRecentManager* manager, gpointer data) {
        auto* watch = static_cast<RecentFileWatch*>(data);
        if (!gtk().gtk_recent_manager_has_item(manager, watch->uri_.c_str())) {
            return;
        }
        // The handler is disconnected and the timer removed before the item is taken out, so that
        // neither the change caused by the removal nor a late timeout reaches the watch after it
        // is deleted.
        g_signal_handler_disconnect(manager, watch->handler_);
        g_source_remove(watch->timer_);
        gtk().gtk_recent_manager_remove_item(manager, watch->uri_.c_str(), nullptr);
        delete watch;
    }

    // Returning G_SOURCE_REMOVE drops the timer itself, so only the signal handler is disconnected
    // before the watch is deleted.
    static gboolean give_up(gpointer data) {
        auto* watch = static_cast<RecentFileWatch*>(data);
        g_signal_handler_disconnect(watch->manager_, watch->handler_);
        delete watch;
        return G_SOURCE_REMOVE;
    }

    GtkRecentManager* manager_;
    std::string uri_;
    // handler_ and timer_ are set by keep_out right after construction; the callbacks use both ids
    // to undo each other.
    gulong handler_ = 0;
    guint timer_ = 0;
};

// Lives on wait_dialog's stack. The timer that receives its address is always removed, either by
// itself or by wait_dialog, before wait_dialog returns.
struct WaitContext {
    GtkWidget* dialog = nullptr;
    const std::function<WaitTick()>* tick = nullptr;
    // Zero once the source has removed itself, so that wait_dialog does not remove a stale id.
    guint timer = 0;
};

// Runs inside gtk_dialog_run's loop. An exception from tick must not unwind through GLib's C
// frames, so it is caught and counted as a failure.
gboolean on_wait_tick(gpointer data) {
    auto* context = static_cast<WaitContext*>(data);
    WaitTick result = WaitTick::failed;
    try {
        result = (*context->tick)();
    } catch (...) {
        result = WaitTick::failed;
    }
    if (result == WaitTick::keep_waiting) {
        return G_SOURCE_CONTINUE;
    }
    // Returning G_SOURCE_REMOVE below ends the source, so its id is cleared here first.
    context->timer = 0;
    // Makes the pending gtk_dialog_run in wait_dialog return this id.
    gtk().gtk_dialog_response(GTK_DIALOG(context->dialog),
                              result == WaitTick::finished ? kResponseFinished : kResponseFailed);
    return G_SOURCE_REMOVE;
}

class GtkDialogBackend final : public DialogBackend {
public:
    bool can_show() noexcept override { return gtk_ready(); }

    // Gives nullopt when GTK is not ready, when the dialog ends in any way other than its accept
    // button, or when the chosen name is not valid UTF-8.
    std::optional<std::string> choose_file(const FileDialogRequest& request) override {
        if (!gtk_ready()) {
            return std::nullopt;
        }
        const bool save = request.mode == FileDialogMode::save;
        GtkWidget* dialog = gtk().gtk_file_chooser_dialog_new(
            request.title.c_str(), nullptr,
            save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, gtk_text("_Cancel"),
            GTK_RESPONSE_CANCEL, gtk_text(save ? "_Save" : "_Open"), GTK_RESPONSE_ACCEPT, nullptr);
        prepare_window(dialog, request.title);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        // Local-only files always have a file-system path, which gtk_file_chooser_get_filename
        // needs to return a name.
        gtk().gtk_file_chooser_set_local_only(chooser, TRUE);
        gtk().gtk_file_chooser_set_select_multiple(chooser, FALSE);
        if (save) {
            // The overwrite question only exists for saving, so it is left alone when opening a
            // file.
            gtk().gtk_file_chooser_set_do_overwrite_confirmation(
                chooser, request.confirm_overwrite ? TRUE : FALSE);
        }
        for (const FileFilter& filter : request.filters) {
            GtkFileFilter* gtk_filter = gtk().gtk_file_filter_new();
            gtk().gtk_file_filter_set_name(gtk_filter, filter.description.c_str());
            // Each request filter becomes one GTK filter with one pattern, added in request order.
            gtk().gtk_file_filter_add_pattern(gtk_filter,
                                              case_blind_pattern(filter.pattern).c_str());
            gtk().gtk_file_chooser_add_filter(chooser, gtk_filter);
        }
        gtk().gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        std::optional<std::string> result;
        // Any other response, such as Cancel or closing the window, leaves result empty.
        if (gtk().gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
            const GString_ name(gtk().gtk_file_chooser_get_filename(chooser));
            // The name is in file-system encoding. A name that is not UTF-8 is refused, but it is
            // still kept out of the recent list, since the chooser lists it either way.
            if (name && is_valid_utf8(name.get())) {
                result = std::string(name.get());
            }
            if (name) {
                RecentFileWatch::keep_out(name.get());
            }
        }
        // Destroyed only after the file name has been read from the chooser.
        gtk().gtk_widget_destroy(dialog);
        return result;
    }

    // Answers false, which means do not replace, when GTK is not ready or the question is
    // dismissed.
    bool confirm_overwrite(const std::string& path) override {
        if (!gtk_ready()) {
            return false;
        }
        // Only the last path component is shown in the question.
        const GString_ base(g_path_get_basename(path.c_str()));
        // GTK's own question, in the words its chooser uses for a typed name.
        const GString_ question(g_strdup_printf(
            gtk_text("A file named “%s” already exists.  Do you want to replace it?"), base.get()));
        GtkWidget* dialog =
            gtk().gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                         GTK_BUTTONS_NONE, "%s", question.get());
        prepare_window(dialog, "");
        gtk().gtk_dialog_add_button(GTK_DIALOG(dialog), gtk_text("_Cancel"), GTK_RESPONSE_CANCEL);
        gtk().gtk_dialog_add_button(GTK_DIALOG(dialog), gtk_text("_Replace"), GTK_RESPONSE_ACCEPT);
        // Cancel is the default, so pressing Enter never replaces the file.
        gtk().gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        const bool replace = gtk().gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT;
        gtk().gtk_widget_destroy(dialog);
        return replace;
    }

    DialogAnswer message_box(const MessageBoxRequest& request) override {
        if (!gtk_ready()) {
            return DialogAnswer::cancel;
        }
        // Any icon other than question and information gets GTK_MESSAGE_OTHER, which shows no
        // icon.
        GtkMessageType type = GTK_MESSAGE_OTHER;
        if (request.icon == MessageBoxIcon::question) {
            type = GTK_MESSAGE_QUESTION;
        } else if (request.icon == MessageBoxIcon::information) {
            type = GTK_MESSAGE_INFO;
        }
        GtkWidget* dialog = gtk().gtk_message_dialog_new(
            nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", request.text.c_str());
        prepare_window(dialog, request.caption);
        if (request.buttons == MessageBoxButtons::yes_no) {
            gtk().gtk_dialog_add_button(GTK_DIALOG(dialog), gtk_text("_Yes"), GTK_RESPONSE_YES);
            gtk().gtk_dialog_add_button(GTK_DIALOG(dialog), gtk_text("_No"), GTK_RESPONSE_NO);
            // default_no makes Enter answer No.
            gtk().gtk_dialog_set_default_response(
                GTK_DIALOG(dialog), request.default_no ? GTK_RESPONSE_NO : GTK_RESPONSE_YES);
        } else {
            gtk().gtk_dialog_add_button(GTK_DIALOG(dialog), gtk_text("_OK"), GTK_RESPONSE_OK);
            gtk().gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        }
        // Closing the window gives a delete-event response, which falls to cancel even in an
        // OK-only box.
        const int response = gtk().gtk_dialog_run(GTK_DIALOG(dialog));
        gtk().gtk_widget_destroy(dialog);
        switch (response) {
        case GTK_RESPONSE_YES:
            return DialogAnswer::yes;
        case GTK_RESPONSE_NO:
            return DialogAnswer::no;
        case GTK_RESPONSE_OK:
            return DialogAnswer::ok;
        default:
            return DialogAnswer::cancel;
        }
    }

    TipDialogResult tip_dialog(const TipDialogRequest& request) override {
        // Stays as default-constructed when GTK is not ready or the dialog is closed without OK.
        TipDialogResult result;
        if (!gtk_ready()) {
            return result;
        }
        GtkWidget* dialog = gtk().gtk_dialog_new();
        prepare_window(dialog, request.title);
        // 630 by 363 pixels.
        gtk().gtk_window_set_default_size(GTK_WINDOW(dialog), dialog_units_x(360),
                                          dialog_units_y(194));
        GtkWidget* content = padded_content(dialog);
        GtkWidget* message = plain_label(request.message);
        gtk().gtk_box_pack_start(GTK_BOX(content), message, TRUE, TRUE, 0);
        GtkWidget* check = gtk().gtk_check_button_new_with_label(request.checkbox_label.c_str());
        gtk().gtk_box_pack_start(GTK_BOX(content), check, FALSE, FALSE, 0);
        add_plain_button(dialog, request.ok_label, GTK_RESPONSE_OK);
        gtk().gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        gtk().gtk_widget_show_all(content);
        if (gtk().gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK) {
            result.ok = true;
            // The check box is read before gtk_widget_destroy frees it.
            result.checked = gtk().gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check)) != FALSE;
        }
        gtk().gtk_widget_destroy(dialog);
        return result;
    }

    // Shows the text with a Cancel button and calls tick on a GLib timer inside the dialog's loop.
    // Each tick either keeps waiting or ends the dialog with finished or failed.
    WaitDialogOutcome wait_dialog(const WaitDialogRequest& request,
                                  const std::function<WaitTick()>& tick) override {
        if (!gtk_ready()) {
            return WaitDialogOutcome::cancelled;
        }
        GtkWidget* dialog = gtk().gtk_dialog_new();
        prepare_window(dialog, request.title);
        gtk().gtk_window_set_default_size(GTK_WINDOW(dialog), dialog_units_x(360),
                                          dialog_units_y(136));
        GtkWidget* content = padded_content(dialog);
        gtk().gtk_box_pack_start(GTK_BOX(content), plain_label(request.text), TRUE, TRUE, 0);
        add_plain_button(dialog, request.cancel_label, GTK_RESPONSE_CANCEL);
        gtk().gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        gtk().gtk_widget_show_all(content);

        WaitContext context;
        context.dialog = dialog;
        context.tick = &tick;
        // The count goes to g_timeout_add, which takes milliseconds. Zero or a negative count
        // becomes 1.
        const auto interval = request.tick_interval.count() > 0 ? request.tick_interval.count() : 1;
        // The address of the stack context is safe to pass because the source is removed before
        // this function returns.
        context.timer = g_timeout_add(static_cast<guint>(interval), on_wait_tick, &context);
        const int response = gtk().gtk_dialog_run(GTK_DIALOG(dialog));
        // The timer is still running when the user cancelled or closed the window, and it must not
        // fire later with a dangling context.
        if (context.timer != 0) {
            g_source_remove(context.timer);
        }
        gtk().gtk_widget_destroy(dialog);
        if (response == kResponseFinished) {
            return WaitDialogOutcome::finished;
        }
        if (response == kResponseFailed) {
            return WaitDialogOutcome::failed;
        }
        // Cancel, closing the window and any other response all count as cancelled.
        return WaitDialogOutcome::cancelled;
    }
};

} // namespace

DialogBackend& system_dialog_backend() noexcept {
    // One backend per process, built on the first call; C++ makes that static initialisation
    // happen once even when threads race.
    static GtkDialogBackend backend;
    return backend;
}

} // namespace vtc::platform
