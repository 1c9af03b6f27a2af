// The main window on the real GTK3 backend, on an X server of its own (Xvfb, started here on a
// free display), in each of the eight languages on an English system: as it opens, with the
// install question, and while it downloads. Screenshots land in VTC_SCREENSHOT_DIR for a person
// to look at; the test itself checks that every text fits the place the layout gave it, and that
// the buttons GTK draws in the question and the message boxes speak the window's language.

#include "companion/manager/layout.h"
#include "companion/manager/window.h"
#include "tests/support/gtk_support.h"
#include "tests/support/virtual_display.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>
#include <thread>

namespace vtc {
namespace {

namespace fs = std::filesystem;
using test::pump;

void save_screenshot(GdkWindow* window, int width, int height, const std::string& name) {
    const fs::path dir = VTC_SCREENSHOT_DIR;
    fs::create_directories(dir);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, width, height);
    ASSERT_NE(shot, nullptr) << name;
    const std::string path = (dir / (name + ".png")).string();
    EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr)) << path;
    g_object_unref(shot);
}

GtkWidget* find_toplevel(bool dialog) {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* it = windows; it != nullptr; it = it->next) {
        auto* widget = GTK_WIDGET(it->data);
        if (gtk_widget_get_mapped(widget) && (GTK_IS_MESSAGE_DIALOG(widget) == dialog)) {
            found = widget;
        }
    }
    g_list_free(windows);
    return found;
}

// The open dialog, photographed once it has settled; null while none is open.
GtkWidget* photographed_dialog(const std::string& name) {
    GtkWidget* dialog = find_toplevel(true);
    if (dialog != nullptr) {
        pump(std::chrono::milliseconds(300)); // for the picture only: what it shows is not checked
        GdkWindow* root = gdk_get_default_root_window();
        save_screenshot(root, gdk_window_get_width(root), gdk_window_get_height(root), name);
    }
    return dialog;
}

void collect_buttons(GtkWidget* widget, std::vector<GtkWidget*>& buttons) {
    if (GTK_IS_BUTTON(widget)) {
        buttons.push_back(widget);
        return;
    }
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* it = children; it != nullptr; it = it->next) {
            collect_buttons(GTK_WIDGET(it->data), buttons);
        }
        g_list_free(children);
    }
}

// What the buttons of a dialog read, in their order.
std::vector<std::string> button_labels(GtkWidget* dialog) {
    std::vector<GtkWidget*> buttons;
    collect_buttons(dialog, buttons);
    std::vector<std::string> labels;
    for (GtkWidget* button : buttons) {
        if (gtk_widget_get_visible(button)) {
            const char* label = gtk_button_get_label(GTK_BUTTON(button));
            labels.emplace_back(label != nullptr ? label : "");
        }
    }
    return labels;
}

// A key pressed in the window, as the desktop delivers it.
void press_key(GdkWindow* window, guint keyval) {
    GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
    key->key.window = GDK_WINDOW(g_object_ref(window));
    key->key.keyval = keyval;
    key->key.send_event = TRUE;
    gdk_event_set_device(
        key, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_window_get_display(window))));
    gtk_main_do_event(key);
    gdk_event_free(key);
}

class ScriptedController final : public UpdateController {
public:
    explicit ScriptedController(std::shared_ptr<WindowsUpdateEventSink> s) : sink(std::move(s)) {}
    bool check() override { return start(); }
    bool install(WindowsUpdateRelease) override { return start(); }
    void cancel() override {}
    void stop() override {
        stopped = true;
        ++current;
    }
    std::uint64_t generation() const override { return current; }
    bool is_stopped() const override { return stopped; }
    bool is_busy() const override { return running; }
    void publish(WindowsUpdateEvent event, bool final_event) {
        running = running && !final_event;
        event.generation = current;
        // From another thread, as a worker would.
        std::thread([&] { sink->publish(std::move(event)); }).join();
    }

    std::shared_ptr<WindowsUpdateEventSink> sink;
    bool running = false;
    bool stopped = false;
    std::uint64_t current = 0;

private:
    bool start() {
        if (running || stopped) {
            return false;
        }
        running = true;
        ++current;
        return true;
    }
};

class CompanionWindowOnGtk : public testing::TestWithParam<UiLanguage> {
protected:
    static void SetUpTestSuite() {
        // An English system: GTK's own words would be English whatever the window's language.
        ::setenv("LANG", "C.UTF-8", 1);
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) {
            ::unsetenv(name);
        }
        display_ = new test::VirtualDisplay("1280x800x24");
        if (!display_->display().empty()) {
            ::setenv("DISPLAY", display_->display().c_str(), 1);
        }
        ::unsetenv("WAYLAND_DISPLAY");
        ready_ = ui::system_ui().initialise();
    }
    static void TearDownTestSuite() {
        delete display_;
        display_ = nullptr;
    }

    // The main window in the test's language over a scripted controller, created and shown.
    void open_window() {
        int error = 0;
        window_ = ui::system_ui().create_window({"", {700, 640}}, error);
        ASSERT_NE(window_, nullptr) << error;
        ManagerServices services;
        services.make_controller = [this](std::string_view,
                                          std::shared_ptr<WindowsUpdateEventSink> s) {
            auto made = std::make_unique<ScriptedController>(std::move(s));
            controller_ = made.get();
            return std::unique_ptr<UpdateController>(std::move(made));
        };
        services.is_resolve_running = [] { return false; };
        services.launch_update_helper = [](const auto&) { return false; };
        state_ = ManagerWindow::attach(ui::system_ui(), *window_, {GetParam(), 0}, services);
        ASSERT_NE(state_, nullptr);
        state_->create();
        window_->show();
    }

    void TearDown() override {
        // The window goes first: a window still open reports its end to the state.
        window_.reset();
        state_.reset();
    }

    static test::VirtualDisplay* display_;
    static bool ready_;
    std::unique_ptr<ui::Window> window_;
    std::unique_ptr<ManagerWindow> state_;
    ScriptedController* controller_ = nullptr;
};

test::VirtualDisplay* CompanionWindowOnGtk::display_ = nullptr;
bool CompanionWindowOnGtk::ready_ = false;

TEST_P(CompanionWindowOnGtk, OpensAsksAndDownloadsWithEveryTextInPlace) {
    ASSERT_FALSE(display_->display().empty()) << "Xvfb (package xvfb) could not start";
    ASSERT_TRUE(ready_);
    const UiLanguage language = GetParam();
    const std::string tag(manager_language_tag(language));
    ui::UiSystem& system = ui::system_ui();
    ASSERT_NO_FATAL_FAILURE(open_window());
    auto& window = window_;
    auto& state = state_;
    ScriptedController*& controller = controller_;
    ASSERT_TRUE(test::pump_until([] { return find_toplevel(false) != nullptr; }));
    pump(std::chrono::milliseconds(600)); // settles for the screenshot

    GtkWidget* toplevel = find_toplevel(false);
    ASSERT_NE(toplevel, nullptr);
    const auto strings = manager_window_strings(language);
    EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(toplevel))),
              std::string(strings[ManagerText::title]));

    // Every text fits its place: labels measured in their own font, buttons' own request.
    const auto check_fit = [&](const char* when) {
        SCOPED_TRACE(when);
        const auto& ids = state->controls();
        const int dpi = window->dpi();
        const auto message_font = system.message_font();
        const ui::Font body = create_ui_font(message_font, system.screen_dpi(), dpi, 9, 400);
        const ui::Font title = create_ui_font(message_font, system.screen_dpi(), dpi, 16, 600);
        const ui::Font heading = create_ui_font(message_font, system.screen_dpi(), dpi, 11, 600);
        const struct {
            ui::ControlId id;
            ui::Font font;
        } labels[] = {{ids.product_label, title},
                      {ids.build_label, body},
                      {ids.restart_hint, body},
                      {ids.updates_heading, heading},
                      {ids.status_label, body}};
        for (const auto& label : labels) {
            const ui::Rect r = window->rect(label.id);
            const std::string text = window->text(label.id);
            EXPECT_LE(
                window->text_height(text, label.font, r.width, ui::text_wrap_policy(language)),
                r.height)
                << text;
        }
        std::vector<GtkWidget*> buttons;
        collect_buttons(toplevel, buttons);
        EXPECT_EQ(buttons.size(), 3u);
        for (GtkWidget* button : buttons) {
            if (!gtk_widget_get_visible(button)) {
                continue;
            }
            int minimum = 0;
            gtk_widget_get_preferred_width(button, &minimum, nullptr);
            GtkAllocation allocation{};
            gtk_widget_get_allocation(button, &allocation);
            EXPECT_LE(minimum, allocation.width) << gtk_button_get_label(GTK_BUTTON(button));
        }
    };
    check_fit("opened");
    GdkWindow* gdk_window = gtk_widget_get_window(toplevel);
    save_screenshot(gdk_window, gtk_widget_get_allocated_width(toplevel),
                    gtk_widget_get_allocated_height(toplevel), "companion-" + tag + "-main");

    // The quiet check finds a newer build with notes: the question comes up, photographed with
    // the window behind it and answered Yes.
    ASSERT_NE(controller, nullptr);
    WindowsUpdateEvent found;
    found.status = WindowsUpdateCheckStatus::UpdateAvailable;
    found.release.version = "1.2.3";
    found.release.build = 202612011;
    found.release.package_size = 30'000'000;
    found.release.release_notes = "Route gauge: smoother tracks.\nWeather: hourly icons.";
    bool asked = false;
    std::vector<std::string> question_buttons;
    const std::string question_shot = "companion-" + tag + "-question";
    struct Answer {
        bool* asked;
        std::vector<std::string>* buttons;
        const std::string* name;
    } answer{&asked, &question_buttons, &question_shot};
    g_timeout_add(
        100,
        [](gpointer data) -> gboolean {
            auto* a = static_cast<Answer*>(data);
            GtkWidget* dialog = photographed_dialog(*a->name);
            if (dialog == nullptr) {
                return G_SOURCE_CONTINUE;
            }
            *a->asked = true;
            *a->buttons = button_labels(dialog);
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
            return G_SOURCE_REMOVE;
        },
        &answer);
    controller->publish(found, true);
    // The question is answered inside its own loop, which the pump turns.
    ASSERT_TRUE(test::pump_until([&] { return asked; }));
    EXPECT_EQ(question_buttons, (std::vector<std::string>{std::string(strings[ManagerText::no]),
                                                          std::string(strings[ManagerText::yes])}));
    ASSERT_TRUE(controller->running); // the install run started

    WindowsUpdateEvent progress;
    progress.is_progress = true;
    progress.status = WindowsUpdateCheckStatus::UpdateAvailable;
    progress.release = found.release;
    progress.progress = {WindowsUpdateProgress::Downloading, 12'345'678, 30'000'000};
    controller->publish(progress, false);
    const std::string downloading = "1.2.3" + std::string(strings[ManagerText::before_build]) +
                                    "202612011" + std::string(strings[ManagerText::after_build]) +
                                    "\n" + std::string(strings[ManagerText::downloading]) +
                                    "\n41%  \u00B7  12.3 / 30.0 MB";
    test::pump_until([&] { return window->text(state->controls().status_label) == downloading; });
    EXPECT_EQ(window->text(state->controls().status_label), downloading);
    check_fit("downloading");
    save_screenshot(gdk_window, gtk_widget_get_allocated_width(toplevel),
                    gtk_widget_get_allocated_height(toplevel), "companion-" + tag + "-download");

    // Escape closes it, through the loop.
    press_key(gdk_window, GDK_KEY_Escape);
    EXPECT_TRUE(test::pump_until([&] { return state->destroyed(); }));
    EXPECT_TRUE(controller->stopped);
    state.reset();
    window.reset();
}

// The window opens while its quiet check keeps "Check updates" disabled. The keyboard focus must
// not fall through to "Close" then, or Enter right after opening would end the program; once the
// check has ended it is on "Check updates", the first enabled action, and Enter checks again.
TEST_P(CompanionWindowOnGtk, EnterRightAfterOpeningDoesNotClose) {
    ASSERT_TRUE(ready_);
    ASSERT_NO_FATAL_FAILURE(open_window());
    ASSERT_TRUE(test::pump_until([] { return find_toplevel(false) != nullptr; }));
    // Lets a focus that would fall through to "Close" get there before it is checked.
    pump(std::chrono::milliseconds(300));
    ASSERT_NE(controller_, nullptr);
    ASSERT_TRUE(controller_->running); // the quiet check
    GtkWidget* toplevel = find_toplevel(false);
    ASSERT_NE(toplevel, nullptr);
    GdkWindow* gdk_window = gtk_widget_get_window(toplevel);
    EXPECT_NE(window_->focused(), state_->controls().close_button);

    press_key(gdk_window, GDK_KEY_Return);
    pump(std::chrono::milliseconds(200)); // a close would come through the loop
    ASSERT_FALSE(state_->destroyed());

    WindowsUpdateEvent nothing_new;
    nothing_new.status = WindowsUpdateCheckStatus::UpToDate;
    controller_->publish(nothing_new, true);
    EXPECT_TRUE(
        test::pump_until([&] { return window_->focused() == state_->controls().check_button; }));
    press_key(gdk_window, GDK_KEY_Return);
    EXPECT_TRUE(test::pump_until([&] { return controller_->running; })); // a manual check
    pump(std::chrono::milliseconds(200)); // a close would come through the loop
    EXPECT_FALSE(state_->destroyed());
}

// The update helper's boxes have no owner window: the title, the text and the button of the
// language.
TEST_P(CompanionWindowOnGtk, UpdateHelperBoxesShowTheirTexts) {
    if (!ready_) {
        GTEST_SKIP() << "no X server";
    }
    const UiLanguage language = GetParam();
    const ManagerStrings strings = manager_window_strings(language);
    std::string tag(manager_language_tag(language));
    struct Shown {
        std::string name;
        std::string label_text;
        std::vector<std::string> buttons;
        bool seen = false;
    };
    const struct {
        ManagerText row;
        ui::MessageIcon icon;
        const char* name;
    } boxes[] = {
        {ManagerText::helper_installed, ui::MessageIcon::information, "installed"},
        {ManagerText::helper_install_failed, ui::MessageIcon::error, "install-failed"},
    };
    for (const auto& [row, icon, box_name] : boxes) {
        Shown shown{"companion-" + tag + "-helper-" + box_name, {}, {}, false};
        g_timeout_add(
            100,
            [](gpointer data) -> gboolean {
                auto* s = static_cast<Shown*>(data);
                GtkWidget* dialog = photographed_dialog(s->name);
                if (dialog == nullptr) {
                    return G_SOURCE_CONTINUE;
                }
                GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
                GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
                if (labels != nullptr && GTK_IS_LABEL(labels->data)) {
                    s->label_text = gtk_label_get_text(GTK_LABEL(labels->data));
                }
                g_list_free(labels);
                s->buttons = button_labels(dialog);
                s->seen = true;
                gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
                return G_SOURCE_REMOVE;
            },
            &shown);
        ui::system_ui().message_box(nullptr, strings[ManagerText::whats_new], strings[row],
                                    strings[ManagerText::ok], icon);
        pump(std::chrono::milliseconds(100));
        EXPECT_TRUE(shown.seen) << box_name;
        EXPECT_EQ(shown.label_text, strings[row]);
        EXPECT_EQ(shown.buttons, std::vector<std::string>{std::string(strings[ManagerText::ok])});
    }
}

INSTANTIATE_TEST_SUITE_P(EightLanguages, CompanionWindowOnGtk, testing::Range(0, 8),
                         [](const testing::TestParamInfo<UiLanguage>& param) {
                             std::string tag(manager_language_tag(param.param));
                             std::replace(tag.begin(), tag.end(), '-', '_');
                             return tag;
                         });

} // namespace
} // namespace vtc
