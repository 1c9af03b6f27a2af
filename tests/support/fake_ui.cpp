/*
 * Implements an in-memory window system for tests. FakeWindow keeps each control's state in a
 * vector, with control id n stored at index n-1. It turns simulated user actions into handler
 * calls only while the window is alive and the control is visible and enabled. FakeMessageQueue
 * hands posted messages between threads under one mutex until it is closed. Text is measured on a
 * fixed grid where code points from U+1100 up take two units, which drives both text_width and the
 * line wrapping behind text_height. FakeUiSystem records created windows and message boxes and
 * runs a scripted callback in place of an event loop.
 */
#include "tests/support/fake_ui.h"

#include "platform/encoding/utf8.h"

#include <algorithm>
#include <stdexcept>

namespace vtc::test {

namespace {

bool full_width(char32_t c) {
    return c >= 0x1100;
}

int units(char32_t c) {
    return full_width(c) ? 2 : 1;
}

// For example, pixel size 15 gives a character width of 8, and pixel size 0 still gives 1.
int char_width_of(const ui::Font& font) {
    return std::max(1, (font.pixel_size + 1) / 2);
}

// For example, pixel size 16 gives a line height of 20.
int line_height_of(const ui::Font& font) {
    return font.pixel_size + font.pixel_size / 4;
}

std::u32string decode(std::string_view text) {
    std::u32string out;
    if (!platform::decode_utf8(text, out)) {
        throw std::invalid_argument("fake UI: text is not UTF-8");
    }
    return out;
}

// One break opportunity: a run of non-space characters followed by the spaces after it.
struct Segment {
    std::u32string word; // without its trailing spaces
    int word_units = 0;
    int space_units = 0;
};

// Splits a paragraph into segments; leading spaces become a segment with an empty word. With
// words_and_ideographs each full-width character stands alone. For example, "日本 x" gives {日,2,0},
// {本,2,1} and {x,1,0}.
std::vector<Segment> segments_of(const std::u32string& paragraph, ui::WrapPolicy wrap) {
    std::vector<Segment> segments;
    Segment current;
    bool in_spaces = false;
    auto flush = [&] {
        if (!current.word.empty() || current.space_units > 0) {
            segments.push_back(current);
        }
        current = Segment{};
        in_spaces = false;
    };
    for (char32_t c : paragraph) {
        if (c == U' ') {
            in_spaces = true;
            current.space_units += 1;
            continue;
        }
        const bool ideograph_break = wrap == ui::WrapPolicy::words_and_ideographs && full_width(c);
        if (in_spaces || (ideograph_break && !current.word.empty())) {
            flush();
        }
        if (ideograph_break) {
            current.word += c;
            current.word_units += units(c);
            // Marking the state as in spaces makes the next non-space character start a new
            // segment.
            in_spaces = true; // a break may follow it
            continue;
        }
        if (!current.word.empty() && wrap == ui::WrapPolicy::words_and_ideographs &&
            full_width(current.word.back())) {
            flush();
        }
        current.word += c;
        current.word_units += units(c);
    }
    flush();
    return segments;
}

} // namespace

std::vector<std::u32string> fake_wrap(std::string_view text, int char_width, int width,
                                      ui::WrapPolicy wrap) {
    const std::u32string all = decode(text);
    // The line limit is counted in units, at least 1; width 40 with character width 8 allows 5.
    const int limit = std::max(1, width / std::max(1, char_width)); // in units
    std::vector<std::u32string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = all.find(U'\n', start);
        const std::u32string paragraph =
            all.substr(start, end == std::u32string::npos ? std::u32string::npos : end - start);
        std::u32string line;
        int used = 0; // units, trailing spaces included
        bool empty_line = true;
        for (const Segment& segment : segments_of(paragraph, wrap)) {
            // A segment that does not fit moves to a new line. Only its word is checked, so
            // trailing spaces may run past the limit.
            if (!empty_line && used + segment.word_units > limit) {
                lines.push_back(line);
                line.clear();
                used = 0;
                empty_line = true;
            }
            // A word longer than a whole line is broken per character. For example, "abcdefgh"
            // with limit 5 gives "abcde" and "fgh"; used > 0 keeps at least one character per line
            // even when it is wider than the limit.
            if (empty_line && segment.word_units > limit) {
                for (char32_t c : segment.word) {
                    if (used + units(c) > limit && used > 0) {
                        lines.push_back(line);
                        line.clear();
                        used = 0;
                    }
                    line += c;
                    used += units(c);
                }
            } else {
                line += segment.word;
                used += segment.word_units;
            }
            line.append(static_cast<std::size_t>(segment.space_units), U' ');
            used += segment.space_units;
            empty_line = false;
        }
        // Every paragraph yields at least one line, so an empty text or a trailing '\n' adds an
        // empty line.
        lines.push_back(line);
        if (end == std::u32string::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

bool FakeMessageQueue::post(std::unique_ptr<ui::Posted> message) noexcept {
    std::lock_guard lock(mutex_);
    // A null message and any message after close are refused. Allocation failure in push_back also
    // becomes false, keeping the function noexcept.
    if (closed_ || !message) {
        return false;
    }
    try {
        queue_.push_back(std::move(message));
        return true;
    } catch (...) {
        return false;
    }
}

void FakeMessageQueue::close() noexcept {
    // The queued messages are swapped out and destroyed only after mutex_ is released.
    std::deque<std::unique_ptr<ui::Posted>> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(queue_);
    }
}

std::unique_ptr<ui::Posted> FakeMessageQueue::take() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
        return nullptr;
    }
    auto message = std::move(queue_.front());
    queue_.pop_front();
    return message;
}

std::size_t FakeMessageQueue::size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

bool FakeMessageQueue::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

FakeWindow::FakeWindow() : queue_(std::make_shared<FakeMessageQueue>()) {}

FakeControl& FakeWindow::control(ui::ControlId id) {
    // Ids are 1-based. Zero, negative and unknown ids throw instead of touching the vector.
    if (id < 1 || static_cast<std::size_t>(id) > controls.size()) {
        throw std::out_of_range("fake UI: no such control");
    }
    return controls[static_cast<std::size_t>(id) - 1];
}

const FakeControl& FakeWindow::control(ui::ControlId id) const {
    return const_cast<FakeWindow*>(this)->control(id);
}

void FakeWindow::click(ui::ControlId id) {
    const FakeControl& c = control(id);
    // A click on anything but a visible, enabled button is ignored.
    if (!destroyed && c.spec.kind == ui::ControlKind::button && c.visible && c.enabled &&
        handler != nullptr) {
        handler->on_command(c.spec.command);
    }
}

bool FakeWindow::press(ui::Key key, bool shift) {
    return !destroyed && handler != nullptr && handler->on_key(key, shift);
}

std::size_t FakeWindow::deliver_posted() {
    // The count is taken first, so messages posted by handlers during delivery wait for the next
    // call. Messages taken while no handler is set are dropped but still counted.
    std::size_t count = queue_->size();
    std::size_t delivered = 0;
    // Delivery stops as soon as a handler destroys the window.
    while (delivered < count && !destroyed) {
        auto message = queue_->take();
        if (!message) {
            break;
        }
        ++delivered;
        if (handler != nullptr) {
            handler->on_posted(std::move(message));
        }
    }
    return delivered;
}

void FakeWindow::deliver_closes() {
    while (close_posts > 0 && !destroyed) {
        --close_posts;
        if (handler != nullptr) {
            handler->on_close();
        }
    }
}

void FakeWindow::fire_timer(int timer) {
    if (!destroyed && timers.count(timer) != 0 && handler != nullptr) {
        handler->on_timer(timer);
    }
}

void FakeWindow::choose(ui::ControlId id, int index) {
    FakeControl& c = control(id);
    // List views select among rows and every other kind among items. An index of -1 clears the
    // selection and still notifies the handler.
    const int count = static_cast<int>(c.spec.kind == ui::ControlKind::list_view ? c.rows.size()
                                                                                 : c.items.size());
    if (destroyed || !c.visible || !c.enabled || index < -1 || index >= count) {
        return;
    }
    c.selection = index;
    if (handler != nullptr) {
        handler->on_selection_changed(c.spec.command);
    }
}

void FakeWindow::type(ui::ControlId id, std::string_view text) {
    FakeControl& c = control(id);
    if (destroyed || !c.visible || !c.enabled || c.spec.kind != ui::ControlKind::text_entry) {
        return;
    }
    std::u32string characters = decode(text);
    // The length limit counts code points, not bytes; a max_length of 0 or less means no limit.
    // Typed text replaces the whole content.
    if (c.spec.max_length > 0 && characters.size() > static_cast<std::size_t>(c.spec.max_length)) {
        characters.resize(static_cast<std::size_t>(c.spec.max_length));
    }
    std::string typed;
    for (char32_t character : characters) {
        platform::append_utf8(typed, character);
    }
    c.text = typed;
}

void FakeWindow::pick_date(ui::ControlId id, ui::DayNumber day) {
    FakeControl& c = control(id);
    // The date range is inclusive at both ends.
    if (destroyed || !c.visible || !c.enabled || day < c.date_first || day > c.date_last) {
        return;
    }
    c.date = day;
    if (handler != nullptr) {
        handler->on_selection_changed(c.spec.command);
    }
}

void FakeWindow::fire_readable(int watch) {
    if (!destroyed && watches.count(watch) != 0 && handler != nullptr) {
        handler->on_readable(watch);
    }
}

void FakeWindow::set_items(ui::ControlId id, const std::vector<std::string>& items) {
    control(id).items = items;
    // Replacing the items clears the selection without notifying the handler.
    control(id).selection = -1;
}

void FakeWindow::set_rows(ui::ControlId id, const std::vector<std::vector<std::string>>& rows) {
    control(id).rows = rows;
    control(id).selection = -1;
}

void FakeWindow::set_selection(ui::ControlId id, int index) {
    FakeControl& c = control(id);
    const int count = static_cast<int>(c.spec.kind == ui::ControlKind::list_view ? c.rows.size()
                                                                                 : c.items.size());
    // Unlike choose, an out-of-range index quietly becomes -1 and nothing is notified.
    c.selection = index >= 0 && index < count ? index : -1;
}

void FakeWindow::set_date_range(ui::ControlId id, ui::DayNumber first, ui::DayNumber last) {
    control(id).date_first = first;
    control(id).date_last = last;
}

int FakeWindow::watch_readable(int fd) {
    // Watch ids come from a counter that only grows, so a watch id is never handed out twice.
    const int watch = next_watch_++;
    watches[watch] = fd;
    return watch;
}

void FakeWindow::resize_client(ui::Size size) {
    client = size;
    if (handler != nullptr && !destroyed) {
        handler->on_size(size);
    }
}

ui::ControlId FakeWindow::add_control(const ui::ControlSpec& spec) {
    FakeControl c;
    c.spec = spec;
    c.text = spec.text;
    c.visible = spec.visible;
    if (spec.kind == ui::ControlKind::combo_box) {
        // Items from the spec are kept only for combo boxes.
        c.items = spec.items;
    }
    controls.push_back(c);
    // The new id is the vector's size after the push. Controls are never removed, so earlier ids
    // stay valid.
    return static_cast<ui::ControlId>(controls.size());
}

void FakeWindow::set_text(ui::ControlId id, std::string_view text) {
    control(id).text = std::string(text);
}

std::string FakeWindow::text(ui::ControlId id) const {
    return control(id).text;
}

void FakeWindow::set_visible(ui::ControlId id, bool visible) {
    control(id).visible = visible;
    // As toolkits do: a control that is hidden loses the focus, and no other takes it.
    if (!visible && focus_id == id) {
        focus_id = ui::kNoControl;
    }
}

bool FakeWindow::is_visible(ui::ControlId id) const {
    return control(id).visible;
}

void FakeWindow::set_enabled(ui::ControlId id, bool enabled) {
    control(id).enabled = enabled;
}

bool FakeWindow::is_enabled(ui::ControlId id) const {
    return control(id).enabled;
}

void FakeWindow::move(ui::ControlId id, ui::Rect r) {
    control(id).rect = r;
}

ui::Rect FakeWindow::rect(ui::ControlId id) const {
    return control(id).rect;
}

void FakeWindow::set_font(ui::ControlId id, const ui::Font& font) {
    control(id).font = font;
}

void FakeWindow::focus(ui::ControlId id) {
    // kNoControl clears the focus; any other id must exist or control() throws.
    if (id != ui::kNoControl) {
        control(id);
    }
    focus_id = id;
}

void FakeWindow::announce(ui::ControlId id) {
    ++control(id).announcements;
}

void FakeWindow::set_progress(ui::ControlId id, int percent) {
    control(id).progress = percent;
}

void FakeWindow::set_marquee(ui::ControlId id, bool on, std::chrono::milliseconds period) {
    control(id).marquee = on;
    control(id).marquee_period = period;
}

std::optional<ui::Rect> FakeWindow::frame() const {
    if (!frame_readable) {
        return std::nullopt;
    }
    // The outer frame is the client size plus the decoration, at the window's position.
    return ui::Rect{position.x, position.y, client.width + decoration.width,
                    client.height + decoration.height};
}

void FakeWindow::set_frame(ui::Rect r) {
    ++frame_changes;
    position.x = r.x;
    position.y = r.y;
    // For example, decoration 10×30 and a frame of 810×630 give a client of 800×600. A move alone
    // does not notify the handler, though frame_changes counts every call.
    const ui::Size next{r.width - decoration.width, r.height - decoration.height};
    if (next != client) {
        resize_client(next);
    }
}

void FakeWindow::set_scroll(int maximum, int page, int pos, bool visible) {
    scroll = {maximum, page, pos, visible};
}

void FakeWindow::set_timer(int timer, std::chrono::milliseconds period) {
    timers[timer] = period;
}

void FakeWindow::destroy() {
    if (destroyed) {
        return;
    }
    // Destroying twice calls on_destroyed only once.
    destroyed = true;
    if (handler != nullptr) {
        handler->on_destroyed();
    }
}

bool FakeWindow::ask_yes_no(std::string_view caption, std::string_view text, std::string_view yes,
                            std::string_view no, bool default_no) {
    questions.push_back(
        {std::string(caption), std::string(text), default_no, std::string(yes), std::string(no)});
    if (while_asking) {
        // The callback is cleared before it runs, so a question asked from inside it does not run
        // it again.
        auto nested = std::move(while_asking);
        while_asking = nullptr;
        nested();
    }
    if (answers.empty()) {
        // With no scripted answers left the reply is no, whatever default_no says.
        return false;
    }
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
}

int FakeWindow::text_width(std::string_view text, const ui::Font& font) const {
    int total = 0;
    // For example, "aé日" is 1+1+2 units; at pixel size 16 (width 8) that is 32.
    for (char32_t c : decode(text)) {
        total += units(c);
    }
    return total * char_width_of(font);
}

int FakeWindow::text_height(std::string_view text, const ui::Font& font, int width,
                            ui::WrapPolicy wrap) const {
    const auto lines = fake_wrap(text, char_width_of(font), width, wrap);
    return static_cast<int>(lines.size()) * line_height_of(font);
}

bool FakeUiSystem::initialise() {
    initialised = true;
    return can_initialise;
}

std::unique_ptr<ui::Window> FakeUiSystem::create_window(const ui::WindowSpec& spec, int& error) {
    // A nonzero create_error makes every window creation fail with that code.
    if (create_error != 0) {
        error = create_error;
        return nullptr;
    }
    auto window = std::make_unique<FakeWindow>();
    window->title = spec.title;
    // The caller owns the window; windows keeps only its address.
    windows.push_back(window.get());
    return window;
}

std::optional<int> FakeUiSystem::run() {
    // The callback gets the most recently created window; the result is nullopt when loop_fails is
    // set, otherwise quit_code.
    if (during_run && !windows.empty()) {
        during_run(*windows.back());
    }
    if (loop_fails) {
        return std::nullopt;
    }
    return quit_code;
}

void FakeUiSystem::message_box(ui::Window*, std::string_view caption, std::string_view text,
                               std::string_view ok, ui::MessageIcon icon) {
    boxes.push_back({std::string(caption), std::string(text), icon, std::string(ok)});
}

} // namespace vtc::test
