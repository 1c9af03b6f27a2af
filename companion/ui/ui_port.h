#pragma once

// The companion's small user-interface port: what its windows need of a toolkit, and nothing
// more. The windows' logic (which texts, which controls shown or enabled, where they go) lives
// above it and never touches a toolkit. Backends: GTK3 (ui/gtk/, the program's) and a
// recording fake (tests/support/fake_ui.h, the tests').
//
// Threads: everything here runs on the UI thread (the one that initialised the system), except
// MessageQueue::post, which any thread may call.
// Units: pixels. Control rectangles are in the window's client coordinates, which exclude the
// frame and the vertical scroll bar; window frames and work areas are in screen coordinates.
// Texts: UTF-8, always shown as plain text (no markup, no mnemonics).

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtc::ui {

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int right() const { return x + width; }
    int bottom() const { return y + height; }
    bool operator==(const Rect&) const = default;
};

enum class ControlKind : std::uint8_t {
    label,
    button,
    progress_bar,
    combo_box,   // a drop-down list of entries, one selected
    text_entry,  // one line of typed text
    date_choice, // one calendar day within a range
    list_view,   // rows of texts in titled columns, at most one row selected
};

// Colours by role; the backend maps them to its theme.
enum class ColourRole : std::uint8_t { window, button_face, button_shadow, gray_text, window_text };

// Where wrapped text may break: at word breaks only, or also between any two full-width
// (CJK) characters. Measuring and drawing a label use the same policy.
enum class WrapPolicy : std::uint8_t { words, words_and_ideographs };

enum class Key : std::uint8_t { tab, escape, enter };

enum class ScrollRequest : std::uint8_t {
    line_up,
    line_down,
    page_up,
    page_down,
    thumb_track,    // the thumb is being dragged; the track position comes along
    thumb_position, // the drag ended
    top,
    bottom,
    end_scroll,
};

enum class MessageIcon : std::uint8_t { information, error };

struct Font {
    std::string face;
    int pixel_size = 0; // the em height
    int weight = 400;   // 100..900
    bool operator==(const Font&) const = default;
};

// The words of a date choice's calendar, in the window's language (a toolkit's own names of
// months and days follow the process's locale instead).
struct CalendarWords {
    std::array<std::string, 12> months;  // as a month's heading names it; January first
    std::array<std::string, 7> weekdays; // the columns' short titles; Sunday first
    int first_weekday = 0;               // the week's first column: 0 Sunday, 1 Monday, ...
    std::string heading = "%B %Y";       // a month's heading: %B its name, %Y the year
};

// A child control of a window; 0 is none.
using ControlId = int;
inline constexpr ControlId kNoControl = 0;

struct ControlSpec {
    ControlKind kind = ControlKind::label;
    std::string text;
    int command = 0; // buttons: the number on_command reports
    bool visible = true;
    // Labels: wrapped at their width with this policy, in these colours.
    WrapPolicy wrap = WrapPolicy::words;
    ColourRole text_colour = ColourRole::window_text;
    ColourRole background = ColourRole::window;
    // Combo boxes: the entries; list views: the column titles.
    std::vector<std::string> items;
    // Text entries: typed text shown as bullets; at most this many characters (0: no limit).
    bool secret = false;
    int max_length = 0;
    // Date choices: the calendar's words.
    CalendarWords calendar;
};

// A calendar day: days since 1970-01-01 (that date's midnight UTC is day 0).
using DayNumber = std::int64_t;

// Anything a worker thread hands to a window.
class Posted {
public:
    virtual ~Posted() = default;
};

// One window's queue of posted messages, delivered on the UI thread in the order posted.
class MessageQueue {
public:
    virtual ~MessageQueue() = default;
    // Any thread. False once the queue is closed (the message is freed then).
    virtual bool post(std::unique_ptr<Posted> message) noexcept = 0;
    // UI thread: frees every message still queued; later posts are refused.
    virtual void close() noexcept = 0;
};

class Painter {
public:
    virtual ~Painter() = default;
    // Filled, with a 1-pixel outline; the corners are quarter circles of the radius.
    virtual void rounded_panel(Rect rect, int corner_radius, ColourRole fill,
                               ColourRole outline) = 0;
};

// What a window reports, on the UI thread. A handler may destroy the window from any of these.
class WindowHandler {
public:
    virtual ~WindowHandler() = default;
    virtual void on_size(Size client) = 0;
    // After the background; before the controls.
    virtual void on_paint(Painter& painter) = 0;
    // The user, or a posted close, asks the window to close.
    virtual void on_close() = 0;
    virtual void on_command(int command) = 0;
    virtual void on_timer(int timer) = 0;
    virtual void on_scroll(ScrollRequest request, int track_position) = 0;
    virtual void on_dpi_changed(int dpi) = 0;
    // The system font, the colours or the theme changed.
    virtual void on_settings_changed() = 0;
    // The user stopped resizing or moving the window.
    virtual void on_resize_end() = 0;
    // Before the toolkit sees the key; true when consumed.
    virtual bool on_key(Key key, bool shift) = 0;
    virtual void on_posted(std::unique_ptr<Posted> message) = 0;
    // The user chose another entry, row or day in a combo box, list view or date choice (its
    // command number). Changes the program makes are not reported.
    virtual void on_selection_changed(int /*command*/) {}
    // A watched descriptor can be read (or has hung up).
    virtual void on_readable(int /*watch*/) {}
    // The window is gone (its queue closed); nothing is reported after this.
    virtual void on_destroyed() = 0;
};

// A top-level window with a vertical scroll bar, created hidden.
class Window {
public:
    virtual ~Window() = default;

    virtual void set_handler(WindowHandler* handler) = 0;
    // Shared with the threads that post to this window.
    virtual std::shared_ptr<MessageQueue> queue() = 0;

    virtual ControlId add_control(const ControlSpec& spec) = 0;
    // Text entries: what the user typed. Setting an entry's text to "" lets the toolkit
    // overwrite its copy of the old text.
    virtual void set_text(ControlId control, std::string_view text) = 0;
    virtual std::string text(ControlId control) const = 0;
    virtual void set_visible(ControlId control, bool visible) = 0;
    virtual bool is_visible(ControlId control) const = 0;
    virtual void set_enabled(ControlId control, bool enabled) = 0;
    virtual bool is_enabled(ControlId control) const = 0;
    virtual void move(ControlId control, Rect rect) = 0;
    virtual Rect rect(ControlId control) const = 0;
    virtual void set_font(ControlId control, const Font& font) = 0;
    // kNoControl: no control holds the keyboard focus, and the toolkit gives it to none on its own
    // (also not when the window is shown).
    virtual void focus(ControlId control) = 0;
    virtual ControlId focused() const = 0;
    // Screen readers learn that the control's text changed.
    virtual void announce(ControlId control) = 0;
    // Progress bars: position 0..100, or a marquee moving every period.
    virtual void set_progress(ControlId control, int percent) = 0;
    virtual void set_marquee(ControlId control, bool on, std::chrono::milliseconds period) = 0;
    // Combo boxes: replaces the entries (none selected). List views: replaces the rows, one
    // text per column (none selected).
    virtual void set_items(ControlId control, const std::vector<std::string>& items) = 0;
    virtual void set_rows(ControlId control, const std::vector<std::vector<std::string>>& rows) = 0;
    // Combo boxes and list views: the selected entry or row, -1 for none.
    virtual void set_selection(ControlId control, int index) = 0;
    virtual int selection(ControlId control) const = 0;
    virtual void set_column_widths(ControlId control, const std::vector<int>& widths) = 0;
    // Date choices: the user can pick only days from first to last.
    virtual void set_date_range(ControlId control, DayNumber first, DayNumber last) = 0;
    virtual void set_date(ControlId control, DayNumber day) = 0;
    // None when the control holds no valid day.
    virtual std::optional<DayNumber> date(ControlId control) const = 0;

    virtual void set_title(std::string_view title) = 0;
    virtual void show() = 0;
    // Restores, raises and focuses the window; asks for the user's attention when the desktop
    // refuses the focus.
    virtual void bring_to_front() = 0;
    virtual Size client_size() const = 0;
    // The whole window with its frame, and the work area of the monitor it is on; none when
    // they cannot be read.
    virtual std::optional<Rect> frame() const = 0;
    virtual std::optional<Rect> work_area() const = 0;
    // The whole window, its decorations included, is placed there: also when it is set before
    // the window is shown, when the decorations are not known yet.
    virtual void set_frame(Rect frame) = 0;
    // The smallest whole window, decorations included, the user can size it to.
    virtual void set_min_size(Size size) = 0;
    // Pixels per inch of the window's screen (96 at 100%).
    virtual int dpi() const = 0;
    // Range 0..maximum, a page of `page` pixels, the thumb at `position`.
    virtual void set_scroll(int maximum, int page, int position, bool visible) = 0;
    virtual void invalidate() = 0;
    virtual void set_timer(int timer, std::chrono::milliseconds period) = 0;
    virtual void kill_timer(int timer) = 0;
    // Watches a descriptor (which stays the caller's) for reading: on_readable(watch) while it
    // can be read. 0 when it cannot be watched.
    virtual int watch_readable(int fd) = 0;
    virtual void unwatch(int watch) = 0;
    // on_close follows from the loop.
    virtual void post_close() = 0;
    // on_destroyed runs before this returns.
    virtual void destroy() = 0;
    // Modal; true for Yes. Posted messages and timers may be delivered while it is open. The
    // buttons read `yes` and `no`, in the window's language (the toolkit's own words follow the
    // process's locale instead).
    virtual bool ask_yes_no(std::string_view caption, std::string_view text, std::string_view yes,
                            std::string_view no, bool default_no) = 0;

    // One line of text.
    virtual int text_width(std::string_view text, const Font& font) const = 0;
    // The text wrapped at `width`.
    virtual int text_height(std::string_view text, const Font& font, int width,
                            WrapPolicy wrap) const = 0;
};

struct WindowSpec {
    std::string title;
    Size size;
};

struct SystemFont {
    std::string face;
    int height = 0; // em height in pixels at the screen's resolution
};

class UiSystem {
public:
    virtual ~UiSystem() = default;
    // On the thread that will run the loop; false when no display can be used.
    virtual bool initialise() = 0;
    // Null on failure, with an errno value in `error`.
    virtual std::unique_ptr<Window> create_window(const WindowSpec& spec, int& error) = 0;
    // Until quit: the code given to quit, or none when the loop itself failed.
    virtual std::optional<int> run() = 0;
    virtual void quit(int code) = 0;
    virtual std::optional<SystemFont> message_font() const = 0;
    virtual int screen_dpi() const = 0;
    // Modal; `owner` may be null. Its one button reads `ok`, in the program's language.
    virtual void message_box(Window* owner, std::string_view caption, std::string_view text,
                             std::string_view ok, MessageIcon icon) = 0;
};

// The program's backend (GTK3); lives as long as the process.
UiSystem& system_ui();

} // namespace vtc::ui
