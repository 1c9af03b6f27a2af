// The import window on the real GTK3 backend, on an X server of its own (Xvfb, started here), in
// each of the eight languages: COROS with a list and a selected activity of three segments, and
// Garmin asking for a verification code. Screenshots land in VTC_SCREENSHOT_DIR for a person to
// look at; the test checks that GTK's controls fit the places the layout gave them, that the
// controls' states reached the widgets, that typed secrets leave their entries, and that the
// calendar speaks the window's language on an English system.

#include "companion/import/window.h"
#include "companion/texts/import_texts.h"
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
namespace id = import_control;

struct WorkerLog {
    std::unique_ptr<JobOutcome> outcome;
    std::vector<std::unique_ptr<ImportJob>> jobs;
};

class ScriptedWorker final : public ImportWorker {
public:
    explicit ScriptedWorker(std::shared_ptr<WorkerLog> log) : log_(std::move(log)) {}
    void start(std::shared_ptr<ui::MessageQueue> window) override { window_ = std::move(window); }
    void reset() override {}
    void cancel() noexcept override {}
    void hand_over(std::unique_ptr<ImportJob> job) override {
        log_->jobs.push_back(std::move(job));
    }
    std::unique_ptr<JobOutcome> take_outcome() override { return std::move(log_->outcome); }
    void stop() noexcept override {}

    // Answers the job the window handed over last, as the worker thread would.
    void answer(JobOutcome outcome) {
        outcome.type = log_->jobs.back()->type;
        log_->outcome = std::make_unique<JobOutcome>(std::move(outcome));
        window_->post(std::make_unique<JobFinished>());
    }

private:
    std::shared_ptr<WorkerLog> log_;
    std::shared_ptr<ui::MessageQueue> window_;
};

GtkWidget* toplevel() {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* it = windows; it != nullptr; it = it->next) {
        if (gtk_widget_get_mapped(GTK_WIDGET(it->data)) && !GTK_IS_POPOVER(it->data)) {
            found = GTK_WIDGET(it->data);
        }
    }
    g_list_free(windows);
    return found;
}

void collect_placed(GtkWidget* widget, std::vector<GtkWidget*>& placed) {
    if (g_object_get_data(G_OBJECT(widget), "vtc-control") != nullptr &&
        !GTK_IS_TREE_VIEW(widget)) {
        placed.push_back(widget);
        return;
    }
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* it = children; it != nullptr; it = it->next) {
            collect_placed(GTK_WIDGET(it->data), placed);
        }
        g_list_free(children);
    }
}

void save_screenshot(const std::string& name) {
    GtkWidget* window = toplevel();
    ASSERT_NE(window, nullptr);
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    const int width = gdk_window_get_width(gdk_window);
    const int height = gdk_window_get_height(gdk_window);
    const fs::path dir = VTC_SCREENSHOT_DIR;
    fs::create_directories(dir);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_window, 0, 0, width, height);
    ASSERT_NE(shot, nullptr) << name;
    const std::string path = (dir / (name + ".png")).string();
    EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr)) << path;
    g_object_unref(shot);
}

// Every placed GTK control gets at least its minimum size, and a button the width its label
// needs: nothing is cut or overlaps its neighbour.
void expect_controls_fit(ui::Window& window, const std::string& name) {
    std::vector<GtkWidget*> placed;
    collect_placed(toplevel(), placed);
    ASSERT_GT(placed.size(), 20u);
    for (GtkWidget* widget : placed) {
        if (!gtk_widget_get_visible(widget) || GTK_IS_DRAWING_AREA(widget)) {
            continue;
        }
        const int control = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "vtc-control"));
        const ui::Rect rect = window.rect(control);
        int minimum = 0;
        int natural = 0;
        gtk_widget_get_preferred_width(widget, &minimum, &natural);
        const int needed = GTK_IS_BUTTON(widget) ? natural : minimum;
        EXPECT_LE(needed, rect.width)
            << name << " control " << control << " " << G_OBJECT_TYPE_NAME(widget);
        gtk_widget_get_preferred_height_for_width(widget, rect.width, &minimum, &natural);
        EXPECT_LE(minimum, rect.height)
            << name << " control " << control << " " << G_OBJECT_TYPE_NAME(widget);
    }
}

activity::ActivitySummary activity_of(std::string name, std::int64_t start, int parts) {
    activity::ActivitySummary summary;
    summary.id = name;
    summary.name = std::move(name);
    summary.start = start;
    summary.distance = 42195.0;
    summary.duration = 11432.0;
    for (int i = 0; i < parts; ++i) {
        summary.parts.push_back({i, 0, 14065.0 + i, 3810.0 + i});
    }
    return summary;
}

GtkWidget* widget_of(ActivityImportWindow& state, int control) {
    std::vector<GtkWidget*> placed;
    collect_placed(toplevel(), placed);
    for (GtkWidget* widget : placed) {
        if (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "vtc-control")) ==
            state.control(control)) {
            return widget;
        }
    }
    return nullptr;
}

// What a calendar shows of June 2024 in each language: its heading and its first column.
struct CalendarSight {
    const char* language;
    const char* heading;
    const char* first_column;
};
constexpr CalendarSight kJune2024[] = {
    {"en", "June 2024", "Sun"},   {"zh-Hans", "2024年6月", "一"}, {"zh-Hant", "2024年6月", "日"},
    {"ja", "2024年6月", "日"},    {"de", "Juni 2024", "Mo"},      {"fr", "juin 2024", "lun."},
    {"it", "giugno 2024", "lun"}, {"ko", "2024년 6월", "일"},
};

void collect_texts(GtkWidget* widget, std::vector<std::string>& labels,
                   std::vector<GtkWidget*>& buttons) {
    if (GTK_IS_BUTTON(widget)) {
        buttons.push_back(widget);
        return;
    }
    if (GTK_IS_LABEL(widget)) {
        labels.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
    }
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* it = children; it != nullptr; it = it->next) {
            collect_texts(GTK_WIDGET(it->data), labels, buttons);
        }
        g_list_free(children);
    }
}

// The calendar's day button that reads `day`.
GtkWidget* day_button(GtkWidget* popover, int day) {
    std::vector<std::string> labels;
    std::vector<GtkWidget*> buttons;
    collect_texts(popover, labels, buttons);
    for (GtkWidget* button : buttons) {
        if (std::to_string(day) == gtk_button_get_label(GTK_BUTTON(button))) {
            return button;
        }
    }
    return nullptr;
}

std::string heading_of(GtkWidget* popover) {
    return gtk_label_get_text(GTK_LABEL(g_object_get_data(G_OBJECT(popover), "vtc-heading")));
}

GtkWidget* arrow(GtkWidget* popover, const char* which) {
    return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(popover), which));
}

// A popover opens and closes with an animation: it is seen when it has arrived, however long
// a loaded machine takes.
bool shown_in_time(GtkWidget* popover, bool shown) {
    return vtc::test::pump_until([&] { return gtk_widget_get_visible(popover) == shown; });
}

// The end date's calendar speaks the window's language, not the system's (English here): its
// heading and column titles are the language's, and every other word in it is a day's number or
// an arrow.
GtkWidget* open_calendar(ActivityImportWindow& state, const std::string& language) {
    GtkWidget* button = widget_of(state, id::end_date);
    EXPECT_NE(button, nullptr);
    if (button == nullptr) {
        return nullptr;
    }
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button)), "2024-06-15");
    gtk_button_clicked(GTK_BUTTON(button));
    auto* popover = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(button), "vtc-popover"));
    EXPECT_NE(popover, nullptr);
    if (popover == nullptr) {
        return nullptr;
    }
    EXPECT_TRUE(shown_in_time(popover, true));
    const auto sight = std::find_if(std::begin(kJune2024), std::end(kJune2024),
                                    [&](const CalendarSight& c) { return c.language == language; });
    EXPECT_NE(sight, std::end(kJune2024));
    std::vector<std::string> labels;
    std::vector<GtkWidget*> buttons;
    collect_texts(popover, labels, buttons);
    EXPECT_EQ(labels.size(), 8u); // the heading and seven column titles, nothing else
    if (sight != std::end(kJune2024)) {
        EXPECT_EQ(heading_of(popover), sight->heading);
    }
    auto* grid = GTK_GRID(g_object_get_data(G_OBJECT(popover), "vtc-days"));
    const ui::CalendarWords words = import_calendar_words(language);
    std::vector<std::string> titles;
    for (int column = 0; column < 7; ++column) {
        titles.emplace_back(gtk_label_get_text(GTK_LABEL(gtk_grid_get_child_at(grid, column, 0))));
        EXPECT_NE(std::find(words.weekdays.begin(), words.weekdays.end(), titles.back()),
                  words.weekdays.end())
            << titles.back();
    }
    if (sight != std::end(kJune2024)) {
        EXPECT_EQ(titles[0], sight->first_column);
    }
    for (GtkWidget* day : buttons) {
        const std::string text = gtk_button_get_label(GTK_BUTTON(day));
        EXPECT_TRUE(text.empty() || text == "\u2039" || text == "\u203A" ||
                    text.find_first_not_of("0123456789") == std::string::npos)
            << text;
    }
    return popover;
}

// The calendar keeps the day within the last 90 days: days and months outside cannot be picked.
// Another day than the listed one stops paging until the list is fetched again.
void pick_days_in_calendar(ActivityImportWindow& state, ui::Window& window, GtkWidget* popover) {
    GtkWidget* button = widget_of(state, id::end_date);
    EXPECT_FALSE(gtk_widget_get_sensitive(arrow(popover, "vtc-next")));
    EXPECT_FALSE(gtk_widget_get_sensitive(day_button(popover, 16))); // after today
    EXPECT_TRUE(gtk_widget_get_sensitive(day_button(popover, 15)));
    for (const char* month : {"May 2024", "April 2024", "March 2024"}) {
        gtk_button_clicked(GTK_BUTTON(arrow(popover, "vtc-previous")));
        EXPECT_EQ(heading_of(popover), month);
    }
    // The range begins on 18 March, 89 days before today.
    EXPECT_FALSE(gtk_widget_get_sensitive(arrow(popover, "vtc-previous")));
    EXPECT_FALSE(gtk_widget_get_sensitive(day_button(popover, 17)));
    EXPECT_TRUE(gtk_widget_get_sensitive(day_button(popover, 18)));
    gtk_button_clicked(GTK_BUTTON(day_button(popover, 18)));
    EXPECT_TRUE(shown_in_time(popover, false));
    EXPECT_EQ(window.date(state.control(id::end_date)), day_number(2024, 6, 15) - 89);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button)), "2024-03-18");
    EXPECT_FALSE(window.is_enabled(state.control(id::next_page)));

    // It opens on the chosen day's month; back to the listed day, paging returns.
    gtk_button_clicked(GTK_BUTTON(button));
    EXPECT_TRUE(shown_in_time(popover, true));
    EXPECT_EQ(heading_of(popover), "March 2024");
    for (int i = 0; i < 3; ++i) {
        gtk_button_clicked(GTK_BUTTON(arrow(popover, "vtc-next")));
    }
    EXPECT_EQ(heading_of(popover), "June 2024");
    gtk_button_clicked(GTK_BUTTON(day_button(popover, 15)));
    EXPECT_EQ(window.date(state.control(id::end_date)), day_number(2024, 6, 15));
    EXPECT_TRUE(window.is_enabled(state.control(id::next_page)));
    gtk_button_clicked(GTK_BUTTON(button));
    EXPECT_TRUE(shown_in_time(popover, true));
    gtk_button_clicked(GTK_BUTTON(day_button(popover, 9)));
    EXPECT_EQ(window.date(state.control(id::end_date)), day_number(2024, 6, 9));
    EXPECT_TRUE(shown_in_time(popover, false));
}

TEST(ImportWindowOnGtk, EveryLanguageFitsAndLooksRight) {
    // An English system: GTK's own words would be English whatever the window's language.
    ::setenv("LANG", "C.UTF-8", 1);
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LC_TIME", "LANGUAGE"}) {
        ::unsetenv(name);
    }
    test::VirtualDisplay display;
    ASSERT_FALSE(display.display().empty()) << "Xvfb could not start";
    ::setenv("DISPLAY", display.display().c_str(), 1);
    ::setenv("TZ", "UTC", 1);
    ui::UiSystem& system = ui::system_ui();
    ASSERT_TRUE(system.initialise());

    for (const UiLanguageInfo& info : kUiLanguages) {
        const std::string language(info.tag);
        auto log = std::make_shared<WorkerLog>();
        auto worker = std::make_unique<ScriptedWorker>(log);
        ScriptedWorker& scripted = *worker;
        ImportWindowServices services;
        services.worker = std::move(worker);
        services.today = [] { return day_number(2024, 6, 15); };
        services.write_answer = [](const std::string&) { return AnswerWrite::written; };
        int error = 0;
        std::string title = "Velotrace - ";
        title += import_text(language, "activity.source");
        std::unique_ptr<ui::Window> window = system.create_window({title, {1000, 900}}, error);
        ASSERT_NE(window, nullptr);
        auto state =
            std::make_unique<ActivityImportWindow>(system, *window, language, std::move(services));
        state->open();
        pump(std::chrono::milliseconds(300)); // the worker has not answered: busy must hold
        // Busy at first: only Cancel can be used.
        EXPECT_FALSE(window->is_enabled(state->control(id::source)));
        EXPECT_TRUE(window->is_enabled(state->control(id::cancel)));

        JobOutcome listed;
        listed.coros_connected = true;
        listed.end_day = day_number(2024, 6, 15);
        listed.activities = {activity_of("Marathon", 1718434800, 3),
                             activity_of("Evening ride", 1718390000, 1), activity_of("", 0, 1)};
        scripted.answer(std::move(listed));
        // The list arrives through the window's loop: the first row is chosen once it is there.
        EXPECT_TRUE(vtc::test::pump_until([&] {
            window->set_selection(state->control(id::list), 0);
            state->on_selection_changed(id::list);
            return window->is_visible(state->control(id::segment));
        }));
        pump(std::chrono::milliseconds(300)); // settles for the screenshot
        EXPECT_EQ(window->selection(state->control(id::segment)), 0);
        expect_controls_fit(*window, language + " coros");
        save_screenshot("import-" + language + "-coros");
        if (GtkWidget* popover = open_calendar(*state, language)) {
            save_screenshot("import-" + language + "-calendar");
            if (language == "en") {
                pick_days_in_calendar(*state, *window, popover);
            } else {
                gtk_popover_popdown(GTK_POPOVER(popover));
                EXPECT_TRUE(shown_in_time(popover, false));
            }
        }

        // Garmin, with a code asked for after a sign-in.
        window->set_selection(state->control(id::source), 1);
        state->on_selection_changed(id::source);
        window->set_text(state->control(id::email), "rider@example.invalid");
        window->set_text(state->control(id::password), "correct horse");
        state->on_command(id::sign_in);
        EXPECT_EQ(window->text(state->control(id::password)), "");
        EXPECT_EQ(window->text(state->control(id::email)), "");
        EXPECT_EQ(log->jobs.back()->password, "correct horse");
        JobOutcome code;
        code.mfa_needed = true;
        scripted.answer(std::move(code));
        EXPECT_TRUE(
            vtc::test::pump_until([&] { return window->is_enabled(state->control(id::code)); }));
        window->set_text(state->control(id::email), "rider@example.invalid");
        window->set_text(state->control(id::code), "123");
        pump(std::chrono::milliseconds(300)); // settles for the screenshot
        expect_controls_fit(*window, language + " garmin");
        save_screenshot("import-" + language + "-garmin");

        state->on_key(ui::Key::escape, false);
        EXPECT_TRUE(state->destroyed());
        window.reset();
        state.reset();
        pump(std::chrono::milliseconds(50));
    }
}

} // namespace
} // namespace vtc
