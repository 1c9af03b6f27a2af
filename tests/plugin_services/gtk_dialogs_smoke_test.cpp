// Every dialog on the real GTK3 backend, on an X server of its own (Xvfb, started here on a free
// display): each is opened, photographed and closed the way a user would close it. The
// screenshots land in VTC_SCREENSHOT_DIR.

#include "platform/gtk/dialogs.h"
#include "platform/gtk/gtk_setup.h"
#include "plugin_services/dialogs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_display.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace vtc {
namespace {

namespace fs = std::filesystem;

fs::path screenshot_dir() {
    // Creating the folder each time is harmless once it exists, and spares any ordering between
    // tests.
    fs::path dir = VTC_SCREENSHOT_DIR;
    fs::create_directories(dir);
    return dir;
}

void screenshot(const std::string& name) {
    GdkWindow* root = gdk_get_default_root_window();
    // The root window of the virtual display covers the whole screen, so every visible window is
    // in the picture.
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                 gdk_window_get_height(root));
    // An ASSERT here only leaves this function; the test itself carries on.
    ASSERT_NE(shot, nullptr);
    const std::string path = (screenshot_dir() / (name + ".png")).string();
    EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr));
    // The pixbuf came with a reference owned here; this releases it.
    g_object_unref(shot);
}

// What visible_dialog accepts: any dialog, file choosers only, or every dialog but a chooser.
enum class Kind { any, chooser, not_chooser };

GtkDialog* visible_dialog(Kind kind) {
    // The list is owned here, but its widgets carry no extra reference, so only the list is freed
    // below.
    GList* windows = gtk_window_list_toplevels();
    GtkDialog* found = nullptr;
    for (GList* it = windows; it != nullptr; it = it->next) {
        const bool chooser = GTK_IS_FILE_CHOOSER(it->data);
        if (GTK_IS_DIALOG(it->data) && gtk_widget_get_mapped(GTK_WIDGET(it->data)) &&
            (kind == Kind::any || (kind == Kind::chooser) == chooser)) {
            // No break: the last matching mapped dialog in the list wins, and nullptr comes back
            // when none matches.
            found = GTK_DIALOG(it->data);
        }
    }
    g_list_free(windows);
    return found;
}

// Depth first, parent before children, so labels inside buttons are gathered too.
void collect_labels(GtkWidget* widget, std::vector<GtkLabel*>& labels) {
    if (GTK_IS_LABEL(widget)) {
        labels.push_back(GTK_LABEL(widget));
    }
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* it = children; it != nullptr; it = it->next) {
            collect_labels(GTK_WIDGET(it->data), labels);
        }
        g_list_free(children);
    }
}

// Returns the first match in depth-first order, or nullptr; the loop stops as soon as a child
// finds one.
GtkWidget* find_widget(GtkWidget* widget, GType type) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) {
        return widget;
    }
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* it = children; it != nullptr && found == nullptr; it = it->next) {
            found = find_widget(GTK_WIDGET(it->data), type);
        }
        g_list_free(children);
    }
    return found;
}

// Waits for a dialog of its kind to be shown and settled, then hands it to `act`, from the
// dialog's own loop; acts again while the dialog stays (a chooser may still be loading its
// folder and refuse the first answer).
class UserAt {
public:
    explicit UserAt(std::function<void(GtkDialog*)> act, Kind kind = Kind::any)
        : act_(std::move(act)), kind_(kind) {
        // Runs every 50 ms on the default main context, which is iterated while a dialog runs;
        // `this` is the callback's data, so the object must outlive the source, which the
        // destructor removes.
        id_ = g_timeout_add(50, &UserAt::poll, this);
    }
    ~UserAt() {
        if (id_ != 0) {
            g_source_remove(id_);
        }
        if (target_ != nullptr) {
            // Dropping the weak pointer here stops GTK from later writing nullptr into target_
            // after this object is gone.
            g_object_remove_weak_pointer(G_OBJECT(target_), reinterpret_cast<gpointer*>(&target_));
        }
    }
    UserAt(const UserAt&) = delete;
    UserAt& operator=(const UserAt&) = delete;

    int acted() const { return acted_; }

private:
    // Two phases: with no target it looks for a dialog, lets it settle and acts once; with a
    // target it acts again every ten rounds while the dialog stays mapped, and stops once it is
    // hidden or finalised.
    static gboolean poll(gpointer data) {
        auto* self = static_cast<UserAt*>(data);
        if (self->target_ != nullptr) {
            if (!gtk_widget_get_mapped(self->target_)) {
                // Returning G_SOURCE_REMOVE removes the source, so id_ is zeroed to keep the
                // destructor from removing it again.
                self->id_ = 0;
                return G_SOURCE_REMOVE;
            }
            if (++self->settled_ >= 10) {
                self->settled_ = 0;
                ++self->acted_;
                self->act_(GTK_DIALOG(self->target_));
            }
            return G_SOURCE_CONTINUE;
        }
        // target_ is null here after an action only because the weak pointer cleared it when the
        // dialog was finalised.
        if (self->acted_ > 0) {
            self->id_ = 0; // its dialog is gone
            return G_SOURCE_REMOVE;
        }
        GtkDialog* dialog = visible_dialog(self->kind_);
        // Some rounds for the window to be drawn.
        if (dialog == nullptr || ++self->settled_ < 10) {
            return G_SOURCE_CONTINUE;
        }
        self->settled_ = 0;
        self->target_ = GTK_WIDGET(dialog);
        // GTK sets target_ back to nullptr when the dialog is finalised, so poll never touches a
        // destroyed widget.
        g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&self->target_));
        ++self->acted_;
        self->act_(dialog);
        return G_SOURCE_CONTINUE;
    }

    std::function<void(GtkDialog*)> act_;
    Kind kind_;
    GtkWidget* target_ = nullptr; // the dialog acted on, until it is finalised
    guint id_ = 0;
    // Rounds counted since the dialog was found or last acted on.
    int settled_ = 0;
    // How often act_ ran; a count of 1 shows that a single answer closed the dialog.
    int acted_ = 0;
};

class GtkDialogsSmoke : public ::testing::Test {
protected:
    // One virtual display and one data folder serve the whole suite; the environment pins GTK to
    // X11 on that display, a fixed theme, no accessibility bus and in-memory settings, and it is
    // set before gtk_ready so that GTK sees it when it starts.
    static void SetUpTestSuite() {
        data_home_ = new test::TempDir();
        display_ = new test::VirtualDisplay("1280x800x24");
        // Without a display no test here can run, so the suite stops here.
        ASSERT_FALSE(display_->display().empty()) << "Xvfb (package xvfb) could not start";
        ::setenv("DISPLAY", display_->display().c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("GDK_BACKEND", "x11", 1);
        ::setenv("GTK_THEME", "Adwaita", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        // GTK keeps its list of recently used files there.
        ::setenv("XDG_DATA_HOME", data_home_->path().c_str(), 1);
        // A locale GTK would switch to if it were allowed to.
        ::setenv("LC_ALL", "C.UTF-8", 1);
        ASSERT_TRUE(platform::gtk_ready());
    }
    static void TearDownTestSuite() {
        // Deleted in reverse order of creation.
        delete display_;
        display_ = nullptr;
        delete data_home_;
        data_home_ = nullptr;
    }

    static test::VirtualDisplay* display_;
    static test::TempDir* data_home_;
    test::TempDir folder_;
};

test::VirtualDisplay* GtkDialogsSmoke::display_ = nullptr;
test::TempDir* GtkDialogsSmoke::data_home_ = nullptr;

TEST_F(GtkDialogsSmoke, GtkLeavesTheLocaleAlone) {
    // LC_ALL asks for C.UTF-8, yet the process locale is still "C" after GTK was set up.
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
    EXPECT_TRUE(platform::system_dialog_backend().can_show());
    bool other_thread_ready = true;
    // From any thread other than the test's main thread, can_show reports false.
    std::thread([&] { other_thread_ready = platform::system_dialog_backend().can_show(); }).join();
    EXPECT_FALSE(other_thread_ready);
}

TEST_F(GtkDialogsSmoke, OpenChooserPicksAFile) {
    // An upper-case .FIT extension, next to a text file.
    const fs::path fit = folder_.path() / "Morning Run.FIT";
    std::ofstream(fit) << "fit";
    std::ofstream(folder_.path() / "notes.txt") << "text";
    UserAt user(
        [&](GtkDialog* dialog) {
            gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), fit.c_str());
            screenshot("fit-open");
            gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
        },
        Kind::chooser);
    // The dialog runs inside this call; UserAt answers it from the same loop.
    const auto chosen = choose_fit_file();
    EXPECT_GT(user.acted(), 0);
    EXPECT_EQ(chosen, fit.string());
    // The choice stays out of the user's recently used files (GTK writes them a moment later).
    for (int i = 0; i < 200; ++i) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(10000);
    }
    std::ifstream recent(data_home_->path() / "recently-used.xbel");
    const std::string listed((std::istreambuf_iterator<char>(recent)),
                             std::istreambuf_iterator<char>());
    EXPECT_EQ(listed.find("Morning"), std::string::npos) << listed;

    // Kind::any here: the first visible dialog is the layout chooser, and acted() of 1 shows that
    // one cancel closed it.
    UserAt cancel([](GtkDialog* dialog) { gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL); });
    EXPECT_EQ(choose_layout_file_to_load(), std::nullopt);
    EXPECT_EQ(cancel.acted(), 1);
}

TEST_F(GtkDialogsSmoke, SaveChooserAddsTheExtension) {
    UserAt name(
        [&](GtkDialog* dialog) {
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder_.path().c_str());
            // A name with no extension; the save call adds ".vtclayout".
            gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), "Sunday ride");
            screenshot("layout-save");
            gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
        },
        Kind::chooser);
    EXPECT_EQ(choose_layout_file_to_save(), (folder_.path() / "Sunday ride.vtclayout").string());
}

TEST_F(GtkDialogsSmoke, ReplacingAFileIsConfirmed) {
    // The file is never created, since the backend's confirm_overwrite is called directly with the
    // path.
    const std::string path = (folder_.path() / "taken.vtclayout").string();
    std::string question;
    GtkWidget* default_button = nullptr;
    GtkWidget* cancel_button = nullptr;
    UserAt replace([&](GtkDialog* dialog) {
        std::vector<GtkLabel*> labels;
        collect_labels(GTK_WIDGET(dialog), labels);
        for (GtkLabel* label : labels) {
            question += gtk_label_get_text(label);
        }
        default_button = gtk_window_get_default_widget(GTK_WINDOW(dialog));
        cancel_button = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_CANCEL);
        screenshot("layout-replace");
        gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
    });
    EXPECT_TRUE(platform::system_dialog_backend().confirm_overwrite(path));
    EXPECT_NE(question.find("taken.vtclayout"), std::string::npos) << question;
    // Cancel must be the default button of the replace question.
    EXPECT_EQ(default_button, cancel_button);
    UserAt keep([](GtkDialog* dialog) { gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL); });
    EXPECT_FALSE(platform::system_dialog_backend().confirm_overwrite(path));
}

TEST_F(GtkDialogsSmoke, MessageBoxesShowPlainTextAndTheirDefaultButton) {
    GtkWidget* default_button = nullptr;
    GtkWidget* no_button = nullptr;
    UserAt reset([&](GtkDialog* dialog) {
        default_button = gtk_window_get_default_widget(GTK_WINDOW(dialog));
        no_button = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_NO);
        screenshot("reset-layout");
        gtk_dialog_response(dialog, GTK_RESPONSE_NO);
    });
    EXPECT_FALSE(confirm_reset_default_layout());
    EXPECT_NE(default_button, nullptr);
    EXPECT_EQ(default_button, no_button);

    UserAt yes([](GtkDialog* dialog) {
        screenshot("diagnostics");
        gtk_dialog_response(dialog, GTK_RESPONSE_YES);
    });
    EXPECT_TRUE(confirm_error_diagnostics_change(true));

    UserAt closed([](GtkDialog* dialog) {
        screenshot("colors-help");
        // The close box answers with a delete event, which still ends the dialog after one action.
        gtk_dialog_response(dialog, GTK_RESPONSE_DELETE_EVENT); // the close box
    });
    show_timeline_activity_colors_help(true);
    EXPECT_EQ(closed.acted(), 1);

    // Markup and mnemonics stay text.
    const std::string text = "<b>not bold</b> & _not underlined";
    std::string shown;
    // shown is set only if some label shows the text verbatim with markup turned off.
    UserAt plain([&](GtkDialog* dialog) {
        std::vector<GtkLabel*> labels;
        collect_labels(GTK_WIDGET(dialog), labels);
        for (GtkLabel* label : labels) {
            if (std::string(gtk_label_get_text(label)) == text &&
                !gtk_label_get_use_markup(label)) {
                shown = text;
            }
        }
        screenshot("plain-text");
        gtk_dialog_response(dialog, GTK_RESPONSE_OK);
    });
    platform::MessageBoxRequest request;
    request.caption = "<i>Caption</i>";
    request.text = text;
    EXPECT_EQ(platform::system_dialog_backend().message_box(request), platform::DialogAnswer::ok);
    EXPECT_EQ(shown, text);
}

TEST_F(GtkDialogsSmoke, TipDialogReportsTheBox) {
    platform::TipDialogRequest request;
    request.title = "Timeline Editing Tip";
    request.message = "Plain _text <b>here</b>.";
    request.checkbox_label = "Don't show this again";
    request.ok_label = "OK";
    UserAt tick([](GtkDialog* dialog) {
        GtkWidget* check = find_widget(gtk_dialog_get_content_area(dialog), GTK_TYPE_CHECK_BUTTON);
        // This ASSERT only leaves the lambda; the test goes on and fails at the result checks.
        ASSERT_NE(check, nullptr);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), TRUE);
        screenshot("tip");
        gtk_dialog_response(dialog, GTK_RESPONSE_OK);
    });
    const auto ticked = platform::system_dialog_backend().tip_dialog(request);
    EXPECT_TRUE(ticked.ok);
    EXPECT_TRUE(ticked.checked);

    UserAt escape([](GtkDialog* dialog) {
        GtkWidget* check = find_widget(gtk_dialog_get_content_area(dialog), GTK_TYPE_CHECK_BUTTON);
        // The box is ticked but the dialog is closed instead of confirmed, and the result reports
        // it unticked.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), TRUE);
        gtk_dialog_response(dialog, GTK_RESPONSE_DELETE_EVENT);
    });
    const auto closed = platform::system_dialog_backend().tip_dialog(request);
    EXPECT_FALSE(closed.ok);
    EXPECT_FALSE(closed.checked);
}

TEST_F(GtkDialogsSmoke, WaitDialogTicksUntilItEnds) {
    platform::WaitDialogRequest request;
    request.title = "Import from COROS / Garmin...";
    request.text =
        "Choose an activity in the import window. Resolve will apply it when you finish.";
    request.cancel_label = "Cancel";
    int ticks = 0;
    bool shot = false;
    // The tick callback is called repeatedly while the dialog is up; its 25th call returns
    // finished, and a screenshot is taken at the 20th.
    const auto finished = platform::system_dialog_backend().wait_dialog(request, [&] {
        ++ticks;
        if (ticks == 20 && !shot) {
            screenshot("wait");
            shot = true;
        }
        return ticks < 25 ? platform::WaitTick::keep_waiting : platform::WaitTick::finished;
    });
    EXPECT_EQ(finished, platform::WaitDialogOutcome::finished);
    EXPECT_EQ(ticks, 25);

    int after_cancel = 0;
    UserAt cancel([](GtkDialog* dialog) { gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL); });
    const auto cancelled = platform::system_dialog_backend().wait_dialog(request, [&] {
        ++after_cancel;
        return platform::WaitTick::keep_waiting;
    });
    EXPECT_EQ(cancelled, platform::WaitDialogOutcome::cancelled);
    const int seen = after_cancel;
    // Iterating the loop after the return must not call the tick callback again.
    for (int i = 0; i < 5; ++i) {
        g_main_context_iteration(nullptr, FALSE);
    }
    EXPECT_EQ(after_cancel, seen); // no tick after it returned

    const auto failed = platform::system_dialog_backend().wait_dialog(
        request, []() -> platform::WaitTick { throw std::runtime_error("tick"); });
    EXPECT_EQ(failed, platform::WaitDialogOutcome::failed);
}

} // namespace
} // namespace vtc
