// The import window on the real GTK3 backend on small screens, each an X server of its own
// (Xvfb) with a window manager that frames the window: the whole frame, borders included, must
// lie inside the work area. A screenshot of each screen, with the calendar open, lands in
// VTC_SCREENSHOT_DIR.

#include "companion/import/window.h"
#include "companion/texts/import_texts.h"
#include "tests/support/gtk_support.h"
#include "tests/support/virtual_display.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace vtc {
namespace {

namespace fs = std::filesystem;
using test::pump;
using test::pump_until;

// The window manager's border on each side: thick, so that a frame counted without it shows.
constexpr int kBorder = 24;

// Answers the window's first job (the providers' status) with a connected COROS and a listed
// activity, as the worker thread would.
class ListingWorker final : public ImportWorker {
public:
    void start(std::shared_ptr<ui::MessageQueue> window) override { window_ = std::move(window); }
    void reset() override {}
    void cancel() noexcept override {}
    void hand_over(std::unique_ptr<ImportJob> job) override {
        if (answered_) {
            return;
        }
        answered_ = true;
        outcome_ = std::make_unique<JobOutcome>();
        outcome_->type = job->type;
        outcome_->coros_connected = true;
        outcome_->end_day = job->end_day;
        activity::ActivitySummary run;
        run.id = "1";
        run.name = "Morning run";
        run.start = 1718434800;
        run.distance = 10000.0;
        run.duration = 3000.0;
        outcome_->activities.push_back(run);
        window_->post(std::make_unique<JobFinished>());
    }
    std::unique_ptr<JobOutcome> take_outcome() override { return std::move(outcome_); }
    void stop() noexcept override {}

private:
    std::shared_ptr<ui::MessageQueue> window_;
    std::unique_ptr<JobOutcome> outcome_;
    bool answered_ = false;
};

// The control's widget, found by the number the backend gives it.
GtkWidget* widget_of(GtkWidget* widget, ui::ControlId control) {
    if (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "vtc-control")) == control) {
        return widget;
    }
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* it = children; it != nullptr && found == nullptr; it = it->next) {
            found = widget_of(GTK_WIDGET(it->data), control);
        }
        g_list_free(children);
    }
    return found;
}

GdkRectangle frame_of(GtkWidget* window) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gtk_widget_get_window(window), &frame);
    return frame;
}

bool inside(const GdkRectangle& frame, const GdkRectangle& area) {
    return frame.x >= area.x && frame.y >= area.y && frame.x + frame.width <= area.x + area.width &&
           frame.y + frame.height <= area.y + area.height;
}

void save_screen(GdkDisplay* display, const std::string& name) {
    GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
    const fs::path dir = VTC_SCREENSHOT_DIR;
    fs::create_directories(dir);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                 gdk_window_get_height(root));
    ASSERT_NE(shot, nullptr) << name;
    const std::string path = (dir / (name + ".png")).string();
    EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr)) << path;
    g_object_unref(shot);
}

TEST(ImportWindowOnSmallScreens, TheWholeFrameStaysInsideTheWorkArea) {
    const struct {
        const char* screen;
        const char* name;
    } screens[] = {{"1280x720x24", "import-en-1280x720"}, {"1024x600x24", "import-en-1024x600"}};
    ui::UiSystem& system = ui::system_ui();
    // GTK opens its first display itself; the others are opened here, and closed before their
    // server ends. The first display's server lives as long as the test.
    std::vector<std::unique_ptr<test::VirtualDisplay>> servers;
    std::vector<std::unique_ptr<test::WindowManager>> managers;
    GdkDisplay* first = nullptr;
    for (const auto& [screen, name] : screens) {
        SCOPED_TRACE(screen);
        auto server = std::make_unique<test::VirtualDisplay>(screen);
        ASSERT_FALSE(server->display().empty()) << "Xvfb could not start";
        auto manager = std::make_unique<test::WindowManager>(server->display(), kBorder);
        ASSERT_TRUE(manager->ready()) << "evilwm could not start";
        GdkDisplay* display = nullptr;
        if (first == nullptr) {
            ::setenv("DISPLAY", server->display().c_str(), 1);
            ::unsetenv("WAYLAND_DISPLAY");
            ASSERT_TRUE(system.initialise());
            first = display = gdk_display_get_default();
        } else {
            display = gdk_display_open(server->display().c_str());
            ASSERT_NE(display, nullptr);
            gdk_display_manager_set_default_display(gdk_display_manager_get(), display);
        }

        ImportWindowServices services;
        services.worker = std::make_unique<ListingWorker>();
        services.today = [] { return day_number(2024, 6, 15); };
        int error = 0;
        std::unique_ptr<ui::Window> window = system.create_window({"", {1000, 900}}, error);
        ASSERT_NE(window, nullptr) << error;
        auto state =
            std::make_unique<ActivityImportWindow>(system, *window, "en", std::move(services));
        state->open();

        GtkWidget* toplevel = nullptr;
        GList* windows = gtk_window_list_toplevels();
        for (GList* it = windows; it != nullptr; it = it->next) {
            if (gtk_widget_get_display(GTK_WIDGET(it->data)) == display &&
                gtk_window_get_window_type(GTK_WINDOW(it->data)) == GTK_WINDOW_TOPLEVEL) {
                toplevel = GTK_WIDGET(it->data);
            }
        }
        g_list_free(windows);
        ASSERT_NE(toplevel, nullptr);
        GdkRectangle area{};
        gdk_monitor_get_workarea(gdk_display_get_monitor(display, 0), &area);

        // Framed by the manager (the frame is larger than the window) and placed.
        GdkRectangle frame{};
        const auto framed_inside = [&] {
            if (!gtk_widget_get_mapped(toplevel)) {
                return false;
            }
            frame = frame_of(toplevel);
            return frame.width > gtk_widget_get_allocated_width(toplevel) &&
                   frame.height > gtk_widget_get_allocated_height(toplevel) && inside(frame, area);
        };
        const auto described = [&] {
            return testing::Message() << "frame " << frame.x << "," << frame.y << " " << frame.width
                                      << "x" << frame.height << ", work area " << area.x << ","
                                      << area.y << " " << area.width << "x" << area.height;
        };
        EXPECT_TRUE(pump_until(framed_inside)) << described();
        pump(std::chrono::milliseconds(300)); // whatever else the manager does, it must hold
        EXPECT_TRUE(framed_inside()) << described();
        EXPECT_EQ(frame.height, area.height) << "as tall as the work area allows";
        // With its calendar open, for a person to look at.
        if (GtkWidget* end_date = widget_of(toplevel, state->control(import_control::end_date))) {
            gtk_button_clicked(GTK_BUTTON(end_date));
        }
        pump(std::chrono::milliseconds(300));
        save_screen(display, name);

        state.reset();
        window.reset();
        pump(std::chrono::milliseconds(50));
        if (display != first) {
            gdk_display_manager_set_default_display(gdk_display_manager_get(), first);
            gdk_display_close(display);
            manager.reset();
            server.reset();
        } else {
            managers.push_back(std::move(manager));
            servers.push_back(std::move(server));
        }
    }
}

} // namespace
} // namespace vtc
