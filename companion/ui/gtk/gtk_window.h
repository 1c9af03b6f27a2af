#pragma once

// A window of the GTK backend: a GtkWindow holding a GtkLayout (the client area, where the
// controls sit at absolute positions and the panel is painted) beside a vertical GtkScrollbar.
// The window keeps the controls by number and hands each call to the control's own class
// (gtk_controls.h); what is left here is the window itself: its queue, timers, watches, size,
// scrolling, keys, painting and questions. GTK is touched only on the thread that initialised
// it.

#include "companion/ui/gtk/gtk_controls.h"
#include "companion/ui/gtk/gtk_queue.h"
#include "companion/ui/ui_port.h"

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vtc::ui::gtk {

class GtkUiWindow final : public Window, private ControlEvents {
public:
    explicit GtkUiWindow(const WindowSpec& spec);
    ~GtkUiWindow() override;

    void set_handler(WindowHandler* handler) override { handler_ = handler; }
    std::shared_ptr<MessageQueue> queue() override { return queue_; }
    ControlId add_control(const ControlSpec& spec) override;
    void set_text(ControlId id, std::string_view text) override;
    std::string text(ControlId id) const override;
    void set_visible(ControlId id, bool visible) override;
    bool is_visible(ControlId id) const override;
    void set_enabled(ControlId id, bool enabled) override;
    bool is_enabled(ControlId id) const override;
    void move(ControlId id, Rect rect) override;
    Rect rect(ControlId id) const override;
    void set_font(ControlId id, const Font& font) override;
    void focus(ControlId id) override;
    ControlId focused() const override;
    void announce(ControlId id) override;
    void set_progress(ControlId id, int percent) override;
    void set_marquee(ControlId id, bool on, std::chrono::milliseconds period) override;
    void set_items(ControlId id, const std::vector<std::string>& items) override;
    void set_rows(ControlId id, const std::vector<std::vector<std::string>>& rows) override;
    void set_selection(ControlId id, int index) override;
    int selection(ControlId id) const override;
    void set_column_widths(ControlId id, const std::vector<int>& widths) override;
    void set_date_range(ControlId id, DayNumber first, DayNumber last) override;
    void set_date(ControlId id, DayNumber day) override;
    std::optional<DayNumber> date(ControlId id) const override;
    void set_title(std::string_view title) override;
    void show() override;
    void bring_to_front() override;
    Size client_size() const override { return client_; }
    std::optional<Rect> frame() const override;
    std::optional<Rect> work_area() const override;
    void set_frame(Rect frame) override;
    void set_min_size(Size size) override;
    int dpi() const override;
    void set_scroll(int maximum, int page, int position, bool visible) override;
    void invalidate() override;
    void set_timer(int timer, std::chrono::milliseconds period) override;
    void kill_timer(int timer) override;
    int watch_readable(int fd) override;
    void unwatch(int watch) override;
    void post_close() override;
    void destroy() override;
    bool ask_yes_no(std::string_view caption, std::string_view text, std::string_view yes,
                    std::string_view no, bool default_no) override;
    int text_width(std::string_view text, const Font& font) const override;
    int text_height(std::string_view text, const Font& font, int width,
                    WrapPolicy wrap) const override;

    GtkWidget* toplevel() const { return window_; }

private:
    struct TimerData {
        GtkUiWindow* window;
        int timer;
    };
    struct WatchData {
        GtkUiWindow* window;
        int watch;
    };

    GtkControl* find(ControlId id) const;
    // What the desktop's frame adds around the window: the window's offset inside the frame and
    // the frame's size less the window's. Nothing until the desktop has framed the window.
    struct Decorations {
        int left = 0;
        int top = 0;
        Size size;
    };
    Decorations decorations() const;
    void apply_min_size();
    // Whether the handler may still hear from the window.
    bool reporting() const { return handler_ != nullptr && !destroyed_; }
    void deliver(std::unique_ptr<Posted> message);
    void remove_sources();
    void set_icons();

    // ControlEvents
    void control_clicked(int command) override;
    void control_selection_changed(int command) override;

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
    static void on_layout_allocate(GtkWidget*, GdkRectangle* allocation, gpointer self);
    static gboolean on_layout_draw(GtkWidget* widget, cairo_t* cr, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer);
    static gboolean on_fd_ready(gint fd, GIOCondition condition, gpointer data);
    static gboolean on_change_value(GtkRange*, GtkScrollType scroll, gdouble value, gpointer self);
    static gboolean on_timer(gpointer data);
    static gboolean on_resize_settled(gpointer self);
    static gboolean on_size_idle(gpointer self);
    static gboolean on_close_idle(gpointer self);
    static void on_setting(GObject*, GParamSpec* spec, gpointer self);

    WindowHandler* handler_ = nullptr;
    std::shared_ptr<GtkMessageQueue> queue_;
    GtkWidget* window_ = nullptr;
    GtkWidget* layout_ = nullptr;
    GtkWidget* scrollbar_ = nullptr;
    GtkAdjustment* adjustment_ = nullptr;
    // By number: control n is entry n - 1. Kept until the window object goes, after the widgets.
    std::vector<std::unique_ptr<GtkControl>> controls_;
    Size client_;
    bool destroyed_ = false;
    bool mapped_ = false;
    // The program asked for no focus: GTK must not give it to a control when it shows the window.
    bool no_focus_ = false;
    Size configured_;
    std::optional<Size> requested_size_;
    // A frame asked for before the desktop had framed the window, and the smallest frame: sizes
    // of the whole frame, which the window's own size leaves the decorations out of.
    std::optional<Rect> pending_frame_;
    std::optional<Size> min_frame_;
    std::map<int, guint> timers_;
    std::map<int, guint> watches_;
    int next_watch_ = 1;
    guint resize_settle_ = 0;
    guint size_idle_ = 0;
    std::vector<guint> close_idles_;
    std::vector<gulong> settings_handlers_;
};

} // namespace vtc::ui::gtk
