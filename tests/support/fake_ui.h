#pragma once

// A recording backend of the companion's UI port (companion/ui/ui_port.h) for tests. It keeps
// every control's state, records what the window was asked to do, and lets the test play the
// user and the loop: click, type keys, deliver posted messages, fire timers, answer questions.
//
// Text measurement is fixed so that expected geometry can be worked out by hand:
//   - a character is (pixel_size + 1) / 2 pixels wide, a full-width one (U+1100 and up) twice
//     that; a line is pixel_size + pixel_size / 4 pixels high;
//   - wrapped text breaks at spaces (the spaces at a break take no room) and at line feeds; a
//     word wider than the line breaks between characters; with words_and_ideographs a line
//     may also break before or after any full-width character.
// Single-threaded except MessageQueue::post.

#include "companion/ui/ui_port.h"

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace vtc::test {

struct FakeControl {
    ui::ControlSpec spec;
    std::string text;
    bool visible = true;
    bool enabled = true;
    ui::Rect rect;
    ui::Font font;
    int progress = 0;
    bool marquee = false;
    std::chrono::milliseconds marquee_period{0};
    int announcements = 0;
    std::vector<std::string> items;             // combo boxes
    std::vector<std::vector<std::string>> rows; // list views
    std::vector<int> column_widths;
    int selection = -1;
    std::optional<ui::DayNumber> date;
    ui::DayNumber date_first = 0;
    ui::DayNumber date_last = 0;
};

struct FakeQuestion {
    std::string caption;
    std::string text;
    bool default_no = false;
    std::string yes; // the buttons' words
    std::string no;
};

struct FakeScroll {
    int maximum = 0;
    int page = 0;
    int position = 0;
    bool visible = false;
};

class FakeMessageQueue final : public ui::MessageQueue {
public:
    bool post(std::unique_ptr<ui::Posted> message) noexcept override;
    void close() noexcept override;
    std::unique_ptr<ui::Posted> take();
    std::size_t size() const;
    bool closed() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::unique_ptr<ui::Posted>> queue_;
    bool closed_ = false;
};

class FakeWindow final : public ui::Window {
public:
    FakeWindow();

    // ---- what the window was asked (read and set by tests) ----
    ui::WindowHandler* handler = nullptr;
    std::vector<FakeControl> controls; // ControlId n is controls[n - 1]
    ui::ControlId focus_id = ui::kNoControl;
    std::string title;
    bool shown = false;
    bool destroyed = false;
    ui::Size client{684, 600};
    // The frame adds these to the client size; the frame sits at `position`.
    ui::Size decoration{16, 39};
    ui::Rect position{100, 80, 0, 0};
    std::optional<ui::Rect> work;
    bool frame_readable = true;
    int window_dpi = 96;
    FakeScroll scroll;
    ui::Size min_size;
    int invalidations = 0;
    int frame_changes = 0;
    int close_posts = 0;
    std::map<int, std::chrono::milliseconds> timers;
    std::deque<bool> answers; // for ask_yes_no; No when empty
    std::vector<FakeQuestion> questions;
    // Runs inside ask_yes_no, as a nested loop would.
    std::function<void()> while_asking;
    std::map<int, int> watches; // watch -> descriptor
    int brought_to_front = 0;

    // ---- playing the user and the loop ----
    FakeControl& control(ui::ControlId id);
    const FakeControl& control(ui::ControlId id) const;
    // A click as the toolkit delivers it: only on a visible, enabled button.
    void click(ui::ControlId id);
    bool press(ui::Key key, bool shift = false);
    // Delivers the messages queued now, in order; returns how many.
    std::size_t deliver_posted();
    // Delivers the closes posted with post_close.
    void deliver_closes();
    void fire_timer(int timer);
    // The user picks an entry of a combo box or a row of a list view (visible and enabled
    // only), types into an entry (cut to its length limit), or picks a day (within the range).
    void choose(ui::ControlId id, int index);
    void type(ui::ControlId id, std::string_view text);
    void pick_date(ui::ControlId id, ui::DayNumber day);
    // Reports a watched descriptor as readable.
    void fire_readable(int watch);
    // Resizes the client area as a user would (with on_size).
    void resize_client(ui::Size size);
    FakeMessageQueue& fake_queue() { return *queue_; }

    // ---- ui::Window ----
    void set_handler(ui::WindowHandler* h) override { handler = h; }
    std::shared_ptr<ui::MessageQueue> queue() override { return queue_; }
    ui::ControlId add_control(const ui::ControlSpec& spec) override;
    void set_text(ui::ControlId id, std::string_view text) override;
    std::string text(ui::ControlId id) const override;
    void set_visible(ui::ControlId id, bool visible) override;
    bool is_visible(ui::ControlId id) const override;
    void set_enabled(ui::ControlId id, bool enabled) override;
    bool is_enabled(ui::ControlId id) const override;
    void move(ui::ControlId id, ui::Rect rect) override;
    ui::Rect rect(ui::ControlId id) const override;
    void set_font(ui::ControlId id, const ui::Font& font) override;
    void focus(ui::ControlId id) override;
    ui::ControlId focused() const override { return focus_id; }
    void announce(ui::ControlId id) override;
    void set_progress(ui::ControlId id, int percent) override;
    void set_marquee(ui::ControlId id, bool on, std::chrono::milliseconds period) override;
    void set_items(ui::ControlId id, const std::vector<std::string>& items) override;
    void set_rows(ui::ControlId id, const std::vector<std::vector<std::string>>& rows) override;
    void set_selection(ui::ControlId id, int index) override;
    int selection(ui::ControlId id) const override { return control(id).selection; }
    void set_column_widths(ui::ControlId id, const std::vector<int>& widths) override {
        control(id).column_widths = widths;
    }
    void set_date_range(ui::ControlId id, ui::DayNumber first, ui::DayNumber last) override;
    void set_date(ui::ControlId id, ui::DayNumber day) override { control(id).date = day; }
    std::optional<ui::DayNumber> date(ui::ControlId id) const override { return control(id).date; }
    void set_title(std::string_view text) override { title = std::string(text); }
    void show() override { shown = true; }
    void bring_to_front() override { ++brought_to_front; }
    ui::Size client_size() const override { return client; }
    std::optional<ui::Rect> frame() const override;
    std::optional<ui::Rect> work_area() const override { return work; }
    void set_frame(ui::Rect frame) override;
    void set_min_size(ui::Size size) override { min_size = size; }
    int dpi() const override { return window_dpi; }
    void set_scroll(int maximum, int page, int position, bool visible) override;
    void invalidate() override { ++invalidations; }
    void set_timer(int timer, std::chrono::milliseconds period) override;
    void kill_timer(int timer) override { timers.erase(timer); }
    int watch_readable(int fd) override;
    void unwatch(int watch) override { watches.erase(watch); }
    void post_close() override { ++close_posts; }
    void destroy() override;
    bool ask_yes_no(std::string_view caption, std::string_view text, std::string_view yes,
                    std::string_view no, bool default_no) override;
    int text_width(std::string_view text, const ui::Font& font) const override;
    int text_height(std::string_view text, const ui::Font& font, int width,
                    ui::WrapPolicy wrap) const override;

private:
    std::shared_ptr<FakeMessageQueue> queue_;
    int next_watch_ = 1;
};

class FakeUiSystem final : public ui::UiSystem {
public:
    bool can_initialise = true;
    int create_error = 0; // create_window fails with this when not 0
    std::optional<ui::SystemFont> font = ui::SystemFont{"Fake Sans", 12};
    int dpi = 96;
    // Runs inside run(), as the user and the loop would; run() then answers the quit code, or
    // none when loop_fails.
    std::function<void(FakeWindow&)> during_run;
    bool loop_fails = false;

    bool initialised = false;
    std::vector<FakeWindow*> windows; // owned by whoever created them
    std::optional<int> quit_code;
    struct Box {
        std::string caption;
        std::string text;
        ui::MessageIcon icon;
        std::string ok; // the button's word
    };
    std::vector<Box> boxes;

    bool initialise() override;
    std::unique_ptr<ui::Window> create_window(const ui::WindowSpec& spec, int& error) override;
    std::optional<int> run() override;
    void quit(int code) override { quit_code = code; }
    std::optional<ui::SystemFont> message_font() const override { return font; }
    int screen_dpi() const override { return dpi; }
    void message_box(ui::Window* owner, std::string_view caption, std::string_view text,
                     std::string_view ok, ui::MessageIcon icon) override;
};

// Wrapped lines of `text` by the rules above; exposed for the tests of the fake itself.
std::vector<std::u32string> fake_wrap(std::string_view text, int char_width, int width,
                                      ui::WrapPolicy wrap);

} // namespace vtc::test
