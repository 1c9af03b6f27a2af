/*
 * Implements a top-level GTK 3 window that holds absolutely placed controls in a GtkLayout beside
 * a vertical scroll bar and turns GTK signals, timers, fd watches and queued messages into calls
 * on a handler. Controls live in a vector and are addressed by ids one above their index; controls
 * are never removed, so ids stay stable. Callbacks reach the handler only while reporting() holds.
 * Frame geometry asked for before mapping is kept in pending_frame_ and replayed by on_map once
 * the decorations are known. destroy() runs once, tears down every GLib source and signal tied to
 * this object, and the destructor then drops the controls and the last window reference.
 */
#include "companion/ui/gtk/gtk_window.h"

#include "companion/ui/app_icon.h"
#include "companion/ui/gtk/gtk_look.h"

#include <glib-unix.h>

#include <algorithm>
#include <cmath>

namespace vtc::ui::gtk {

namespace {

// Quiet time after the last unrequested size change before on_resize_end is reported; each new
// size restarts the wait.
constexpr guint kResizeSettleMs = 250;

// Painter handed to the handler for one draw of the layout; it draws straight onto GTK's cairo
// context and takes colours from the widget's style through colour_of.
class CairoPainter final : public Painter {
public:
    CairoPainter(cairo_t* cr, GtkWidget* widget) : cr_(cr), widget_(widget) {}

    // Builds the outline from four quarter arcs. Shifting by half a pixel and shrinking by one
    // puts the 1-pixel stroke on pixel centres inside r. For example, r = {10, 20, 100, 40} with
    // radius 8 gives x = 10.5, y = 20.5, w = 99, h = 39 and rad = 8.
    void rounded_panel(Rect r, int radius, ColourRole fill, ColourRole outline) override {
        constexpr double pi = 3.14159265358979323846;
        const double x = r.x + 0.5;
        const double y = r.y + 0.5;
        const double w = std::max(0, r.width - 1);
        const double h = std::max(0, r.height - 1);
        // The radius is capped at half the shorter side so opposite arcs never overlap; with
        // radius 30 the example above gets rad = 19.5 and its ends become semicircles.
        const double rad = std::min<double>(radius, std::min(w, h) / 2);
        cairo_new_sub_path(cr_);
        cairo_arc(cr_, x + w - rad, y + rad, rad, -pi / 2, 0);
        cairo_arc(cr_, x + w - rad, y + h - rad, rad, 0, pi / 2);
        cairo_arc(cr_, x + rad, y + h - rad, rad, pi / 2, pi);
        cairo_arc(cr_, x + rad, y + rad, rad, pi, 3 * pi / 2);
        cairo_close_path(cr_);
        const GdkRGBA fill_colour = colour_of(widget_, fill);
        const GdkRGBA outline_colour = colour_of(widget_, outline);
        gdk_cairo_set_source_rgba(cr_, &fill_colour);
        // The path is kept after filling so the outline can be stroked along it.
        cairo_fill_preserve(cr_);
        cairo_set_line_width(cr_, 1);
        gdk_cairo_set_source_rgba(cr_, &outline_colour);
        cairo_stroke(cr_);
    }

private:
    // Neither pointer is owned; both are only valid during the draw callback that made this
    // painter.
    cairo_t* cr_;
    GtkWidget* widget_;
};

} // namespace

GtkUiWindow::GtkUiWindow(const WindowSpec& spec)
    : queue_(std::make_shared<GtkMessageQueue>()), client_(spec.size) {
    // Messages posted to the queue arrive through deliver(), which drops them once the window is
    // destroyed or has no handler; destroy() closes the queue so no call reaches a dead window.
    queue_->set_receiver([this](std::unique_ptr<Posted> message) { deliver(std::move(message)); });

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Sinking the floating reference keeps window_ a valid object after gtk_widget_destroy in
    // destroy(), until the destructor releases it.
    g_object_ref_sink(window_);
    const std::string title = spec.title;
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), spec.size.width, spec.size.height);
    // Positions are the window's own, inside its frame: the frame's place is worked out here
    // from the decorations, whatever a window manager makes of other gravities.
    gtk_window_set_gravity(GTK_WINDOW(window_), GDK_GRAVITY_STATIC);
    set_icons();

    // The layout takes all spare room; the scroll bar keeps its natural width at the right edge.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    layout_ = gtk_layout_new(nullptr, nullptr);
    // Controls are placed at absolute coordinates with gtk_layout_put and gtk_layout_move, so the
    // layout's own scroll area is never used.
    gtk_layout_set_size(GTK_LAYOUT(layout_), 1, 1);
    gtk_widget_set_hexpand(layout_, TRUE);
    gtk_widget_set_vexpand(layout_, TRUE);
    // Placeholder range; set_scroll reconfigures it before the bar is shown.
    adjustment_ = gtk_adjustment_new(0, 0, 1, 1, 1, 1);
    scrollbar_ = gtk_scrollbar_new(GTK_ORIENTATION_VERTICAL, adjustment_);
    // Without this, gtk_widget_show_all in show() would reveal the bar; its visibility comes only
    // from set_scroll.
    gtk_widget_set_no_show_all(scrollbar_, TRUE);
    gtk_box_pack_start(GTK_BOX(box), layout_, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), scrollbar_, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
    // No instance pointer is needed: the handler only clears the urgency hint on the widget it
    // gets.
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(layout_, "size-allocate", G_CALLBACK(on_layout_allocate), this);
    g_signal_connect(layout_, "draw", G_CALLBACK(on_layout_draw), this);
    g_signal_connect(scrollbar_, "change-value", G_CALLBACK(on_change_value), this);
    // The default GtkSettings outlives the window, so the handler ids are kept for destroy() to
    // disconnect.
    if (GtkSettings* settings = gtk_settings_get_default()) {
        for (const char* name :
             {"notify::gtk-font-name", "notify::gtk-theme-name", "notify::gtk-xft-dpi"}) {
            settings_handlers_.push_back(
                g_signal_connect(settings, name, G_CALLBACK(on_setting), this));
        }
    }
}

// Renders the app icon at each size in kIconSizes into an ARGB surface and converts it to a
// pixbuf. Sizes whose conversion fails are skipped, and no icon list is set when none succeed. The
// window keeps its own references, so the list and its pixbufs are freed here.
void GtkUiWindow::set_icons() {
    GList* icons = nullptr;
    for (int size : kIconSizes) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
        cairo_t* cr = cairo_create(surface);
        draw_app_icon(cr, size);
        cairo_destroy(cr);
        if (GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size)) {
            icons = g_list_append(icons, pixbuf);
        }
        cairo_surface_destroy(surface);
    }
    if (icons != nullptr) {
        gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
        g_list_free_full(icons, g_object_unref);
    }
}

GtkUiWindow::~GtkUiWindow() {
    // destroy() returns at once if it has already run.
    destroy();
    // The controls go after their widgets: a widget being destroyed may still signal them.
    controls_.clear();
    // Releases the reference taken by g_object_ref_sink in the constructor.
    g_object_unref(window_);
}

// Ids are 1-based: with three controls, id 3 maps to controls_[2] and id 4 or 0 yields nullptr.
// Every accessor below ignores an unknown id or returns an empty default.
GtkControl* GtkUiWindow::find(ControlId id) const {
    return id >= 1 && static_cast<std::size_t>(id) <= controls_.size()
               ? controls_[static_cast<std::size_t>(id) - 1].get()
               : nullptr;
}

// The widget goes in at (0, 0) until move() places it. no_show_all keeps show_all from overriding
// spec.visible.
ControlId GtkUiWindow::add_control(const ControlSpec& spec) {
    std::unique_ptr<GtkControl> control = make_control(spec, *this);
    GtkWidget* widget = control->widget();
    gtk_widget_set_no_show_all(widget, TRUE);
    gtk_layout_put(GTK_LAYOUT(layout_), widget, 0, 0);
    gtk_widget_set_visible(widget, spec.visible);
    controls_.push_back(std::move(control));
    // The new size equals index + 1, the mapping find() relies on.
    const auto id = static_cast<ControlId>(controls_.size());
    // A smoke test finds the control's widget by this.
    g_object_set_data(G_OBJECT(widget), "vtc-control", GINT_TO_POINTER(id));
    return id;
}

// Controls report activity here; it reaches the handler only while reporting() holds.
void GtkUiWindow::control_clicked(int command) {
    if (reporting()) {
        handler_->on_command(command);
    }
}

void GtkUiWindow::control_selection_changed(int command) {
    if (reporting()) {
        handler_->on_selection_changed(command);
    }
}

void GtkUiWindow::set_text(ControlId id, std::string_view text) {
    if (GtkControl* control = find(id)) {
        control->set_text(text);
    }
}

std::string GtkUiWindow::text(ControlId id) const {
    const GtkControl* control = find(id);
    return control != nullptr ? control->text() : std::string();
}

void GtkUiWindow::set_visible(ControlId id, bool visible) {
    if (GtkControl* control = find(id)) {
        gtk_widget_set_visible(control->widget(), visible);
    }
}

bool GtkUiWindow::is_visible(ControlId id) const {
    const GtkControl* control = find(id);
    return control != nullptr && gtk_widget_get_visible(control->widget());
}

void GtkUiWindow::set_enabled(ControlId id, bool enabled) {
    if (GtkControl* control = find(id)) {
        gtk_widget_set_sensitive(control->widget(), enabled);
    }
}

bool GtkUiWindow::is_enabled(ControlId id) const {
    const GtkControl* control = find(id);
    return control != nullptr && gtk_widget_get_sensitive(control->widget());
}

// The control records r so rect() can return it, the layout positions the widget, and the size
// request fixes its size; negative sizes are clamped to zero.
void GtkUiWindow::move(ControlId id, Rect r) {
    GtkControl* control = find(id);
    if (control == nullptr) {
        return;
    }
    control->move(r);
    gtk_layout_move(GTK_LAYOUT(layout_), control->widget(), r.x, r.y);
    gtk_widget_set_size_request(control->widget(), std::max(0, r.width), std::max(0, r.height));
}

Rect GtkUiWindow::rect(ControlId id) const {
    const GtkControl* control = find(id);
    return control != nullptr ? control->rect() : Rect{};
}

void GtkUiWindow::set_font(ControlId id, const Font& font) {
    if (GtkControl* control = find(id)) {
        control->set_font(font);
    }
}

void GtkUiWindow::focus(ControlId id) {
    // Any id other than kNoControl clears the flag, even one find() rejects.
    no_focus_ = id == kNoControl;
    if (no_focus_) {
        gtk_window_set_focus(GTK_WINDOW(window_), nullptr);
    } else if (GtkControl* control = find(id)) {
        control->focus();
    }
}

// Linear scan asking each control whether GTK's focus widget belongs to it; the first match wins,
// and kNoControl comes back when nothing matches.
ControlId GtkUiWindow::focused() const {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window_));
    for (std::size_t i = 0; i < controls_.size(); ++i) {
        if (controls_[i]->holds_focus(focus)) {
            return static_cast<ControlId>(i + 1);
        }
    }
    return kNoControl;
}

void GtkUiWindow::announce(ControlId id) {
    if (GtkControl* control = find(id)) {
        control->announce();
    }
}

void GtkUiWindow::set_progress(ControlId id, int percent) {
    if (GtkControl* control = find(id)) {
        control->set_progress(percent);
    }
}

void GtkUiWindow::set_marquee(ControlId id, bool on, std::chrono::milliseconds period) {
    if (GtkControl* control = find(id)) {
        control->set_marquee(on, period);
    }
}

void GtkUiWindow::set_items(ControlId id, const std::vector<std::string>& items) {
    if (GtkControl* control = find(id)) {
        control->set_items(items);
    }
}

void GtkUiWindow::set_rows(ControlId id, const std::vector<std::vector<std::string>>& rows) {
    if (GtkControl* control = find(id)) {
        control->set_rows(rows);
    }
}

void GtkUiWindow::set_selection(ControlId id, int index) {
    if (GtkControl* control = find(id)) {
        control->set_selection(index);
    }
}

int GtkUiWindow::selection(ControlId id) const {
    const GtkControl* control = find(id);
    return control != nullptr ? control->selection() : -1;
}

void GtkUiWindow::set_column_widths(ControlId id, const std::vector<int>& widths) {
    if (GtkControl* control = find(id)) {
        control->set_column_widths(widths);
    }
}

void GtkUiWindow::set_date_range(ControlId id, DayNumber first, DayNumber last) {
    if (GtkControl* control = find(id)) {
        control->set_date_range(first, last);
    }
}

void GtkUiWindow::set_date(ControlId id, DayNumber day) {
    if (GtkControl* control = find(id)) {
        control->set_date(day);
    }
}

std::optional<DayNumber> GtkUiWindow::date(ControlId id) const {
    const GtkControl* control = find(id);
    return control != nullptr ? control->date() : std::nullopt;
}

// The same value on_setting passes to on_dpi_changed when gtk-xft-dpi changes.
int GtkUiWindow::dpi() const {
    return screen_resolution();
}

void GtkUiWindow::bring_to_front() {
    gtk_window_present(GTK_WINDOW(window_));
    // on_focus_in clears the hint once the window does get focus.
    if (!gtk_window_is_active(GTK_WINDOW(window_))) {
        // The desktop may refuse the focus; the window then asks for attention instead.
        gtk_window_set_urgency_hint(GTK_WINDOW(window_), TRUE);
    }
}

gboolean GtkUiWindow::on_focus_in(GtkWidget* widget, GdkEvent*, gpointer) {
    gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
    return FALSE;
}

// Readiness, hang-up and error all end up in on_readable. The source stays in place until unwatch
// or remove_sources removes it.
gboolean GtkUiWindow::on_fd_ready(gint, GIOCondition, gpointer data) {
    auto* watch = static_cast<WatchData*>(data);
    GtkUiWindow* window = watch->window;
    if (window->reporting()) {
        // The handler may remove this watch: nothing of it is used afterwards.
        window->handler_->on_readable(watch->watch);
    }
    return G_SOURCE_CONTINUE;
}

// Returns a handle from next_watch_, or 0 when no source was created. The WatchData is freed by
// GLib's destroy notify whenever the source goes away.
int GtkUiWindow::watch_readable(int fd) {
    // The number is used up even if adding the source fails.
    const int watch = next_watch_++;
    auto* data = new WatchData{this, watch};
    const guint source = g_unix_fd_add_full(
        G_PRIORITY_DEFAULT, fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        on_fd_ready, data, [](gpointer p) { delete static_cast<WatchData*>(p); });
    if (source == 0) {
        return 0;
    }
    watches_[watch] = source;
    return watch;
}

// Removing the source also frees its WatchData; unknown handles are ignored.
void GtkUiWindow::unwatch(int watch) {
    if (auto it = watches_.find(watch); it != watches_.end()) {
        g_source_remove(it->second);
        watches_.erase(it);
    }
}

void GtkUiWindow::set_title(std::string_view title) {
    const std::string text(title);
    gtk_window_set_title(GTK_WINDOW(window_), text.c_str());
}

void GtkUiWindow::show() {
    gtk_widget_show_all(window_);
    // Showing a window without a focus moves it to the first control that takes one.
    if (no_focus_) {
        gtk_window_set_focus(GTK_WINDOW(window_), nullptr);
    }
}

// Outer frame in root coordinates, decorations included; nullopt before the window is realized.
std::optional<Rect> GtkUiWindow::frame() const {
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (gdk_window == nullptr) {
        return std::nullopt;
    }
    GdkRectangle extents{};
    gdk_window_get_frame_extents(gdk_window, &extents);
    return Rect{extents.x, extents.y, extents.width, extents.height};
}

// Falls back from the window's monitor to the primary monitor, then to the first one.
std::optional<Rect> GtkUiWindow::work_area() const {
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    GdkDisplay* display =
        gdk_window != nullptr ? gdk_window_get_display(gdk_window) : gdk_display_get_default();
    if (display == nullptr) {
        return std::nullopt;
    }
    // A window not yet on screen will open on the primary monitor.
    GdkMonitor* monitor = nullptr;
    if (gdk_window != nullptr) {
        monitor = gdk_display_get_monitor_at_window(display, gdk_window);
    } else {
        monitor = gdk_display_get_primary_monitor(display);
        if (monitor == nullptr) {
            monitor = gdk_display_get_monitor(display, 0);
        }
    }
    if (monitor == nullptr) {
        return std::nullopt;
    }
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return Rect{area.x, area.y, area.width, area.height};
}

// Decorations are the gap between the frame extents and the client window. With a frame at (100,
// 50) of 820x640 and the client origin at (104, 80) sized 812x606, left is 4, top 30 and size
// 8x34. All zero before mapping; negative gaps clamp to zero.
GtkUiWindow::Decorations GtkUiWindow::decorations() const {
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (gdk_window == nullptr || !gtk_widget_get_mapped(window_)) {
        return {};
    }
    GdkRectangle extents{};
    gdk_window_get_frame_extents(gdk_window, &extents);
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gdk_window, &x, &y);
    Decorations decorations;
    decorations.left = std::max(0, x - extents.x);
    decorations.top = std::max(0, y - extents.y);
    decorations.size = {std::max(0, extents.width - gdk_window_get_width(gdk_window)),
                        std::max(0, extents.height - gdk_window_get_height(gdk_window))};
    return decorations;
}

// r is the outer frame. Once mapped, the static gravity makes move take client coordinates, so the
// frame's place is shifted by left and top. With the decorations above, r = {0, 0, 820, 640} moves
// the client to (4, 30) at 812x606.
void GtkUiWindow::set_frame(Rect r) {
    if (!gtk_widget_get_mapped(window_)) {
        // The decorations are not known before the desktop has framed the window: it opens at
        // the frame's place and size and takes the frame asked for once they are (on_map).
        pending_frame_ = r;
        const Size size{std::max(1, r.width), std::max(1, r.height)};
        gtk_window_set_default_size(GTK_WINDOW(window_), size.width, size.height);
        gtk_window_resize(GTK_WINDOW(window_), size.width, size.height);
        gtk_window_move(GTK_WINDOW(window_), r.x, r.y);
        return;
    }
    // Cleared so a later on_map cannot replay an older frame.
    pending_frame_.reset();
    const Decorations decoration = decorations();
    const Size size{std::max(1, r.width - decoration.size.width),
                    std::max(1, r.height - decoration.size.height)};
    // Recorded so on_configure treats the resulting configure as asked for, not as a user resize.
    requested_size_ = size;
    gtk_window_move(GTK_WINDOW(window_), r.x + decoration.left, r.y + decoration.top);
    gtk_window_resize(GTK_WINDOW(window_), size.width, size.height);
}

// The minimum is kept as a frame size; apply_min_size turns it into a client size. Before mapping
// the decorations count as zero, so on_map applies it again.
void GtkUiWindow::set_min_size(Size size) {
    min_frame_ = size;
    apply_min_size();
}

void GtkUiWindow::apply_min_size() {
    if (!min_frame_) {
        return;
    }
    const Size decoration = decorations().size;
    GdkGeometry geometry{};
    geometry.min_width = std::max(1, min_frame_->width - decoration.width);
    geometry.min_height = std::max(1, min_frame_->height - decoration.height);
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

// The desktop has framed the window: sizes asked for as whole frames count the decorations now.
gboolean GtkUiWindow::on_map(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<GtkUiWindow*>(self);
    // The minimum goes first, then any frame asked for before mapping is replayed with real
    // decorations.
    window->apply_min_size();
    if (const std::optional<Rect> frame = window->pending_frame_) {
        window->set_frame(*frame);
    }
    return FALSE;
}

// Upper is maximum + 1 with a page of page, so GTK caps the value at upper minus page: maximum 99
// and page 10 allow values 0 to 90. Steps are one unit, page steps at least one.
void GtkUiWindow::set_scroll(int maximum, int page, int position, bool visible) {
    gtk_adjustment_configure(adjustment_, position, 0, maximum + 1.0, 1, std::max(1, page),
                             std::max(0, page));
    gtk_widget_set_visible(scrollbar_, visible);
}

void GtkUiWindow::invalidate() {
    gtk_widget_queue_draw(layout_);
}

// Keeps firing until kill_timer or remove_sources removes the source.
gboolean GtkUiWindow::on_timer(gpointer data) {
    auto* timer = static_cast<TimerData*>(data);
    if (timer->window->reporting()) {
        timer->window->handler_->on_timer(timer->timer);
    }
    return G_SOURCE_CONTINUE;
}

// Setting an existing timer id replaces it. Whole-second periods use GLib's seconds timer, which
// may be batched with others; 2000 ms becomes 2 s, while 1500 ms stays a millisecond timeout.
// Periods of zero or less become 1 ms.
void GtkUiWindow::set_timer(int timer, std::chrono::milliseconds period) {
    kill_timer(timer);
    auto* data = new TimerData{this, timer};
    auto release = [](gpointer p) { delete static_cast<TimerData*>(p); };
    const auto ms = std::max<long long>(1, period.count());
    const guint source =
        ms % 1000 == 0
            ? g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, static_cast<guint>(ms / 1000),
                                         on_timer, data, release)
            : g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(ms), on_timer, data,
                                 release);
    timers_[timer] = source;
}

void GtkUiWindow::kill_timer(int timer) {
    if (auto it = timers_.find(timer); it != timers_.end()) {
        g_source_remove(it->second);
        timers_.erase(it);
    }
}

// One-shot. Idles queued at one priority run in order, so the front entry is this idle's id.
// Erasing it keeps remove_sources from removing a finished source.
gboolean GtkUiWindow::on_close_idle(gpointer self) {
    auto* window = static_cast<GtkUiWindow*>(self);
    if (!window->close_idles_.empty()) {
        window->close_idles_.erase(window->close_idles_.begin());
    }
    if (window->reporting()) {
        window->handler_->on_close();
    }
    return G_SOURCE_REMOVE;
}

// The handler's on_close runs from a later main-loop turn rather than inside the caller.
void GtkUiWindow::post_close() {
    close_idles_.push_back(g_idle_add(on_close_idle, this));
}

// Afterwards no GLib source holds this pointer; the single-source fields are zeroed so their
// callbacks' bookkeeping stays consistent. Each control then stops its own activity.
void GtkUiWindow::remove_sources() {
    for (auto& [timer, source] : timers_) {
        g_source_remove(source);
    }
    timers_.clear();
    for (auto& [watch, source] : watches_) {
        g_source_remove(source);
    }
    watches_.clear();
    for (guint source : close_idles_) {
        g_source_remove(source);
    }
    close_idles_.clear();
    for (guint* source : {&resize_settle_, &size_idle_}) {
        if (*source != 0) {
            g_source_remove(*source);
            *source = 0;
        }
    }
    for (const auto& control : controls_) {
        control->stop();
    }
}

// The handler hears of the end while widgets still exist. The queue closes and all sources go
// before the widget is destroyed, so nothing scheduled can call into this object. destroyed_ is
// set first so a re-entrant call returns.
void GtkUiWindow::destroy() {
    if (destroyed_) {
        return;
    }
    destroyed_ = true;
    if (handler_ != nullptr) {
        handler_->on_destroyed();
    }
    queue_->close();
    remove_sources();
    if (GtkSettings* settings = gtk_settings_get_default()) {
        for (gulong id : settings_handlers_) {
            g_signal_handler_disconnect(settings, id);
        }
    }
    settings_handlers_.clear();
    gtk_widget_destroy(window_);
}

// Runs a modal nested loop. Only the yes button returns true; Escape or closing the dialog gives
// another response and so false. The default response picks the button Enter activates.
bool GtkUiWindow::ask_yes_no(std::string_view caption, std::string_view text, std::string_view yes,
                             std::string_view no, bool default_no) {
    GtkWidget* dialog = message_dialog(GTK_WINDOW(window_), GTK_MESSAGE_INFO, caption, text);
    add_dialog_button(dialog, no, GTK_RESPONSE_NO);
    add_dialog_button(dialog, yes, GTK_RESPONSE_YES);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog),
                                    default_no ? GTK_RESPONSE_NO : GTK_RESPONSE_YES);
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return response == GTK_RESPONSE_YES;
}

int GtkUiWindow::text_width(std::string_view text, const Font& font) const {
    // A layout from window_ uses the window's Pango context, so font settings and resolution match
    // what the controls draw with.
    PangoLayout* layout = gtk_widget_create_pango_layout(window_, nullptr);
    set_up_layout(layout, text, font, 0, WrapPolicy::words);
    int width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    g_object_unref(layout);
    return width;
}

int GtkUiWindow::text_height(std::string_view text, const Font& font, int width,
                             WrapPolicy wrap) const {
    PangoLayout* layout = gtk_widget_create_pango_layout(window_, nullptr);
    // Width and wrap policy are passed on, so the height reflects wrapping at that width.
    set_up_layout(layout, text, font, width, wrap);
    int measured_width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout, &measured_width, &height);
    g_object_unref(layout);
    return height;
}

void GtkUiWindow::deliver(std::unique_ptr<Posted> message) {
    // Messages arriving after destroy() or before a handler is set are dropped.
    if (handler_ != nullptr && !destroyed_) {
        handler_->on_posted(std::move(message));
    }
}

// Returning TRUE stops GTK from destroying the window; the handler decides whether to call
// destroy().
gboolean GtkUiWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<GtkUiWindow*>(self);
    if (window->reporting()) {
        window->handler_->on_close();
    }
    return TRUE; // the handler decides
}

// Only Tab, Shift+Tab, Escape and Enter go to the handler; TRUE from it stops GTK's default
// handling such as focus moves. Shift+Tab arrives as ISO_Left_Tab, hence shift is forced true
// there.
gboolean GtkUiWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* window = static_cast<GtkUiWindow*>(self);
    if (!window->reporting()) {
        return FALSE;
    }
    const bool shift = (event->state & GDK_SHIFT_MASK) != 0;
    switch (event->keyval) {
    case GDK_KEY_Tab:
        return window->handler_->on_key(Key::tab, shift) ? TRUE : FALSE;
    case GDK_KEY_ISO_Left_Tab:
        return window->handler_->on_key(Key::tab, true) ? TRUE : FALSE;
    case GDK_KEY_Escape:
        return window->handler_->on_key(Key::escape, shift) ? TRUE : FALSE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
        return window->handler_->on_key(Key::enter, shift) ? TRUE : FALSE;
    default:
        return FALSE;
    }
}

gboolean GtkUiWindow::on_resize_settled(gpointer self) {
    auto* window = static_cast<GtkUiWindow*>(self);
    window->resize_settle_ = 0;
    if (window->reporting()) {
        window->handler_->on_resize_end();
    }
    return G_SOURCE_REMOVE;
}

// There is no end-of-resize event: a resize the program did not ask for counts as ended once
// the size has been still for a moment.
gboolean GtkUiWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
    auto* window = static_cast<GtkUiWindow*>(self);
    const Size size{event->width, event->height};
    // The first configure only records the size.
    if (!window->mapped_) {
        window->mapped_ = true;
        window->configured_ = size;
        return FALSE;
    }
    // A move without a size change is ignored.
    if (size == window->configured_) {
        return FALSE;
    }
    window->configured_ = size;
    // The size set_frame asked for is consumed once and not reported as a resize.
    if (window->requested_size_ && *window->requested_size_ == size) {
        window->requested_size_.reset();
        return FALSE;
    }
    // Each new size restarts the settle timer, so a drag yields one on_resize_end after it stops.
    if (window->resize_settle_ != 0) {
        g_source_remove(window->resize_settle_);
    }
    window->resize_settle_ = g_timeout_add(kResizeSettleMs, on_resize_settled, window);
    return FALSE;
}

// Several allocations before this idle runs collapse into one on_size with the latest client_.
gboolean GtkUiWindow::on_size_idle(gpointer self) {
    auto* window = static_cast<GtkUiWindow*>(self);
    window->size_idle_ = 0;
    if (window->reporting()) {
        window->handler_->on_size(window->client_);
    }
    return G_SOURCE_REMOVE;
}

// Controls are moved from an idle turn, never inside GTK's own allocation.
void GtkUiWindow::on_layout_allocate(GtkWidget*, GdkRectangle* allocation, gpointer self) {
    auto* window = static_cast<GtkUiWindow*>(self);
    const Size size{allocation->width, allocation->height};
    // Until the first configure, every allocation is reported, even an unchanged one.
    if (size == window->client_ && window->mapped_) {
        return;
    }
    window->client_ = size;
    if (window->size_idle_ == 0) {
        // High idle priority runs ahead of GDK's redraw, so controls are moved before the next
        // frame is drawn.
        window->size_idle_ = g_idle_add_full(G_PRIORITY_HIGH_IDLE, on_size_idle, window, nullptr);
    }
}

gboolean GtkUiWindow::on_layout_draw(GtkWidget* widget, cairo_t* cr, gpointer self) {
    auto* window = static_cast<GtkUiWindow*>(self);
    // GtkLayout draws for several GDK windows; only the bin window, where controls live, gets
    // painted.
    if (!gtk_cairo_should_draw_window(cr, gtk_layout_get_bin_window(GTK_LAYOUT(widget)))) {
        return FALSE;
    }
    // The background is painted even when the handler is not told.
    const GdkRGBA background = colour_of(widget, ColourRole::window);
    gdk_cairo_set_source_rgba(cr, &background);
    cairo_paint(cr);
    if (window->reporting()) {
        CairoPainter painter(cr, widget);
        window->handler_->on_paint(painter);
    }
    return FALSE; // the controls are drawn on top
}

// Every scroll type not listed maps to end_scroll, and the value is rounded to the nearest
// integer. Returning TRUE, even when nothing is reported, keeps GtkRange from moving the thumb
// itself.
gboolean GtkUiWindow::on_change_value(GtkRange*, GtkScrollType scroll, gdouble value,
                                      gpointer self) {
    auto* window = static_cast<GtkUiWindow*>(self);
    if (!window->reporting()) {
        return TRUE;
    }
    ScrollRequest request = ScrollRequest::end_scroll;
    switch (scroll) {
    case GTK_SCROLL_STEP_BACKWARD:
    case GTK_SCROLL_STEP_UP:
        request = ScrollRequest::line_up;
        break;
    case GTK_SCROLL_STEP_FORWARD:
    case GTK_SCROLL_STEP_DOWN:
        request = ScrollRequest::line_down;
        break;
    case GTK_SCROLL_PAGE_BACKWARD:
    case GTK_SCROLL_PAGE_UP:
        request = ScrollRequest::page_up;
        break;
    case GTK_SCROLL_PAGE_FORWARD:
    case GTK_SCROLL_PAGE_DOWN:
        request = ScrollRequest::page_down;
        break;
    case GTK_SCROLL_JUMP:
        request = ScrollRequest::thumb_track;
        break;
    case GTK_SCROLL_START:
        request = ScrollRequest::top;
        break;
    case GTK_SCROLL_END:
        request = ScrollRequest::bottom;
        break;
    default:
        break;
    }
    window->handler_->on_scroll(request, static_cast<int>(std::lround(value)));
    return TRUE; // the handler sets the scroll bar
}

void GtkUiWindow::on_setting(GObject*, GParamSpec* spec, gpointer self) {
    auto* window = static_cast<GtkUiWindow*>(self);
    if (!window->reporting()) {
        return;
    }
    // A resolution change carries the new dpi; font and theme changes are reported without detail.
    if (std::string_view(g_param_spec_get_name(spec)) == "gtk-xft-dpi") {
        window->handler_->on_dpi_changed(screen_resolution());
    } else {
        window->handler_->on_settings_changed();
    }
}

} // namespace vtc::ui::gtk
