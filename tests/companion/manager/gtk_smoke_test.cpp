// The main window on the real GTK3 backend, on an X server of its own (Xvfb, started here on a
// free display), in each of the eight languages on an English system: as it opens, with the
// install question, and while it downloads. Screenshots land in VTC_SCREENSHOT_DIR for a person
// to look at; the test itself checks that every text fits the place the layout gave it, and that
// the buttons GTK draws in the question and the message boxes speak the window's language. The
// question's own No and Yes buttons are pressed too, over the program's update controller: only
// Yes installs.

#include "companion/manager/layout.h"
#include "companion/manager/window.h"
#include "companion/update/controller.h"
#include "companion/update/package.h"
#include "tests/net/manifest_text.h"
#include "tests/support/gtk_support.h"
#include "tests/support/virtual_display.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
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

// What the update pipeline behind the window was asked to do; the prepare step writes on the
// controller's worker thread.
class InstallRecord {
public:
    void add_install(std::int32_t build) { add(installs_, build); }
    void add_staged(std::int32_t build) { add(staged_, build); }
    void add_launch() { add(launches_, 0); }
    std::vector<std::int32_t> installs() { return read(installs_); }
    std::vector<std::int32_t> staged() { return read(staged_); }
    std::size_t launches() { return read(launches_).size(); }

private:
    void add(std::vector<std::int32_t>& list, std::int32_t build) {
        std::lock_guard lock(mutex_);
        list.push_back(build);
    }
    std::vector<std::int32_t> read(const std::vector<std::int32_t>& list) {
        std::lock_guard lock(mutex_);
        return list;
    }

    std::mutex mutex_;
    std::vector<std::int32_t> installs_; // builds the window asked the controller to install
    std::vector<std::int32_t> staged_;   // builds an install run staged
    std::vector<std::int32_t> launches_; // one entry per helper start
};

// The manifest offers version 1.2.3, build 202612011, with release notes, at every check.
class OfferingTransport final : public WindowsUpdateManifestTransport {
public:
    bool fetch(std::string& body, std::int32_t& http_status) override {
        body = test::manifest_json(test::manifest_members("1.2.3", 202612011));
        http_status = 200;
        return true;
    }
    void reset() override {}
    void cancel() override {}
};

// The program's update controller over the offering manifest, with a prepare step that stages
// at once; records the installs the window asks for.
class RecordingController final : public UpdateController {
public:
    RecordingController(std::shared_ptr<WindowsUpdateEventSink> sink,
                        std::shared_ptr<InstallRecord> record)
        : record_(record),
          real_(std::make_shared<OfferingTransport>(), kInstalledBuild, std::move(sink),
                [record](const WindowsUpdateRelease& release, int, windows_http::CancellableWait&,
                         const WindowsUpdateProgressCallback&, int* http_status) {
                    record->add_staged(release.build);
                    if (http_status != nullptr) {
                        *http_status = 200;
                    }
                    // The window only hands the staged installation on to the helper.
                    return std::make_shared<WindowsPreparedUpdate>();
                }) {}

    bool check() override { return real_.check(); }
    bool install(WindowsUpdateRelease release) override {
        record_->add_install(release.build);
        return real_.install(std::move(release));
    }
    void cancel() override { real_.cancel(); }
    void stop() override { real_.stop(); }
    std::uint64_t generation() const override { return real_.generation(); }
    bool is_stopped() const override { return real_.is_stopped(); }
    bool is_busy() const override { return real_.is_busy(); }

private:
    std::shared_ptr<InstallRecord> record_;
    WindowsUpdateController real_;
};

// The install question answered with a press on the button that reads `label`, as the user
// presses it: the button's own click, which the dialog turns into its answer.
struct QuestionPress {
    std::string label;
    std::function<void()> while_asking; // runs once the question is up, before the press
    std::vector<std::string> buttons;   // what the question's buttons read
    bool pressed = false;               // a button reading `label` was clicked
    bool gone = false;                  // the question has closed since
    std::chrono::steady_clock::time_point asked_at{};
    guint source = 0;
};

GtkWidget* button_reading(GtkWidget* dialog, const std::string& label) {
    std::vector<GtkWidget*> buttons;
    collect_buttons(dialog, buttons);
    for (GtkWidget* button : buttons) {
        const char* text = gtk_button_get_label(GTK_BUTTON(button));
        if (gtk_widget_get_visible(button) && text != nullptr && label == text) {
            return button;
        }
    }
    return nullptr;
}

// Runs in the question's own loop.
gboolean answer_question(gpointer data) {
    auto* press = static_cast<QuestionPress*>(data);
    GtkWidget* dialog = find_toplevel(true);
    const auto now = std::chrono::steady_clock::now();
    if (press->asked_at == std::chrono::steady_clock::time_point{}) {
        if (dialog == nullptr) {
            return G_SOURCE_CONTINUE;
        }
        press->asked_at = now;
        press->buttons = button_labels(dialog);
        press->while_asking();
        if (GtkWidget* button = button_reading(dialog, press->label)) {
            gtk_button_clicked(GTK_BUTTON(button));
            press->pressed = true;
        } else {
            gtk_window_close(GTK_WINDOW(dialog)); // the close box; the test fails on `pressed`
        }
        return G_SOURCE_CONTINUE;
    }
    if (dialog == nullptr) {
        press->gone = true;
        press->source = 0;
        return G_SOURCE_REMOVE;
    }
    // A press that leaves the question open would keep the test in its loop for good.
    if (now - press->asked_at > std::chrono::minutes(1)) {
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
    }
    return G_SOURCE_CONTINUE;
}

// The Yes and No buttons of the question, as they read in each language of the window.
struct QuestionWords {
    const char* no;
    const char* yes;
};
constexpr QuestionWords kQuestionWords[] = {
    {"No", "Yes"},  {"否", "是"},   {"否", "是"}, {"いいえ", "はい"},
    {"Nein", "Ja"}, {"Non", "Oui"}, {"No", "Sì"}, {"아니요", "예"},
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
        ManagerServices services;
        services.make_controller = [this](std::string_view,
                                          std::shared_ptr<WindowsUpdateEventSink> s) {
            auto made = std::make_unique<ScriptedController>(std::move(s));
            controller_ = made.get();
            return std::unique_ptr<UpdateController>(std::move(made));
        };
        services.is_resolve_running = [] { return false; };
        services.launch_update_helper = [](const auto&) { return false; };
        open_window_with(std::move(services));
    }

    void open_window_with(ManagerServices services) {
        int error = 0;
        window_ = ui::system_ui().create_window({"", {700, 640}}, error);
        ASSERT_NE(window_, nullptr) << error;
        state_ =
            ManagerWindow::attach(ui::system_ui(), *window_, {GetParam(), 0}, std::move(services));
        ASSERT_NE(state_, nullptr);
        state_->create();
        window_->show();
    }

    void TearDown() override {
        // The window goes first: a window still open reports its end to the state.
        window_.reset();
        state_.reset();
    }

    // The main window over the program's controller, whose quiet check finds the offered build,
    // and an update helper that starts.
    void open_window_offering(const std::shared_ptr<InstallRecord>& record) {
        ManagerServices services;
        services.make_controller = [this, record](std::string_view,
                                                  std::shared_ptr<WindowsUpdateEventSink> s) {
            auto made = std::make_unique<RecordingController>(std::move(s), record);
            recording_ = made.get();
            return std::unique_ptr<UpdateController>(std::move(made));
        };
        services.is_resolve_running = [] { return false; };
        services.launch_update_helper = [record](const auto& prepared) {
            EXPECT_NE(prepared, nullptr);
            record->add_launch();
            return true;
        };
        open_window_with(std::move(services));
    }

    // Waits for the quiet check's install question and presses the button; true once the
    // question has closed again, and the window has dealt with the answer.
    static bool answer_install_question(QuestionPress& press) {
        press.source = g_timeout_add(50, answer_question, &press);
        // The question's loop runs inside one turn of this one: it sees the question closed only
        // after the window has acted on the answer.
        const bool answered = test::pump_until([&] { return press.gone; });
        if (press.source != 0) {
            g_source_remove(press.source);
        }
        return answered;
    }

    static test::VirtualDisplay* display_;
    static bool ready_;
    std::unique_ptr<ui::Window> window_;
    std::unique_ptr<ManagerWindow> state_;
    ScriptedController* controller_ = nullptr;
    RecordingController* recording_ = nullptr;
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

// "No" in the real question installs nothing: no install run, nothing staged, no helper; the
// window stays open with the offer in its status line and "Check updates" ready.
TEST_P(CompanionWindowOnGtk, PressingNoInTheQuestionInstallsNothing) {
    ASSERT_TRUE(ready_);
    const auto record = std::make_shared<InstallRecord>();
    ASSERT_NO_FATAL_FAILURE(open_window_offering(record));
    const auto ids = state_->controls();
    std::string status_while_asking;
    QuestionPress press;
    press.label = kQuestionWords[GetParam()].no;
    press.while_asking = [&] { status_while_asking = window_->text(ids.status_label); };
    ASSERT_TRUE(answer_install_question(press));
    ASSERT_TRUE(press.pressed) << testing::PrintToString(press.buttons);

    EXPECT_TRUE(record->installs().empty());
    EXPECT_FALSE(recording_->is_busy());
    EXPECT_FALSE(state_->known_release().has_value());
    ASSERT_FALSE(state_->destroyed()); // its controls are gone with it
    EXPECT_EQ(window_->text(ids.status_label), status_while_asking);
    EXPECT_NE(status_while_asking.find("1.2.3"), std::string::npos) << status_while_asking;
    EXPECT_NE(status_while_asking.find("202612011"), std::string::npos) << status_while_asking;
    EXPECT_TRUE(window_->is_visible(ids.check_button));
    EXPECT_TRUE(window_->is_enabled(ids.check_button));
    EXPECT_FALSE(window_->is_visible(ids.cancel_button));
    EXPECT_FALSE(window_->is_visible(ids.progress_bar));
    EXPECT_TRUE(record->staged().empty());
    EXPECT_EQ(record->launches(), 0u);
}

// "Yes" in the real question installs the offered build: the run stages it, the window hands
// it to the update helper and closes, so that the helper can replace the program.
TEST_P(CompanionWindowOnGtk, PressingYesInTheQuestionInstallsAndStartsTheHelper) {
    ASSERT_TRUE(ready_);
    const auto record = std::make_shared<InstallRecord>();
    ASSERT_NO_FATAL_FAILURE(open_window_offering(record));
    QuestionPress press;
    press.label = kQuestionWords[GetParam()].yes;
    press.while_asking = [] {};
    ASSERT_TRUE(answer_install_question(press));
    ASSERT_TRUE(press.pressed) << testing::PrintToString(press.buttons);

    ASSERT_EQ(record->installs(), std::vector<std::int32_t>{202612011});
    EXPECT_TRUE(test::pump_until([&] { return record->launches() == 1; }));
    EXPECT_EQ(record->staged(), std::vector<std::int32_t>{202612011});
    EXPECT_TRUE(state_->destroyed());
}

INSTANTIATE_TEST_SUITE_P(EightLanguages, CompanionWindowOnGtk, testing::Range(0, 8),
                         [](const testing::TestParamInfo<UiLanguage>& param) {
                             std::string tag(manager_language_tag(param.param));
                             std::replace(tag.begin(), tag.end(), '-', '_');
                             return tag;
                         });

} // namespace
} // namespace vtc
