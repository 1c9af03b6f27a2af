// The UI port over GTK3. A window is a GtkWindow holding a GtkLayout (the client area, where
// controls sit at absolute positions and the panel is painted) beside a vertical GtkScrollbar.
// Labels are drawing areas laid out with Pango exactly as they are measured; buttons, the
// progress bar, combo boxes, entries and list views are GTK's own, and a date choice is a button
// that opens a calendar. Changes the program makes to a selection are never reported back. GTK is
// touched only on the thread that initialised it; worker threads reach a window only through its
// message queue, woken with g_idle_add.

#include "companion/ui/app_icon.h"
#include "companion/ui/ui_port.h"
#include "platform/gtk_setup.h"

#include <gtk/gtk.h>

#include <glib-unix.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace vtc::ui {

namespace {

// Resolution assumed when the screen reports none or a non-positive value.
constexpr int kBaseDpi = 96;
// How long the window size must stay unchanged after a resize the program did not ask for before
// on_resize_end is sent. Each new size restarts the wait.
constexpr guint kResizeSettleMs = 250;
// The dialogs block their parent and are destroyed together with it.
constexpr auto kModalDialog =
    static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);

// Rounds the default screen's resolution, for example 143.6 to 144. It falls back to kBaseDpi when
// there is no screen or the value is not positive.
int screen_resolution() {
    GdkScreen* screen = gdk_screen_get_default();
    const double resolution = screen != nullptr ? gdk_screen_get_resolution(screen) : -1;
    return resolution > 0 ? static_cast<int>(std::lround(resolution)) : kBaseDpi;
}

// ---- fonts, text and colours -------------------------------------------------------------------

PangoFontDescription* font_description(const Font& font) {
    // The caller owns the returned description and must free it.
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, font.face.c_str());
    pango_font_description_set_weight(description, static_cast<PangoWeight>(font.weight));
    // Absolute size in Pango units; a pixel_size of 0 or less is raised to 1 px.
    pango_font_description_set_absolute_size(description,
                                             std::max(1, font.pixel_size) * PANGO_SCALE);
    return description;
}

// Keeps each run of non-blank characters whole, so that a line breaks only between words.
PangoAttrList* whole_words(std::string_view text) {
    PangoAttrList* attributes = pango_attr_list_new();
    // npos while between words, otherwise the byte index where the current word began.
    std::size_t start = std::string_view::npos;
    // The loop goes one index past the end, so a word that reaches the end of the text is closed
    // too. For example, "x yz" yields ranges [0,1) and [2,4).
    for (std::size_t i = 0; i <= text.size(); ++i) {
        // Only space and newline end a word.
        const bool blank = i == text.size() || text[i] == ' ' || text[i] == '\n';
        if (!blank && start == std::string_view::npos) {
            start = i;
        } else if (blank && start != std::string_view::npos) {
            PangoAttribute* keep = pango_attr_allow_breaks_new(FALSE);
            // Byte offsets, as Pango expects for UTF-8 text.
            keep->start_index = static_cast<guint>(start);
            keep->end_index = static_cast<guint>(i);
            pango_attr_list_insert(attributes, keep);
            start = std::string_view::npos;
        }
    }
    return attributes;
}

// Word-only wrapping keeps words whole (Korean, like English, breaks only between words); the
// other policy follows the Unicode line-breaking rules, which allow a break between Chinese or
// Japanese characters.
void set_up_layout(PangoLayout* layout, std::string_view text, const Font& font, int width,
                   WrapPolicy wrap) {
    PangoFontDescription* description = font_description(font);
    pango_layout_set_font_description(layout, description);
    // The layout copies the description, so ours is freed right away.
    pango_font_description_free(description);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    // A width of 0 or less gives -1, meaning no width limit and no wrapping.
    pango_layout_set_width(layout, width > 0 ? width * PANGO_SCALE : -1);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    PangoAttrList* attributes =
        wrap == WrapPolicy::words && width > 0 ? whole_words(text) : pango_attr_list_new();
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
}

bool has_hangul(std::string_view text) {
    const gchar* end = text.data() + text.size();
    for (const gchar* p = text.data(); p < end; p = g_utf8_next_char(p)) {
        // Validates against the remaining bytes, so a truncated sequence is never read past the
        // end.
        const gunichar c = g_utf8_get_char_validated(p, end - p);
        // Invalid or incomplete UTF-8 ends the scan as if no Hangul had been found.
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            return false;
        }
        // The first code point inside any of these ranges gives true.
        if ((c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) ||
            (c >= 0xAC00 && c <= 0xD7AF)) {
            return true;
        }
    }
    return false;
}

// A message box: plain text, Korean broken between words as in the windows' own labels.
GtkWidget* message_dialog(GtkWindow* parent, GtkMessageType type, GtkButtonsType buttons,
                          std::string_view caption, std::string_view text) {
    // Copied for NUL termination and for the comparison with the label text below.
    const std::string body(text);
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, kModalDialog, type, buttons, "%s", body.c_str());
    const std::string title(caption);
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // Only Korean text gets the keep-whole attributes; other text keeps GTK's default breaking.
    if (has_hangul(body)) {
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
        GList* children = gtk_container_get_children(GTK_CONTAINER(area));
        for (GList* it = children; it != nullptr; it = it->next) {
            // Only the label that shows exactly the body is changed.
            if (GTK_IS_LABEL(it->data) && body == gtk_label_get_text(GTK_LABEL(it->data))) {
                PangoAttrList* attributes = whole_words(body);
                gtk_label_set_attributes(GTK_LABEL(it->data), attributes);
                pango_attr_list_unref(attributes);
            }
        }
        // Frees only the list; the child widgets stay with the dialog.
        g_list_free(children);
    }
    return dialog;
}

GdkRGBA colour_of(GtkWidget* widget, ColourRole role) {
    struct Named {
        const char* name;
        GdkRGBA fallback;
    };
    // The switch always fills named for every role listed; zero-initialising covers any other
    // value.
    Named named{};
    switch (role) {
    case ColourRole::window:
        named = {"theme_base_color", {1, 1, 1, 1}};
        break;
    case ColourRole::button_face:
        named = {"theme_bg_color", {0.94, 0.94, 0.94, 1}};
        break;
    case ColourRole::button_shadow:
        named = {"borders", {0.63, 0.63, 0.63, 1}};
        break;
    case ColourRole::gray_text:
        named = {"insensitive_fg_color", {0.43, 0.43, 0.43, 1}};
        break;
    case ColourRole::window_text:
        named = {"theme_text_color", {0, 0, 0, 1}};
        break;
    }
    // Seeded with the fallback and reset to it on failure, so a failed lookup never leaks into the
    // result.
    GdkRGBA colour = named.fallback;
    // Without a widget or style context, the fallback is returned.
    if (GtkStyleContext* style = widget != nullptr ? gtk_widget_get_style_context(widget) : nullptr;
        style == nullptr || !gtk_style_context_lookup_color(style, named.name, &colour)) {
        colour = named.fallback;
    }
    return colour;
}

// Quotes text as a CSS string: backslash before each quote or backslash, and newlines dropped. For
// example, C:\x becomes "C:\\x".
std::string css_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        if (c != '\n') {
            out += c;
        }
    }
    return out + "\"";
}

// Combo boxes, entries and date buttons fit the rows the windows give them: GTK's theme makes
// them taller than a Windows control of the same font. Only widgets carrying the class change.
void install_compact_style() {
    // Becomes true only once a screen exists, so an early call before the display opens retries
    // later.
    static bool installed = false;
    GdkScreen* screen = gdk_screen_get_default();
    if (installed || screen == nullptr) {
        return;
    }
    installed = true;
    GtkCssProvider* css = gtk_css_provider_new();
    // Zero minimum height and vertical padding let these controls shrink to the height move
    // requests.
    gtk_css_provider_load_from_data(
        css,
        ".vtc-compact, .vtc-compact button, .vtc-compact entry { min-height: 0; "
        "padding-top: 0; padding-bottom: 0; }",
        -1, nullptr);
    // The screen takes its own reference, so unreferencing the provider below keeps the style
    // installed.
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

void add_compact_class(GtkWidget* widget) {
    install_compact_style();
    // The class name must match the selectors loaded by install_compact_style.
    gtk_style_context_add_class(gtk_widget_get_style_context(widget), "vtc-compact");
}

// The calendar's date as a day number; GtkCalendar months count from 0.
DayNumber calendar_day(GtkCalendar* calendar) {
    // Filled by GTK; the month comes back counted from 0.
    guint year = 0;
    guint month = 0;
    guint day = 0;
    gtk_calendar_get_date(calendar, &year, &month, &day);
    // Builds a sys_days value, so the result counts days from the system_clock epoch, with
    // negative numbers before it.
    const std::chrono::sys_days date =
        std::chrono::year_month_day{std::chrono::year{static_cast<int>(year)},
                                    std::chrono::month{month + 1}, std::chrono::day{day}};
    return date.time_since_epoch().count();
}

// Inverse of calendar_day: a day number counted from the sys_days epoch back to a civil year,
// month and day.
std::chrono::year_month_day civil(DayNumber day) {
    return std::chrono::year_month_day{std::chrono::sys_days{std::chrono::days{day}}};
}

std::string day_label(DayNumber day) {
    const auto date = civil(day);
    // Large enough for a four-digit year, two separators and two two-digit fields, with room for
    // longer years.
    char text[32];
    // Zero-padded year, month and day; for example year 5, month 3, day 7 prints as 0005-03-07.
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

// ---- the message queue -------------------------------------------------------------------------

class GtkMessageQueue final : public MessageQueue,
                              public std::enable_shared_from_this<GtkMessageQueue> {
public:
    using Deliver = std::function<void(std::unique_ptr<Posted>)>;

    // Called on the UI thread before anything is posted, since deliver_ is read without the lock.
    void set_receiver(Deliver deliver) { deliver_ = std::move(deliver); }

    // Callable from any thread. It returns false for a closed queue, a null message or a failed
    // allocation, and the message is then destroyed with the parameter.
    bool post(std::unique_ptr<Posted> message) noexcept override {
        std::lock_guard lock(mutex_);
        if (closed_ || !message) {
            return false;
        }
        try {
            // Only the first post of a batch arms an idle source; later posts ride on the pending
            // one.
            queue_.push_back(std::move(message));
            if (!scheduled_) {
                schedule();
            }
            return true;
        } catch (...) {
            return false;
        }
    }

    // Swaps the messages out under the lock, so they are destroyed after the lock is released.
    // Clearing deliver_ stops delivery of any message a pending idle turn still pops.
    void close() noexcept override {
        std::deque<std::unique_ptr<Posted>> dropped;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            dropped.swap(queue_);
        }
        deliver_ = nullptr;
    }

private:
    // One message per turn of the loop, so that a nested loop (a modal question) delivers the
    // ones behind it, in order, as a message loop would.
    static gboolean dispatch(gpointer data) {
        // A copy of the shared_ptr keeps the queue alive until this turn ends, even if the
        // source's own pointer is released meanwhile.
        auto self = *static_cast<std::shared_ptr<GtkMessageQueue>*>(data);
        std::unique_ptr<Posted> message;
        {
            std::lock_guard lock(self->mutex_);
            // Cleared first, so that when the queue is empty here, the next post arms a new
            // source.
            self->scheduled_ = false;
            if (self->queue_.empty()) {
                return G_SOURCE_REMOVE;
            }
            message = std::move(self->queue_.front());
            self->queue_.pop_front();
            // Re-arms before delivering, so messages left behind are still delivered, in order, by
            // a nested loop that the delivered message starts.
            if (!self->queue_.empty()) {
                self->schedule();
            }
        }
        // After close, deliver_ is empty and the popped message is just destroyed.
        if (self->deliver_) {
            self->deliver_(std::move(message));
        }
        return G_SOURCE_REMOVE;
    }

    // Destroy notify of the idle source: deletes the heap shared_ptr and so drops that source's
    // hold on the queue.
    static void release(gpointer data) {
        delete static_cast<std::shared_ptr<GtkMessageQueue>*>(data);
    }

    // The mutex is held.
    void schedule() {
        // Each source carries its own shared_ptr, so shared_from_this requires the queue to be
        // owned by a shared_ptr, as the window's make_shared does.
        scheduled_ = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, dispatch,
                        new std::shared_ptr<GtkMessageQueue>(shared_from_this()), release);
    }

    std::mutex mutex_;
    std::deque<std::unique_ptr<Posted>> queue_;
    bool closed_ = false;
    // True while an idle source is pending, so that posts made between turns add no further
    // sources.
    bool scheduled_ = false;
    Deliver deliver_; // UI thread only
};

// ---- the window --------------------------------------------------------------------------------

class GtkSystem;

// One top-level GTK window with absolutely placed controls. The program reaches its controls
// through 1-based ControlIds, and GTK signals come back to the WindowHandler unless destroy has
// run.
class GtkUiWindow final : public Window {
public:
    GtkUiWindow(GtkSystem& system, const WindowSpec& spec);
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
    // Cached size of the layout, updated from its size-allocate signal.
    Size client_size() const override { return client_; }
    std::optional<Rect> frame() const override;
    std::optional<Rect> work_area() const override;
    void set_frame(Rect frame) override;
    void set_min_size(Size size) override;
    // Screen-wide, so every window reports the same value.
    int dpi() const override { return screen_resolution(); }
    void set_scroll(int maximum, int page, int position, bool visible) override;
    void invalidate() override;
    void set_timer(int timer, std::chrono::milliseconds period) override;
    void kill_timer(int timer) override;
    int watch_readable(int fd) override;
    void unwatch(int watch) override;
    void post_close() override;
    void destroy() override;
    bool ask_yes_no(std::string_view caption, std::string_view text, bool default_no) override;
    int text_width(std::string_view text, const Font& font) const override;
    int text_height(std::string_view text, const Font& font, int width,
                    WrapPolicy wrap) const override;

    // Used by GtkSystem::message_box as the dialog's parent.
    GtkWidget* toplevel() const { return window_; }

private:
    // One entry per added control; the control's ControlId is its index plus 1.
    struct Control {
        ControlSpec spec;
        // The widget placed in the layout; for a list view it is the scrolled window, and for a
        // date choice the button.
        GtkWidget* widget = nullptr;
        // List views: the tree view inside the scrolled window; date choices: the calendar.
        GtkWidget* inner = nullptr;
        // Only date choices have one, anchored to their button.
        GtkWidget* popover = nullptr;
        // Only list views have one; the reference is released in destroy.
        GtkListStore* store = nullptr;
        // Last text set by the program; for a date choice the day's label. For a text entry the
        // widget itself holds the text instead.
        std::string text;
        // Used when a label draws its text; the other controls get it through their CSS provider.
        Font font;
        // Last rectangle given to move, returned as is by rect.
        Rect rect;
        // Per-widget style provider filled by set_font; labels and progress bars have none.
        // Released in destroy.
        GtkCssProvider* css = nullptr;
        // Timeout source of a pulsing progress bar, 0 otherwise. set_progress does nothing while
        // it is set.
        guint marquee = 0;
        // Empty until set_date is first called.
        std::optional<DayNumber> date;
        // first and last bound the days a user can pick in the calendar; both are 0 until
        // set_date_range is called.
        DayNumber first = 0;
        DayNumber last = 0;
    };
    // Owned by its timeout source and deleted by the source's destroy notify.
    struct TimerData {
        GtkUiWindow* window;
        int timer;
    };
    // Owned by its fd source and deleted by the source's destroy notify.
    struct WatchData {
        GtkUiWindow* window;
        int watch;
    };
    // Program changes to selections run inside one of these and are not reported.
    class Quiet {
    public:
        // A counter rather than a flag, so Quiet scopes can nest, for example set_date inside
        // on_day_selected.
        explicit Quiet(GtkUiWindow& window) : window_(window) { ++window_.quiet_; }
        ~Quiet() { --window_.quiet_; }
        Quiet(const Quiet&) = delete;
        Quiet& operator=(const Quiet&) = delete;

    private:
        GtkUiWindow& window_;
    };

    // Pointers returned stay valid only until the next add_control, since controls_ may
    // reallocate.
    Control* find(ControlId id);
    const Control* find(ControlId id) const;
    // Receiver of the message queue; runs on the UI thread.
    void deliver(std::unique_ptr<Posted> message);
    // Removes every GLib source the window has added, so none of them calls back into a destroyed
    // window.
    void remove_sources();

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
    static void on_layout_allocate(GtkWidget*, GdkRectangle* allocation, gpointer self);
    static gboolean on_layout_draw(GtkWidget* widget, cairo_t* cr, gpointer self);
    static gboolean on_label_draw(GtkWidget* widget, cairo_t* cr, gpointer self);
    static void on_clicked(GtkButton* button, gpointer self);
    static void on_combo_changed(GtkComboBox* combo, gpointer self);
    static void on_list_changed(GtkTreeSelection* selection, gpointer self);
    static void on_date_clicked(GtkButton* button, gpointer self);
    static void on_day_selected(GtkCalendar* calendar, gpointer self);
    static void on_day_chosen(GtkCalendar* calendar, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer);
    static gboolean on_fd_ready(gint fd, GIOCondition condition, gpointer data);
    void report_selection(ControlId id);
    ControlId id_of(gpointer widget) const;
    static gboolean on_change_value(GtkRange*, GtkScrollType scroll, gdouble value, gpointer self);
    static gboolean on_timer(gpointer data);
    static gboolean on_pulse(gpointer bar);
    static gboolean on_resize_settled(gpointer self);
    static gboolean on_size_idle(gpointer self);
    static gboolean on_close_idle(gpointer self);
    static void on_setting(GObject*, GParamSpec* spec, gpointer self);

    // The system that created the window.
    GtkSystem& system_;
    WindowHandler* handler_ = nullptr;
    // Shared, so worker threads can hold on to the queue after the window is gone.
    std::shared_ptr<GtkMessageQueue> queue_;
    GtkWidget* window_ = nullptr;
    GtkWidget* layout_ = nullptr;
    GtkWidget* scrollbar_ = nullptr;
    GtkAdjustment* adjustment_ = nullptr;
    std::vector<Control> controls_;
    Size client_;
    // Set at the start of destroy; from then on every callback skips the handler.
    bool destroyed_ = false;
    // Set by the first configure event, whose size becomes the baseline.
    bool mapped_ = false;
    // Size of the most recent configure event.
    Size configured_;
    // Size asked for by set_frame; the configure event that matches it is not treated as a user
    // resize.
    std::optional<Size> requested_size_;
    // Program's timer id to GLib source id.
    std::map<int, guint> timers_;
    // Watch id to GLib source id.
    std::map<int, guint> watches_;
    // Starts at 1 so that 0 can mean failure.
    int next_watch_ = 1;
    // Above 0 while a Quiet scope is active.
    int quiet_ = 0;
    // Source ids of the pending resize-settle timeout and size idle, 0 when none.
    guint resize_settle_ = 0;
    guint size_idle_ = 0;
    // Pending post_close idles, oldest first.
    std::vector<guint> close_idles_;
    // Handlers on the global GtkSettings, disconnected in destroy since the settings outlive the
    // window.
    std::vector<gulong> settings_handlers_;
};

// The single UiSystem, reached through system_ui; all its work happens on the thread that
// initialised GTK.
class GtkSystem final : public UiSystem {
public:
    // Only the first call tries GTK; later calls return that first result.
    bool initialise() override {
        if (!initialised_) {
            initialised_ = true;
            ready_ = platform::gtk_ready();
            // GTK's own words (the Yes and No of a question) in the user's language, as the
            // system's message boxes would have them; numbers keep the C locale.
            if (ready_) {
                // Only LC_MESSAGES is set from the environment, so number formatting keeps the C
                // locale.
                std::setlocale(LC_MESSAGES, "");
            }
        }
        return ready_;
    }

    std::unique_ptr<Window> create_window(const WindowSpec& spec, int& error) override {
        if (!ready_) {
            // Without GTK, every window creation fails with ENODEV.
            error = ENODEV;
            return nullptr;
        }
        try {
            // Any exception thrown while building the window becomes ENOMEM.
            return std::make_unique<GtkUiWindow>(*this, spec);
        } catch (...) {
            error = ENOMEM;
            return nullptr;
        }
    }

    // Runs until quit and returns its code, then clears the code so a later run starts fresh.
    // Returns nullopt if GTK is not ready.
    std::optional<int> run() override {
        if (!ready_) {
            return std::nullopt;
        }
        // A window may have ended before the loop began.
        if (!quit_code_) {
            // Skipped when quit was called before run; run then returns that code at once.
            gtk_main();
        }
        const std::optional<int> code = quit_code_;
        quit_code_.reset();
        return code;
    }

    // Records the code first, so it is returned even when no loop is running yet.
    void quit(int code) override {
        quit_code_ = code;
        if (gtk_main_level() > 0) {
            gtk_main_quit();
        }
    }

    // Reads gtk-font-name, which is a Pango description string such as "Sans 10", and converts its
    // size to pixels.
    std::optional<SystemFont> message_font() const override {
        GtkSettings* settings = gtk_settings_get_default();
        if (settings == nullptr) {
            return std::nullopt;
        }
        gchar* name = nullptr;
        g_object_get(settings, "gtk-font-name", &name, nullptr);
        if (name == nullptr) {
            return std::nullopt;
        }
        PangoFontDescription* description = pango_font_description_from_string(name);
        g_free(name);
        SystemFont font;
        const char* family = pango_font_description_get_family(description);
        font.face = family != nullptr ? family : "";
        const double size =
            static_cast<double>(pango_font_description_get_size(description)) / PANGO_SCALE;
        // Sizes in points become pixels at the screen's dpi; for example 10 pt at 96 dpi gives
        // 13.33, rounded to 13. Absolute sizes are already pixels.
        font.height = pango_font_description_get_size_is_absolute(description)
                          ? static_cast<int>(std::lround(size))
                          : static_cast<int>(std::lround(size * screen_dpi() / 72.0));
        pango_font_description_free(description);
        // A description without a family or with no usable size yields nullopt.
        if (font.face.empty() || font.height <= 0) {
            return std::nullopt;
        }
        return font;
    }

    int screen_dpi() const override { return screen_resolution(); }

    // Without an owner the dialog has no parent and is not tied to any window.
    void message_box(Window* owner, std::string_view caption, std::string_view text,
                     MessageIcon icon) override {
        GtkWindow* parent =
            owner != nullptr ? GTK_WINDOW(static_cast<GtkUiWindow*>(owner)->toplevel()) : nullptr;
        GtkWidget* dialog = message_dialog(
            parent, icon == MessageIcon::error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO,
            GTK_BUTTONS_OK, caption, text);
        // Runs a nested main loop until a response or close, so timers, watches and posted
        // messages are still delivered meanwhile.
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
    }

private:
    bool initialised_ = false;
    bool ready_ = false;
    std::optional<int> quit_code_;
};

GtkUiWindow::GtkUiWindow(GtkSystem& system, const WindowSpec& spec)
    : system_(system), queue_(std::make_shared<GtkMessageQueue>()), client_(spec.size) {
    // The lambda captures this; destroy closes the queue, which drops this receiver before the
    // window goes away.
    queue_->set_receiver([this](std::unique_ptr<Posted> message) { deliver(std::move(message)); });

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Holds our own reference, so window_ stays a valid pointer after gtk_widget_destroy until the
    // destructor drops it.
    g_object_ref_sink(window_);
    const std::string title = spec.title;
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    // Default size of the window; the client area comes from the layout's allocation.
    gtk_window_set_default_size(GTK_WINDOW(window_), spec.size.width, spec.size.height);
    GList* icons = nullptr;
    // Each size in kIconSizes is drawn into an ARGB surface and copied into a pixbuf. Sizes whose
    // copy fails are skipped.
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
        // The window keeps its own references to the pixbufs, so the list and ours are released.
        g_list_free_full(icons, g_object_unref);
    }

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    layout_ = gtk_layout_new(nullptr, nullptr);
    // The program places controls at absolute positions and scrolls by itself, so the layout's
    // scrollable area is kept minimal.
    gtk_layout_set_size(GTK_LAYOUT(layout_), 1, 1);
    gtk_widget_set_hexpand(layout_, TRUE);
    gtk_widget_set_vexpand(layout_, TRUE);
    // Placeholder range; set_scroll reconfigures it.
    adjustment_ = gtk_adjustment_new(0, 0, 1, 1, 1, 1);
    scrollbar_ = gtk_scrollbar_new(GTK_ORIENTATION_VERTICAL, adjustment_);
    // Keeps show_all from showing the scrollbar; only set_scroll changes its visibility.
    gtk_widget_set_no_show_all(scrollbar_, TRUE);
    gtk_box_pack_start(GTK_BOX(box), layout_, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), scrollbar_, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
    // No data needed: the handler only clears the urgency hint on the widget it is given.
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(layout_, "size-allocate", G_CALLBACK(on_layout_allocate), this);
    g_signal_connect(layout_, "draw", G_CALLBACK(on_layout_draw), this);
    g_signal_connect(scrollbar_, "change-value", G_CALLBACK(on_change_value), this);
    // These signals are on the process-wide settings object with this as data, so destroy must
    // disconnect them.
    if (GtkSettings* settings = gtk_settings_get_default()) {
        for (const char* name :
             {"notify::gtk-font-name", "notify::gtk-theme-name", "notify::gtk-xft-dpi"}) {
            settings_handlers_.push_back(
                g_signal_connect(settings, name, G_CALLBACK(on_setting), this));
        }
    }
}

// destroy does nothing when already run; the final unref releases the reference taken in the
// constructor.
GtkUiWindow::~GtkUiWindow() {
    destroy();
    g_object_unref(window_);
}

GtkUiWindow::Control* GtkUiWindow::find(ControlId id) {
    // Valid ids run from 1 to the number of controls; 0 and anything outside that range give null.
    return id >= 1 && static_cast<std::size_t>(id) <= controls_.size()
               ? &controls_[static_cast<std::size_t>(id) - 1]
               : nullptr;
}

const GtkUiWindow::Control* GtkUiWindow::find(ControlId id) const {
    // Reuses the non-const lookup, which does not modify anything.
    return const_cast<GtkUiWindow*>(this)->find(id);
}

ControlId GtkUiWindow::add_control(const ControlSpec& spec) {
    Control control;
    control.spec = spec;
    control.text = spec.text;
    switch (spec.kind) {
    case ControlKind::label:
        // Labels are drawing areas painted by on_label_draw; the accessible role and name let
        // screen readers treat them as text.
        control.widget = gtk_drawing_area_new();
        atk_object_set_role(gtk_widget_get_accessible(control.widget), ATK_ROLE_LABEL);
        atk_object_set_name(gtk_widget_get_accessible(control.widget), spec.text.c_str());
        break;
    case ControlKind::button:
    // A date choice starts as a plain button; its calendar and popover are added below.
    case ControlKind::date_choice:
        control.widget = gtk_button_new_with_label(spec.text.c_str());
        // Underscores in the text show as written instead of marking a mnemonic.
        gtk_button_set_use_underline(GTK_BUTTON(control.widget), FALSE);
        break;
    case ControlKind::progress_bar:
        control.widget = gtk_progress_bar_new();
        atk_object_set_name(gtk_widget_get_accessible(control.widget), spec.text.c_str());
        break;
    case ControlKind::combo_box:
        control.widget = gtk_combo_box_text_new();
        for (const std::string& item : spec.items) {
            gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(control.widget), item.c_str());
        }
        add_compact_class(control.widget);
        break;
    case ControlKind::text_entry:
        control.widget = gtk_entry_new();
        gtk_entry_set_visibility(GTK_ENTRY(control.widget), spec.secret ? FALSE : TRUE);
        // Negative lengths become 0, which GTK takes as no limit.
        gtk_entry_set_max_length(GTK_ENTRY(control.widget), std::max(0, spec.max_length));
        if (spec.secret) {
            // Lets input methods and on-screen keyboards treat the field as a password.
            gtk_entry_set_input_purpose(GTK_ENTRY(control.widget), GTK_INPUT_PURPOSE_PASSWORD);
        }
        add_compact_class(control.widget);
        break;
    case ControlKind::list_view: {
        control.widget = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(control.widget), GTK_SHADOW_IN);
        // spec.items are the column headers. There is at least one string column, so even a list
        // with no headers gets a valid store.
        std::vector<GType> types(std::max<std::size_t>(1, spec.items.size()), G_TYPE_STRING);
        control.store = gtk_list_store_newv(static_cast<gint>(types.size()), types.data());
        control.inner = gtk_tree_view_new_with_model(GTK_TREE_MODEL(control.store));
        for (std::size_t column = 0; column < spec.items.size(); ++column) {
            GtkCellRenderer* cell = gtk_cell_renderer_text_new();
            // Text too wide for a fixed-width column ends with an ellipsis.
            g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
            GtkTreeViewColumn* view_column = gtk_tree_view_column_new_with_attributes(
                spec.items[column].c_str(), cell, "text", static_cast<gint>(column), nullptr);
            // Fixed sizing keeps columns at the widths from set_column_widths instead of measuring
            // every row.
            gtk_tree_view_column_set_sizing(view_column, GTK_TREE_VIEW_COLUMN_FIXED);
            gtk_tree_view_column_set_resizable(view_column, TRUE);
            gtk_tree_view_append_column(GTK_TREE_VIEW(control.inner), view_column);
        }
        gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(control.inner)),
                                    GTK_SELECTION_SINGLE);
        gtk_container_add(GTK_CONTAINER(control.widget), control.inner);
        gtk_widget_show(control.inner);
        break;
    }
    }
    // Controls that take a font through CSS get their own provider at application priority;
    // set_font fills it later.
    if (spec.kind != ControlKind::label && spec.kind != ControlKind::progress_bar) {
        control.css = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(control.widget),
                                       GTK_STYLE_PROVIDER(control.css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    if (spec.kind == ControlKind::date_choice) {
        add_compact_class(control.widget);
        control.inner = gtk_calendar_new();
        // The popover is anchored to the date button and opened by on_date_clicked.
        control.popover = gtk_popover_new(control.widget);
        gtk_container_add(GTK_CONTAINER(control.popover), control.inner);
        gtk_widget_show(control.inner);
        g_object_set_data(G_OBJECT(control.widget), "vtc-popover", control.popover);
    }
    // Shielded from show_all, so each control's visibility is only what spec.visible and
    // set_visible say.
    gtk_widget_set_no_show_all(control.widget, TRUE);
    gtk_layout_put(GTK_LAYOUT(layout_), control.widget, 0, 0);
    gtk_widget_set_visible(control.widget, spec.visible);
    // The entry is copied into the vector, and the widgets inside it are GTK pointers, so they
    // stay the same.
    controls_.push_back(control);
    // The new control's id is its position plus 1: the first control gets 1.
    const auto id = static_cast<ControlId>(controls_.size());
    const Control& added = controls_.back();
    // Every widget that emits a handled signal carries the id, so handlers find their control
    // through id_of.
    g_object_set_data(G_OBJECT(added.widget), "vtc-control", GINT_TO_POINTER(id));
    if (added.inner != nullptr) {
        g_object_set_data(G_OBJECT(added.inner), "vtc-control", GINT_TO_POINTER(id));
    }
    // Signals are connected only after the control is in controls_, so a handler can always find
    // it.
    switch (spec.kind) {
    case ControlKind::label:
        g_signal_connect(added.widget, "draw", G_CALLBACK(on_label_draw), this);
        break;
    case ControlKind::button:
        g_signal_connect(added.widget, "clicked", G_CALLBACK(on_clicked), this);
        break;
    case ControlKind::combo_box:
        g_signal_connect(added.widget, "changed", G_CALLBACK(on_combo_changed), this);
        break;
    case ControlKind::list_view: {
        GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(added.inner));
        // A list view's "changed" comes from its selection object, so that object carries the id
        // as well.
        g_object_set_data(G_OBJECT(selection), "vtc-control", GINT_TO_POINTER(id));
        g_signal_connect(selection, "changed", G_CALLBACK(on_list_changed), this);
        break;
    }
    case ControlKind::date_choice:
        g_signal_connect(added.widget, "clicked", G_CALLBACK(on_date_clicked), this);
        // day-selected fires on every change of day, a double click also closes the popover, and
        // the range is enforced in on_day_selected.
        g_signal_connect(added.inner, "day-selected", G_CALLBACK(on_day_selected), this);
        g_signal_connect(added.inner, "day-selected-double-click", G_CALLBACK(on_day_chosen), this);
        break;
    case ControlKind::progress_bar:
    // Progress bars and entries report nothing to the handler.
    case ControlKind::text_entry:
        break;
    }
    return id;
}

void GtkUiWindow::set_text(ControlId id, std::string_view text) {
    Control* control = find(id);
    if (control == nullptr) {
        return;
    }
    // An entry's text lives only in the widget; control->text is left alone and text() reads the
    // widget.
    if (control->spec.kind == ControlKind::text_entry) {
        // GTK overwrites the text it lets go of.
        const std::string value(text);
        gtk_entry_set_text(GTK_ENTRY(control->widget), value.c_str());
        return;
    }
    control->text = std::string(text);
    switch (control->spec.kind) {
    case ControlKind::label:
        // The label picks up the new text at its next draw.
        gtk_widget_queue_draw(control->widget);
        break;
    case ControlKind::button:
        // The text is passed as a label, and set_font's CSS styles it.
        gtk_button_set_label(GTK_BUTTON(control->widget), control->text.c_str());
        break;
    case ControlKind::progress_bar:
        // A progress bar's text is for screen readers.
        atk_object_set_name(gtk_widget_get_accessible(control->widget), control->text.c_str());
        break;
    // Any other kind only stores the text.
    case ControlKind::combo_box:
    case ControlKind::text_entry:
    case ControlKind::date_choice:
    case ControlKind::list_view:
        break;
    }
}

std::string GtkUiWindow::text(ControlId id) const {
    const Control* control = find(id);
    if (control == nullptr) {
        return {};
    }
    if (control->spec.kind == ControlKind::text_entry) {
        // Read from the widget, so it includes what the user typed.
        return gtk_entry_get_text(GTK_ENTRY(control->widget));
    }
    return control->text;
}

void GtkUiWindow::set_visible(ControlId id, bool visible) {
    if (Control* control = find(id)) {
        gtk_widget_set_visible(control->widget, visible);
    }
}

// Reports the widget's own visible flag, even while the window itself is hidden.
bool GtkUiWindow::is_visible(ControlId id) const {
    const Control* control = find(id);
    return control != nullptr && gtk_widget_get_visible(control->widget);
}

void GtkUiWindow::set_enabled(ControlId id, bool enabled) {
    if (Control* control = find(id)) {
        // An insensitive widget ignores input and is drawn in GTK's disabled style.
        gtk_widget_set_sensitive(control->widget, enabled);
    }
}

bool GtkUiWindow::is_enabled(ControlId id) const {
    const Control* control = find(id);
    return control != nullptr && gtk_widget_get_sensitive(control->widget);
}

void GtkUiWindow::move(ControlId id, Rect r) {
    Control* control = find(id);
    if (control == nullptr) {
        return;
    }
    // Stored as given, including negative sizes, so rect returns exactly what was passed.
    control->rect = r;
    gtk_layout_move(GTK_LAYOUT(layout_), control->widget, r.x, r.y);
    // Negative sizes are clamped to 0. The layout gives each child its requested size, so this
    // sets the control's size.
    gtk_widget_set_size_request(control->widget, std::max(0, r.width), std::max(0, r.height));
}

Rect GtkUiWindow::rect(ControlId id) const {
    const Control* control = find(id);
    return control != nullptr ? control->rect : Rect{};
}

void GtkUiWindow::set_font(ControlId id, const Font& font) {
    Control* control = find(id);
    if (control == nullptr) {
        return;
    }
    // Stored even for controls without a provider, since labels read it when drawing.
    control->font = font;
    if (control->css != nullptr) {
        // A button's own height comes from the layout; its label keeps 14 px each side, so a
        // button 30 px wider than its text shows the whole text. The other controls' parts
        // inherit the font.
        const std::string face = "font-family: " + css_string(font.face) +
                                 "; font-size: " + std::to_string(font.pixel_size) +
                                 "px; font-weight: " + std::to_string(font.weight) + ";";
        // Buttons get zero minimum height and fixed side padding so the layout alone decides their
        // size; every other control gets only the font.
        const std::string css = control->spec.kind == ControlKind::button
                                    ? "button { " + face + " min-height: 0; padding: 0 14px; }"
                                    : "* { " + face + " }";
        // Loading replaces the provider's previous CSS, so repeated calls do not pile up rules.
        gtk_css_provider_load_from_data(control->css, css.c_str(), -1, nullptr);
    }
    // Redraw so labels, which use the font directly, show the change at once.
    gtk_widget_queue_draw(control->widget);
}

void GtkUiWindow::focus(ControlId id) {
    if (Control* control = find(id)) {
        const bool list = control->spec.kind == ControlKind::list_view;
        // A list view focuses its inner tree view, since the scrolled window itself does not take
        // focus.
        gtk_widget_grab_focus(list ? control->inner : control->widget);
    }
}

ControlId GtkUiWindow::focused() const {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window_));
    // Controls are checked in id order, and the first whose widget is the focus or contains it
    // wins. A list view's tree view therefore maps to the list view. Without focus, kNoControl is
    // returned.
    for (std::size_t i = 0; i < controls_.size(); ++i) {
        const Control& control = controls_[i];
        if (focus != nullptr &&
            (control.widget == focus || gtk_widget_is_ancestor(focus, control.widget) != FALSE)) {
            return static_cast<ControlId>(i + 1);
        }
    }
    return kNoControl;
}

void GtkUiWindow::announce(ControlId id) {
    if (Control* control = find(id)) {
        // The name is refreshed from the control's text and visible-data-changed is emitted, so
        // screen readers read it again.
        AtkObject* accessible = gtk_widget_get_accessible(control->widget);
        atk_object_set_name(accessible, control->text.c_str());
        g_signal_emit_by_name(accessible, "visible-data-changed");
    }
}

void GtkUiWindow::set_progress(ControlId id, int percent) {
    // While a marquee pulses, the fraction is left alone.
    if (Control* control = find(id); control != nullptr && control->marquee == 0) {
        // Percent is clamped before scaling: 150 gives 1.0 and -5 gives 0.0.
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(control->widget),
                                      std::clamp(percent, 0, 100) / 100.0);
    }
}

// data is the progress bar itself; the source pulses until set_marquee or remove_sources removes
// it.
gboolean GtkUiWindow::on_pulse(gpointer bar) {
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar));
    return G_SOURCE_CONTINUE;
}

void GtkUiWindow::set_marquee(ControlId id, bool on, std::chrono::milliseconds period) {
    Control* control = find(id);
    if (control == nullptr) {
        return;
    }
    // Any running pulse stops first, so turning the marquee on twice still leaves one timeout.
    if (control->marquee != 0) {
        g_source_remove(control->marquee);
        control->marquee = 0;
    }
    if (on) {
        // A period of 0 or less becomes 1 ms.
        control->marquee = g_timeout_add(static_cast<guint>(std::max<long long>(1, period.count())),
                                         on_pulse, control->widget);
    }
}

void GtkUiWindow::set_items(ControlId id, const std::vector<std::string>& items) {
    Control* control = find(id);
    // Only combo boxes take items; list views take rows.
    if (control == nullptr || control->spec.kind != ControlKind::combo_box) {
        return;
    }
    // Removing items and clearing the active one emit "changed", and Quiet keeps those from being
    // reported.
    Quiet quiet(*this);
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(control->widget));
    for (const std::string& item : items) {
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(control->widget), item.c_str());
    }
    // No item is active after a refill.
    gtk_combo_box_set_active(GTK_COMBO_BOX(control->widget), -1);
}

void GtkUiWindow::set_rows(ControlId id, const std::vector<std::vector<std::string>>& rows) {
    Control* control = find(id);
    // Only list views have a store.
    if (control == nullptr || control->store == nullptr) {
        return;
    }
    Quiet quiet(*this);
    gtk_list_store_clear(control->store);
    // Cells beyond the store's columns are ignored, and columns a short row lacks stay unset.
    const auto columns =
        static_cast<std::size_t>(gtk_tree_model_get_n_columns(GTK_TREE_MODEL(control->store)));
    for (const std::vector<std::string>& row : rows) {
        GtkTreeIter iter;
        gtk_list_store_append(control->store, &iter);
        for (std::size_t column = 0; column < columns && column < row.size(); ++column) {
            gtk_list_store_set(control->store, &iter, static_cast<gint>(column),
                               row[column].c_str(), -1);
        }
    }
}

void GtkUiWindow::set_selection(ControlId id, int index) {
    Control* control = find(id);
    if (control == nullptr) {
        return;
    }
    // The selection-changed signals that follow are not reported.
    Quiet quiet(*this);
    if (control->spec.kind == ControlKind::combo_box) {
        // GTK treats -1 as no active item.
        gtk_combo_box_set_active(GTK_COMBO_BOX(control->widget), index);
    } else if (control->spec.kind == ControlKind::list_view) {
        GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(control->inner));
        GtkTreeIter iter;
        // A negative index or one past the last row clears the selection.
        if (index >= 0 &&
            gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(control->store), &iter, nullptr, index)) {
            gtk_tree_selection_select_iter(selection, &iter);
        } else {
            gtk_tree_selection_unselect_all(selection);
        }
    }
}

int GtkUiWindow::selection(ControlId id) const {
    const Control* control = find(id);
    if (control == nullptr) {
        return -1;
    }
    if (control->spec.kind == ControlKind::combo_box) {
        return gtk_combo_box_get_active(GTK_COMBO_BOX(control->widget));
    }
    if (control->spec.kind == ControlKind::list_view) {
        GtkTreeModel* model = nullptr;
        GtkTreeIter iter;
        GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(control->inner));
        if (!gtk_tree_selection_get_selected(selection, &model, &iter)) {
            return -1;
        }
        GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
        // The store is flat, so the path has exactly one index, the row number.
        const int row = gtk_tree_path_get_indices(path)[0];
        gtk_tree_path_free(path);
        return row;
    }
    return -1;
}

void GtkUiWindow::set_column_widths(ControlId id, const std::vector<int>& widths) {
    Control* control = find(id);
    if (control == nullptr || control->spec.kind != ControlKind::list_view) {
        return;
    }
    // Widths beyond the number of columns are ignored, and widths below 1 become 1.
    for (std::size_t i = 0; i < widths.size(); ++i) {
        if (GtkTreeViewColumn* column =
                gtk_tree_view_get_column(GTK_TREE_VIEW(control->inner), static_cast<gint>(i))) {
            gtk_tree_view_column_set_fixed_width(column, std::max(1, widths[i]));
        }
    }
}

void GtkUiWindow::set_date_range(ControlId id, DayNumber first, DayNumber last) {
    // The range is only stored; the current date is not re-clamped, and it takes effect at the
    // user's next pick.
    if (Control* control = find(id); control != nullptr) {
        control->first = first;
        control->last = last;
    }
}

void GtkUiWindow::set_date(ControlId id, DayNumber day) {
    Control* control = find(id);
    if (control == nullptr || control->spec.kind != ControlKind::date_choice) {
        return;
    }
    // set_date's own calendar calls emit day-selected, and Quiet makes on_day_selected ignore
    // them.
    Quiet quiet(*this);
    control->date = day;
    const auto date = civil(day);
    // GtkCalendar counts months from 0, so month 3 is passed as 2.
    gtk_calendar_select_month(GTK_CALENDAR(control->inner),
                              static_cast<guint>(static_cast<unsigned>(date.month()) - 1),
                              static_cast<guint>(static_cast<int>(date.year())));
    gtk_calendar_select_day(GTK_CALENDAR(control->inner), static_cast<unsigned>(date.day()));
    // The button shows the day in day_label's year-month-day form.
    control->text = day_label(day);
    gtk_button_set_label(GTK_BUTTON(control->widget), control->text.c_str());
}

std::optional<DayNumber> GtkUiWindow::date(ControlId id) const {
    const Control* control = find(id);
    // Empty until set_date has been called at least once.
    return control != nullptr ? control->date : std::nullopt;
}

ControlId GtkUiWindow::id_of(gpointer widget) const {
    // Returns 0 for objects without the data, and find(0) gives null.
    return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "vtc-control"));
}

void GtkUiWindow::report_selection(ControlId id) {
    const Control* control = find(id);
    // Reports only user changes: none inside Quiet, none for an unknown control, none without a
    // handler and none after destroy.
    if (quiet_ == 0 && control != nullptr && handler_ != nullptr && !destroyed_) {
        handler_->on_selection_changed(control->spec.command);
    }
}

void GtkUiWindow::on_combo_changed(GtkComboBox* combo, gpointer self) {
    auto* window = static_cast<GtkUiWindow*>(self);
    window->report_selection(window->id_of(combo));
}

void GtkUiWindow::on_list_changed(GtkTreeSelection* selection, gpointer self) {
    auto* window = static_cast<GtkUiWindow*>(self);
    window->report_selection(window->id_of(selection));
}

void GtkUiWindow::on_date_clicked(GtkButton* button, gpointer self) {
    auto* window = static_cast<GtkUiWindow*>(self);
    if (const Control* control = window->find(window->id_of(button))) {
        // Opens the popover anchored to the button.
        gtk_popover_popup(GTK_POPOVER(control->popover));
    }
}

// GTK has no range on its calendar: a day outside the range goes back to the nearest end.
void GtkUiWindow::on_day_selected(GtkCalendar* calendar, gpointer self) {
    // Runs on each change of day in the calendar, including month navigation that moves the
    // selected day.
    auto* window = static_cast<GtkUiWindow*>(self);
    const ControlId id = window->id_of(calendar);
    Control* control = window->find(id);
    // Returns when the change comes from the program, including set_date's own calls below.
    if (window->quiet_ != 0 || control == nullptr) {
        return;
    }
    // std::clamp needs first <= last. For example, with a range of 100 to 200, a pick of 250
    // becomes 200. Until set_date_range is called both ends are 0, so any pick becomes day 0.
    const DayNumber picked = std::clamp(calendar_day(calendar), control->first, control->last);
    // Computed before set_date overwrites control->date.
    const bool changed = control->date != picked;
    // set_date also moves the calendar back to the clamped day and relabels the button.
    window->set_date(id, picked);
    if (changed) {
        window->report_selection(id);
    }
}

// A double click only closes the popover; day-selected has already applied the day.
void GtkUiWindow::on_day_chosen(GtkCalendar* calendar, gpointer self) {
    auto* window = static_cast<GtkUiWindow*>(self);
    if (const Control* control = window->find(window->id_of(calendar))) {
        gtk_popover_popdown(GTK_POPOVER(control->popover));
    }
}

void GtkUiWindow::bring_to_front() {
    // Raises and tries to focus the window; the desktop decides whether it succeeds.
    gtk_window_present(GTK_WINDOW(window_));
    if (!gtk_window_is_active(GTK_WINDOW(window_))) {
        // The desktop may refuse the focus; the window then asks for attention instead.
        gtk_window_set_urgency_hint(GTK_WINDOW(window_), TRUE);
    }
}

gboolean GtkUiWindow::on_focus_in(GtkWidget* widget, GdkEvent*, gpointer) {
    // Clears the hint that bring_to_front may have set. Returning FALSE lets GTK handle the focus
    // change as usual.
    gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
    return FALSE;
}

// Also fires on hang-up and error, so the handler has to read to end of file or unwatch; otherwise
// it is called again on every turn.
gboolean GtkUiWindow::on_fd_ready(gint, GIOCondition, gpointer data) {
    auto* watch = static_cast<WatchData*>(data);
    GtkUiWindow* window = watch->window;
    if (window->handler_ != nullptr && !window->destroyed_) {
        // The handler may remove this watch: nothing of it is used afterwards.
        window->handler_->on_readable(watch->watch);
    }
    // The source stays until unwatch or remove_sources removes it.
    return G_SOURCE_CONTINUE;
}

int GtkUiWindow::watch_readable(int fd) {
    // Watch ids increase from 1 and are never reused within a window.
    const int watch = next_watch_++;
    auto* data = new WatchData{this, watch};
    const guint source = g_unix_fd_add_full(
        G_PRIORITY_DEFAULT, fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        on_fd_ready, data, [](gpointer p) { delete static_cast<WatchData*>(p); });
    if (source == 0) {
        // 0 means no watch was added.
        return 0;
    }
    watches_[watch] = source;
    return watch;
}

void GtkUiWindow::unwatch(int watch) {
    if (auto it = watches_.find(watch); it != watches_.end()) {
        // Removing the source also runs its destroy notify, which frees the WatchData. Unknown ids
        // are ignored.
        g_source_remove(it->second);
        watches_.erase(it);
    }
}

void GtkUiWindow::set_title(std::string_view title) {
    const std::string text(title);
    // Copied for NUL termination.
    gtk_window_set_title(GTK_WINDOW(window_), text.c_str());
}

void GtkUiWindow::show() {
    // Controls and the scrollbar have no_show_all set, so they keep their own visibility.
    gtk_widget_show_all(window_);
}

std::optional<Rect> GtkUiWindow::frame() const {
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    // Before the window is realised there is no GdkWindow and no frame.
    if (gdk_window == nullptr) {
        return std::nullopt;
    }
    GdkRectangle extents{};
    // The extents include the desktop's decorations, in root-window coordinates.
    gdk_window_get_frame_extents(gdk_window, &extents);
    return Rect{extents.x, extents.y, extents.width, extents.height};
}

std::optional<Rect> GtkUiWindow::work_area() const {
    // Uses the monitor under the window when it exists.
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
            // Without a primary monitor, the first monitor is used.
            monitor = gdk_display_get_monitor(display, 0);
        }
    }
    if (monitor == nullptr) {
        return std::nullopt;
    }
    GdkRectangle area{};
    // The work area leaves out panels and docks that the desktop reserves.
    gdk_monitor_get_workarea(monitor, &area);
    return Rect{area.x, area.y, area.width, area.height};
}

void GtkUiWindow::set_frame(Rect r) {
    const auto current = frame();
    if (!current) {
        // Not on screen yet: the window opens there at that size.
        const Size size{std::max(1, r.width), std::max(1, r.height)};
        // Before mapping, decorations are unknown, so the whole frame size becomes the default
        // size.
        gtk_window_set_default_size(GTK_WINDOW(window_), size.width, size.height);
        gtk_window_move(GTK_WINDOW(window_), r.x, r.y);
        return;
    }
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    // Decoration size is the frame minus GTK's window size. For example, a frame of 820 by 640
    // around 800 by 600 gives 20 by 40, so a request of 1000 by 800 resizes to 980 by 760.
    const int frame_width = current->width - width;
    const int frame_height = current->height - height;
    const Size size{std::max(1, r.width - frame_width), std::max(1, r.height - frame_height)};
    // Remembered so on_configure can tell this resize from one the user makes.
    requested_size_ = size;
    gtk_window_move(GTK_WINDOW(window_), r.x, r.y);
    gtk_window_resize(GTK_WINDOW(window_), size.width, size.height);
}

void GtkUiWindow::set_min_size(Size size) {
    GdkGeometry geometry{};
    geometry.min_width = size.width;
    geometry.min_height = size.height;
    // Only the minimum is set; no maximum or other hint is given.
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

void GtkUiWindow::set_scroll(int maximum, int page, int position, bool visible) {
    // maximum is inclusive, so the upper bound is maximum + 1. For example, maximum 99 and page 10
    // give an upper of 100, and the position can reach 90. Steps are 1, and both page increment
    // and page size are page.
    gtk_adjustment_configure(adjustment_, position, 0, maximum + 1.0, 1, std::max(1, page),
                             std::max(0, page));
    gtk_widget_set_visible(scrollbar_, visible);
}

void GtkUiWindow::invalidate() {
    // Redraws the client area; on_layout_draw repaints the background and the handler's panel.
    gtk_widget_queue_draw(layout_);
}

gboolean GtkUiWindow::on_timer(gpointer data) {
    auto* timer = static_cast<TimerData*>(data);
    if (timer->window->handler_ != nullptr && !timer->window->destroyed_) {
        timer->window->handler_->on_timer(timer->timer);
    }
    // Repeats until kill_timer or remove_sources removes the source.
    return G_SOURCE_CONTINUE;
}

void GtkUiWindow::set_timer(int timer, std::chrono::milliseconds period) {
    // Setting a timer id again replaces the earlier timer.
    kill_timer(timer);
    auto* data = new TimerData{this, timer};
    auto release = [](gpointer p) { delete static_cast<TimerData*>(p); };
    // A period of 0 or less becomes 1 ms.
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
        // Removing the source frees its TimerData through the destroy notify. Unknown ids are
        // ignored.
        g_source_remove(it->second);
        timers_.erase(it);
    }
}

gboolean GtkUiWindow::on_close_idle(gpointer self) {
    auto* window = static_cast<GtkUiWindow*>(self);
    // Idles of equal priority run in the order they were added, so the firing one is the oldest
    // id. Dropping it keeps remove_sources from removing a finished source.
    if (!window->close_idles_.empty()) {
        window->close_idles_.erase(window->close_idles_.begin());
    }
    if (window->handler_ != nullptr && !window->destroyed_) {
        window->handler_->on_close();
    }
    return G_SOURCE_REMOVE;
}

void GtkUiWindow::post_close() {
    // Each call leads to one on_close, delivered on a later turn of the loop.
    close_idles_.push_back(g_idle_add(on_close_idle, this));
}

void GtkUiWindow::remove_sources() {
    // Each removal runs the source's destroy notify, which frees its TimerData or WatchData.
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
    // Each id is reset to 0 after removal, so it is never removed twice.
    for (guint* source : {&resize_settle_, &size_idle_}) {
        if (*source != 0) {
            g_source_remove(*source);
            *source = 0;
        }
    }
    // Marquee timeouts are per control, so they are found through the controls.
    for (auto& control : controls_) {
        if (control.marquee != 0) {
            g_source_remove(control.marquee);
            control.marquee = 0;
        }
    }
}

void GtkUiWindow::destroy() {
    // Idempotent; the destructor calls it as well.
    if (destroyed_) {
        return;
    }
    // Set before the handler hears of it, so nothing triggered from on_destroyed reaches the
    // handler again.
    destroyed_ = true;
    if (handler_ != nullptr) {
        handler_->on_destroyed();
    }
    // Closing the queue drops pending messages and the receiver, so worker threads posting later
    // get false.
    queue_->close();
    remove_sources();
    if (GtkSettings* settings = gtk_settings_get_default()) {
        for (gulong id : settings_handlers_) {
            g_signal_handler_disconnect(settings, id);
        }
    }
    settings_handlers_.clear();
    // Releases the references the window took for providers and stores; the widgets themselves go
    // with the window.
    for (auto& control : controls_) {
        if (control.css != nullptr) {
            g_object_unref(control.css);
            control.css = nullptr;
        }
        if (control.store != nullptr) {
            g_object_unref(control.store);
            control.store = nullptr;
        }
    }
    // Destroys the window and every control in it. window_ remains referenced until the
    // destructor, and no other widget pointer may be used afterwards.
    gtk_widget_destroy(window_);
}

// Modal question on this window; closing the dialog any other way than Yes counts as no.
bool GtkUiWindow::ask_yes_no(std::string_view caption, std::string_view text, bool default_no) {
    GtkWidget* dialog =
        message_dialog(GTK_WINDOW(window_), GTK_MESSAGE_INFO, GTK_BUTTONS_YES_NO, caption, text);
    // default_no decides which button Enter activates.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog),
                                    default_no ? GTK_RESPONSE_NO : GTK_RESPONSE_YES);
    // Runs a nested loop, during which timers, watches and posted messages are still delivered.
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return response == GTK_RESPONSE_YES;
}

int GtkUiWindow::text_width(std::string_view text, const Font& font) const {
    // A layout from the window's Pango context measures with the same context as drawn labels.
    PangoLayout* layout = gtk_widget_create_pango_layout(window_, nullptr);
    // Width 0 means no wrapping, so the result is the widest line; the wrap policy has no effect
    // then.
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
    // Set up exactly as on_label_draw does, so a label drawn at this width is as tall as measured.
    set_up_layout(layout, text, font, width, wrap);
    int measured_width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout, &measured_width, &height);
    g_object_unref(layout);
    return height;
}

void GtkUiWindow::deliver(std::unique_ptr<Posted> message) {
    // Messages arriving with no handler, or after destroy, are just destroyed.
    if (handler_ != nullptr && !destroyed_) {
        handler_->on_posted(std::move(message));
    }
}

gboolean GtkUiWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<GtkUiWindow*>(self);
    if (window->handler_ != nullptr && !window->destroyed_) {
        window->handler_->on_close();
    }
    // Returning TRUE keeps GTK from destroying the window.
    return TRUE; // the handler decides
}

gboolean GtkUiWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* window = static_cast<GtkUiWindow*>(self);
    // FALSE lets GTK handle the key itself.
    if (window->handler_ == nullptr || window->destroyed_) {
        return FALSE;
    }
    const bool shift = (event->state & GDK_SHIFT_MASK) != 0;
    // Only Tab, Shift+Tab, Escape and Enter reach the handler; returning TRUE stops GTK's own
    // focus moves and default activation.
    switch (event->keyval) {
    case GDK_KEY_Tab:
        return window->handler_->on_key(Key::tab, shift) ? TRUE : FALSE;
    case GDK_KEY_ISO_Left_Tab:
        // Shift+Tab arrives as ISO_Left_Tab, so it always counts as shifted.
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
    // Cleared first, since returning G_SOURCE_REMOVE ends this source.
    window->resize_settle_ = 0;
    if (window->handler_ != nullptr && !window->destroyed_) {
        window->handler_->on_resize_end();
    }
    return G_SOURCE_REMOVE;
}

// There is no end-of-resize event: a resize the program did not ask for counts as ended once
// the size has been still for a moment.
gboolean GtkUiWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
    // Configure events report the window's size, including moves that leave the size unchanged.
    auto* window = static_cast<GtkUiWindow*>(self);
    const Size size{event->width, event->height};
    // The first event only records the baseline size.
    if (!window->mapped_) {
        window->mapped_ = true;
        window->configured_ = size;
        return FALSE;
    }
    // A move without a size change is not a resize.
    if (size == window->configured_) {
        return FALSE;
    }
    window->configured_ = size;
    // The resize that set_frame asked for is consumed once and starts no settle wait.
    if (window->requested_size_ && *window->requested_size_ == size) {
        window->requested_size_.reset();
        return FALSE;
    }
    // Each new size restarts the wait, so on_resize_end comes kResizeSettleMs after the last
    // change.
    if (window->resize_settle_ != 0) {
        g_source_remove(window->resize_settle_);
    }
    window->resize_settle_ = g_timeout_add(kResizeSettleMs, on_resize_settled, window);
    return FALSE;
}

gboolean GtkUiWindow::on_size_idle(gpointer self) {
    auto* window = static_cast<GtkUiWindow*>(self);
    window->size_idle_ = 0;
    if (window->handler_ != nullptr && !window->destroyed_) {
        // Reports client_ as it stands when the idle runs, which is the latest allocation.
        window->handler_->on_size(window->client_);
    }
    return G_SOURCE_REMOVE;
}

// Controls are moved from an idle turn, never inside GTK's own allocation.
void GtkUiWindow::on_layout_allocate(GtkWidget*, GdkRectangle* allocation, gpointer self) {
    // The layout's allocation is the window's client area.
    auto* window = static_cast<GtkUiWindow*>(self);
    const Size size{allocation->width, allocation->height};
    // Until the first configure event, every allocation is reported, so the handler gets a first
    // on_size even when the size equals spec.size.
    if (size == window->client_ && window->mapped_) {
        return;
    }
    window->client_ = size;
    // Several allocations before the idle runs are merged into one on_size.
    if (window->size_idle_ == 0) {
        // High idle priority runs before GDK's redraw priority, so controls are moved before the
        // next frame is drawn.
        window->size_idle_ = g_idle_add_full(G_PRIORITY_HIGH_IDLE, on_size_idle, window, nullptr);
    }
}

// Draws the handler's panel shapes with cairo in the widget's theme colours.
class CairoPainter final : public Painter {
public:
    CairoPainter(cairo_t* cr, GtkWidget* widget) : cr_(cr), widget_(widget) {}

    void rounded_panel(Rect r, int radius, ColourRole fill, ColourRole outline) override {
        constexpr double pi = 3.14159265358979323846;
        // The half-pixel offset puts 1-px strokes on pixel centres, and the width and height are
        // reduced by 1 so the stroke stays inside r.
        const double x = r.x + 0.5;
        const double y = r.y + 0.5;
        const double w = std::max(0, r.width - 1);
        const double h = std::max(0, r.height - 1);
        // The radius is capped at half the shorter side; for example 100 by 20 with radius 16
        // gives sides of 99 and 19, so the radius becomes 9.5.
        const double rad = std::min<double>(radius, std::min(w, h) / 2);
        cairo_new_sub_path(cr_);
        // Corners are traced clockwise from the top right as one closed sub-path.
        cairo_arc(cr_, x + w - rad, y + rad, rad, -pi / 2, 0);
        cairo_arc(cr_, x + w - rad, y + h - rad, rad, 0, pi / 2);
        cairo_arc(cr_, x + rad, y + h - rad, rad, pi / 2, pi);
        cairo_arc(cr_, x + rad, y + rad, rad, pi, 3 * pi / 2);
        cairo_close_path(cr_);
        const GdkRGBA fill_colour = colour_of(widget_, fill);
        const GdkRGBA outline_colour = colour_of(widget_, outline);
        gdk_cairo_set_source_rgba(cr_, &fill_colour);
        // Keeps the path for the outline stroke.
        cairo_fill_preserve(cr_);
        cairo_set_line_width(cr_, 1);
        gdk_cairo_set_source_rgba(cr_, &outline_colour);
        cairo_stroke(cr_);
    }

private:
    cairo_t* cr_;
    GtkWidget* widget_;
};

gboolean GtkUiWindow::on_layout_draw(GtkWidget* widget, cairo_t* cr, gpointer self) {
    auto* window = static_cast<GtkUiWindow*>(self);
    // Draws only on the layout's bin window, so the background is not painted twice for one frame.
    if (!gtk_cairo_should_draw_window(cr, gtk_layout_get_bin_window(GTK_LAYOUT(widget)))) {
        return FALSE;
    }
    const GdkRGBA background = colour_of(widget, ColourRole::window);
    gdk_cairo_set_source_rgba(cr, &background);
    // The whole area gets the window colour before the handler paints on top.
    cairo_paint(cr);
    if (window->handler_ != nullptr && !window->destroyed_) {
        CairoPainter painter(cr, widget);
        window->handler_->on_paint(painter);
    }
    // FALSE lets GTK draw the child controls over the panel.
    return FALSE; // the controls are drawn on top
}

gboolean GtkUiWindow::on_label_draw(GtkWidget* widget, cairo_t* cr, gpointer self) {
    auto* window = static_cast<GtkUiWindow*>(self);
    const Control* control =
        window->find(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "vtc-control")));
    if (control == nullptr) {
        return FALSE;
    }
    const GdkRGBA background = colour_of(widget, control->spec.background);
    gdk_cairo_set_source_rgba(cr, &background);
    cairo_paint(cr);
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, nullptr);
    // Uses the allocated width, matching text_height at that width.
    set_up_layout(layout, control->text, control->font, gtk_widget_get_allocated_width(widget),
                  control->spec.wrap);
    const GdkRGBA text = colour_of(widget, control->spec.text_colour);
    gdk_cairo_set_source_rgba(cr, &text);
    // Text starts at the top left, with no vertical centring.
    cairo_move_to(cr, 0, 0);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    // TRUE stops any further drawing of the label.
    return TRUE;
}

// Handles plain buttons only; date buttons use on_date_clicked.
void GtkUiWindow::on_clicked(GtkButton* button, gpointer self) {
    auto* window = static_cast<GtkUiWindow*>(self);
    const Control* control =
        window->find(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "vtc-control")));
    if (control != nullptr && window->handler_ != nullptr && !window->destroyed_) {
        window->handler_->on_command(control->spec.command);
    }
}

gboolean GtkUiWindow::on_change_value(GtkRange*, GtkScrollType scroll, gdouble value,
                                      gpointer self) {
    auto* window = static_cast<GtkUiWindow*>(self);
    if (window->handler_ == nullptr || window->destroyed_) {
        // TRUE even without a handler, so the scrollbar never moves by itself.
        return TRUE;
    }
    // Scroll types not listed below map to end_scroll.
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
        // A drag of the thumb or a click that jumps reports the proposed position.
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
    // value is the position GTK proposes, rounded to a whole number.
    window->handler_->on_scroll(request, static_cast<int>(std::lround(value)));
    // GTK leaves the adjustment unchanged; the handler moves it through set_scroll.
    return TRUE; // the handler sets the scroll bar
}

void GtkUiWindow::on_setting(GObject*, GParamSpec* spec, gpointer self) {
    auto* window = static_cast<GtkUiWindow*>(self);
    if (window->handler_ == nullptr || window->destroyed_) {
        return;
    }
    // A change of the Xft dpi setting reports the new resolution; a font or theme change is
    // reported as a settings change.
    if (std::string_view(g_param_spec_get_name(spec)) == "gtk-xft-dpi") {
        window->handler_->on_dpi_changed(screen_resolution());
    } else {
        window->handler_->on_settings_changed();
    }
}

} // namespace

UiSystem& system_ui() {
    // Never destroyed: windows and posted messages may still refer to it at exit.
    static GtkSystem* system = new GtkSystem;
    return *system;
}

} // namespace vtc::ui
