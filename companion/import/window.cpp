/*
 * Drives the activity import window. It builds the controls from kControls, sets their enabled,
 * visible and layout state from its flags, turns commands into ImportJobs for the worker, and
 * applies each JobOutcome after the worker posts JobFinished. busy_ means one job is out, closing_
 * that a close was requested, and awaiting_browser_ that a COROS callback socket is open;
 * update_controls derives every control's state from these and the connection flags. Handlers run
 * inside guarded, so a thrown failure becomes a status text. A close during a job waits for its
 * result before destroying the window, and on_destroyed quits the loop with window_exit_code_.
 */
#include "companion/import/window.h"

#include "activity_import/common/message_keys.h"
#include "companion/texts/import_texts.h"
#include "companion/ui/scaling.h"
#include "platform/system/secure_memory.h"

#include <algorithm>
#include <array>

namespace vtc {

namespace {

namespace id = import_control;
using ui::ControlKind;

// Sizes before scaled() adapts them to the window's DPI; fit_to_work_area further limits them to
// the work area.
constexpr int kWindowWidth = 1000;
constexpr int kWindowHeight = 900;
constexpr int kMinWidth = 860;
constexpr int kMinHeight = 820;
constexpr int kFontPoints = 10;
// Passed as max_length to the e-mail, password and code entries.
constexpr std::size_t kEmailLimit = 512;
constexpr std::size_t kPasswordLimit = 512;
constexpr std::size_t kCodeLimit = 64;

// One table row per control. Unused item slots stay empty and are skipped; items_are_keys false
// means items are shown as written rather than looked up as texts.
struct ControlRow {
    int id;
    ControlKind kind;
    std::string_view key; // its text; "" for none
    std::array<std::string_view, 4> items{};
    bool items_are_keys = true;
    int max_length = 0;
    bool secret = false;
};

// Every control, in creation order, which is also the Tab order.
// clang-format off
constexpr std::array<ControlRow, 26> kControls = {{
    {id::resolve_hint, ControlKind::label, "activity.resolveHint"},
    {id::source, ControlKind::combo_box, "", {"COROS", "Garmin"}, false},
    {id::connect_coros, ControlKind::button, "coros.connect"},
    {id::disconnect, ControlKind::button, "garmin.disconnect"},
    {id::region_label, ControlKind::label, "garmin.region"},
    {id::region, ControlKind::combo_box, "", {"garmin.international", "garmin.china"}},
    {id::email_label, ControlKind::label, "garmin.email"},
    {id::password_label, ControlKind::label, "garmin.password"},
    {id::code_label, ControlKind::label, "garmin.code"},
    {id::email, ControlKind::text_entry, "", {}, true, kEmailLimit, false},
    {id::password, ControlKind::text_entry, "", {}, true, kPasswordLimit, true},
    {id::code, ControlKind::text_entry, "", {}, true, kCodeLimit, true},
    {id::sign_in, ControlKind::button, "garmin.login"},
    {id::verify, ControlKind::button, "garmin.verify"},
    {id::provider_hint, ControlKind::label, "coros.scope"},
    {id::end_date_label, ControlKind::label, "activity.endDate"},
    {id::end_date, ControlKind::date_choice, ""},
    {id::refresh, ControlKind::button, "garmin.refresh"},
    {id::previous_page, ControlKind::button, "activity.previousPage"},
    {id::next_page, ControlKind::button, "activity.nextPage"},
    {id::list, ControlKind::list_view, "", {"garmin.activity", "activity.time", "activity.distance", "activity.duration"}},
    {id::segment_label, ControlKind::label, "activity.part"},
    {id::segment, ControlKind::combo_box, ""},
    {id::status, ControlKind::label, ""},
    {id::import, ControlKind::button, "activity.import"},
    {id::cancel, ControlKind::button, "common.cancel"},
}};
// clang-format on

constexpr std::array<int, 10> kGarminOnly = {
    id::region, id::email,       id::password,       id::code,       id::sign_in,
    id::verify, id::email_label, id::password_label, id::code_label, id::region_label};
// Visible only while COROS is selected; the segment controls have their own rule in
// update_controls.
constexpr std::array<int, 3> kCorosOnly = {id::connect_coros, id::end_date, id::end_date_label};

// Maps the language tag to a UiLanguage for wrapping; unknown tags give English.
UiLanguage ui_language_of(std::string_view tag) {
    for (const UiLanguageInfo& info : kUiLanguages) {
        if (info.tag == tag) {
            return info.language;
        }
    }
    return kUiEnglish;
}

} // namespace

ActivityImportWindow::ActivityImportWindow(ui::UiSystem& system, ui::Window& window,
                                           std::string language, ImportWindowServices services)
    : system_(system), window_(window), language_(std::move(language)),
      services_(std::move(services)) {
    // Registered at construction, so window events reach this object even before open().
    window_.set_handler(this);
}

ActivityImportWindow::~ActivityImportWindow() {
    // The callback socket goes first, then the worker stops; the handler is unset only while the
    // window still exists, since after on_destroyed window_ is not touched.
    callback_wait_.reset();
    stop_worker();
    if (!destroyed_) {
        window_.set_handler(nullptr);
    }
}

std::string_view ActivityImportWindow::text(std::string_view key) const {
    return import_text(language_, key);
}

int ActivityImportWindow::scaled(int n) const {
    return ui::scale_for_dpi(n, dpi_);
}

ui::ControlId ActivityImportWindow::control(int control_id) const {
    const auto it = controls_.find(control_id);
    // Unknown ids give kNoControl, which set_status and layout test for before controls exist.
    return it != controls_.end() ? it->second : ui::kNoControl;
}

void ActivityImportWindow::set_status(std::string_view status_text) {
    if (const ui::ControlId status = control(id::status)) {
        window_.set_text(status, status_text);
        window_.announce(status);
    }
}

// A failure while handling anything shows in the status line; the window stays usable.
void ActivityImportWindow::guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (...) {
        // destroyed_ is checked because the handler may itself have destroyed the window.
        if (!destroyed_) {
            set_status(text(activity::keys::kActivityFailed));
        }
    }
}

// ---- opening -----------------------------------------------------------------------------

void ActivityImportWindow::open() {
    std::string title = "Velotrace - ";
    title += text("activity.source");
    window_.set_title(title);
    // Controls are created and given their states before the first layout. The worker gets the
    // window's queue before the first job so its result can be posted back. The first job is a
    // status job for COROS page 0 ending today.
    create_controls();
    update_controls();
    fit_to_work_area();
    services_.worker->start(window_.queue());
    auto first = std::make_unique<ImportJob>();
    first->type = ImportJobType::status;
    first->coros = true;
    first->page = 0;
    first->end_day = services_.today();
    submit_job(std::move(first));
    // Shown after submit_job, so the window first appears with the working status.
    window_.show();
    window_.focus(control(id::source));
}

void ActivityImportWindow::abandon() noexcept {
    // noexcept cleanup used by run_import_mode when opening or running fails.
    end_browser_wait();
    stop_worker();
    if (!destroyed_) {
        window_.destroy();
    }
}

void ActivityImportWindow::create_controls() {
    // DPI is set first because scaled() and the font size depend on it.
    dpi_ = ui::effective_dpi(window_.dpi());
    const UiLanguage language = ui_language_of(language_);
    for (const ControlRow& row : kControls) {
        ui::ControlSpec spec;
        spec.kind = row.kind;
        spec.command = row.id;
        spec.text = row.key.empty() ? std::string() : std::string(text(row.key));
        spec.wrap = ui::text_wrap_policy(language);
        spec.max_length = row.max_length;
        spec.secret = row.secret;
        if (row.kind == ControlKind::date_choice) {
            spec.calendar = import_calendar_words(language_);
        }
        for (std::string_view item : row.items) {
            if (!item.empty()) {
                spec.items.emplace_back(row.items_are_keys ? text(item) : item);
            }
        }
        const ui::ControlId created = window_.add_control(spec);
        if (created == ui::kNoControl) {
            // One failed control aborts open() through this exception.
            throw activity::Error(activity::keys::kActivityFailed);
        }
        controls_[row.id] = created;
        // creation_order_ drives the default enabled state in update_controls.
        creation_order_.push_back(row.id);
    }
    apply_font();
    window_.set_selection(control(id::source), 0);
    window_.set_selection(control(id::region), 0);
    const ImportDay today = services_.today();
    // The picker's range matches the oldest day COROS listing allows, today−89 through today.
    window_.set_date_range(control(id::end_date), today - kCorosOldestDayBack, today);
    window_.set_date(control(id::end_date), today);
    // Starting widths only; layout replaces them with widths proportional to the client width.
    window_.set_column_widths(control(id::list),
                              {scaled(260), scaled(130), scaled(130), scaled(130)});
}

void ActivityImportWindow::apply_font() {
    const auto system_font = system_.message_font();
    // Falls back to "Sans" when the system reports no message font.
    font_.face = system_font ? system_font->face : std::string("Sans");
    font_.pixel_size = ui::points_to_pixels(kFontPoints, dpi_);
    font_.weight = 400;
    for (const auto& [control_id, created] : controls_) {
        window_.set_font(created, font_);
    }
}

// Example, at a scale of one: a work area 800 tall limits the height to 800 and centres it
// vertically. The minimum height becomes min(820, 800) = 800. Work dimensions are clamped to at
// least 1 before use. Without a work area the frame sits at 0,0.
void ActivityImportWindow::fit_to_work_area() {
    int width = scaled(kWindowWidth);
    int height = scaled(kWindowHeight);
    ui::Rect frame{0, 0, width, height};
    if (const auto work = window_.work_area()) {
        const int work_width = std::max(1, work->width);
        const int work_height = std::max(1, work->height);
        width = std::min(width, work_width);
        height = std::min(height, work_height);
        frame = {work->x + (work_width - width) / 2, work->y + (work_height - height) / 2, width,
                 height};
        window_.set_min_size(
            {std::min(scaled(kMinWidth), work_width), std::min(scaled(kMinHeight), work_height)});
    } else {
        window_.set_min_size({scaled(kMinWidth), scaled(kMinHeight)});
    }
    window_.set_frame(frame);
}

// ---- control states and layout -------------------------------------------------------------

bool ActivityImportWindow::coros_selected() const {
    // Any selection other than index 1 (Garmin), including none, counts as COROS.
    return window_.selection(control(id::source)) != 1;
}

std::optional<int> ActivityImportWindow::selected_activity() const {
    const int row = window_.selection(control(id::list));
    // Guards against a list selection that outlives a shorter activities_ vector.
    if (row >= 0 && static_cast<std::size_t>(row) < activities_.size()) {
        return row;
    }
    return std::nullopt;
}

void ActivityImportWindow::update_controls() {
    if (destroyed_ || controls_.empty()) {
        return;
    }
    const bool idle = !(busy_ || closing_ || awaiting_browser_);
    const bool coros = coros_selected();
    const bool connected = coros ? coros_connected_ : garmin_connected_;
    const bool selected = selected_activity().has_value();
    const ImportDay today = services_.today();
    const std::optional<ImportDay> picked = window_.date(control(id::end_date));
    // COROS paging needs the picked date to equal the listed end day, because page_ counts windows
    // back from that day; picking a new date disables paging until a refresh.
    const bool paging = idle && connected && !(coros && picked != listed_end_day_);
    bool next = false;
    if (paging) {
        // Example with picked today: page_ 0 and 1 allow next, since today−30 and today−60 are at
        // or after today−89. page_ 2 does not, since today−90 is older, matching the job runner's
        // range rule. Garmin offers next only after a full page of 20.
        next = coros ? picked && *picked - static_cast<ImportDay>(kCorosWindowDays) * (page_ + 1) >=
                                     today - kCorosOldestDayBack
                     : activities_.size() == static_cast<std::size_t>(kGarminPageSize);
    }
    const bool signing_in = idle && !garmin_connected_;
    // Every control defaults to idle, and the lines below override single entries.
    std::map<int, bool> enabled;
    for (int control_id : creation_order_) {
        enabled[control_id] = idle;
    }
    enabled[id::cancel] = !closing_;
    // Not tied to awaiting_browser_, so the user can restart the COROS sign-in while a browser
    // wait is open.
    enabled[id::connect_coros] = !(busy_ || closing_ || coros_connected_);
    enabled[id::disconnect] = idle && connected;
    enabled[id::refresh] = idle && connected;
    for (int control_id : {id::region, id::email, id::password, id::sign_in}) {
        // Garmin sign-in fields stay usable only while Garmin is not connected.
        enabled[control_id] = signing_in;
    }
    enabled[id::code] = signing_in && mfa_pending_;
    enabled[id::verify] = signing_in && mfa_pending_;
    enabled[id::previous_page] = paging && page_ > 0;
    enabled[id::next_page] = next;
    enabled[id::import] = idle && connected && selected;
    enabled[id::segment] = idle && selected;
    for (const auto& [control_id, on] : enabled) {
        window_.set_enabled(control(control_id), on);
    }

    for (int control_id : kGarminOnly) {
        window_.set_visible(control(control_id), !coros);
    }
    for (int control_id : kCorosOnly) {
        window_.set_visible(control(control_id), coros);
    }
    const auto row = selected_activity();
    // The segment choice is shown only for COROS activities with more than one part; a single part
    // is still taken from selection 0 on import.
    const bool segments =
        coros && row && activities_[static_cast<std::size_t>(*row)].parts.size() > 1;
    window_.set_visible(control(id::segment), segments);
    window_.set_visible(control(id::segment_label), segments);
    window_.set_text(control(id::provider_hint), text(coros ? "coros.rangeHint" : "garmin.scope"));
    layout();
}

int ActivityImportWindow::label_width(int control_id) const {
    // Text width plus 30 units of padding, never under 80; also used to size buttons.
    return std::max(scaled(80),
                    window_.text_width(window_.text(control(control_id)), font_) + scaled(30));
}

int ActivityImportWindow::label_height(int control_id, int width) const {
    const ui::WrapPolicy wrap = ui::text_wrap_policy(ui_language_of(language_));
    return std::max(scaled(22),
                    window_.text_height(window_.text(control(control_id)), font_, width, wrap) +
                        scaled(4));
}

void ActivityImportWindow::place(int control_id, ui::Rect rect) {
    // Sizes under 2 become 1, so a tiny client area never produces empty or negative rectangles.
    rect.width = rect.width < 2 ? 1 : rect.width;
    rect.height = rect.height < 2 ? 1 : rect.height;
    window_.move(control(control_id), rect);
}

void ActivityImportWindow::layout() {
    if (destroyed_ || control(id::list) == ui::kNoControl) {
        return;
    }
    // m is the margin, g the gap, r the row height and c the content width. Rows are stacked
    // downward from the top, the bottom rows are anchored to the client's bottom edge, and the
    // list fills the space between.
    const ui::Size client = window_.client_size();
    const int m = scaled(20);
    const int g = scaled(10);
    const int r = scaled(30);
    const int c = client.width - 2 * m;
    const bool coros = coros_selected();
    const auto w = [this](int control_id) { return label_width(control_id); };

    int y = m;
    const int hint = label_height(id::resolve_hint, c);
    place(id::resolve_hint, {m, y, c, hint});
    y += hint + g;

    // The drop-downs are one row high; their lists open below them.
    place(id::source, {m, y, scaled(160), r});
    int x = m + scaled(160) + g;
    if (coros) {
        place(id::connect_coros, {x, y, w(id::connect_coros), r});
        x += w(id::connect_coros) + g;
    }
    place(id::disconnect, {x, y, w(id::disconnect), r});
    y += r + g;

    if (!coros) {
        // A shared label column at least 145 wide, so all Garmin fields start at the same x.
        const int l = std::max({scaled(145), w(id::region_label), w(id::email_label),
                                w(id::password_label), w(id::code_label)});
        const int field_x = m + l + g;
        place(id::region_label, {m, y + scaled(4), l, scaled(24)});
        place(id::region, {field_x, y, scaled(220), r});
        y += r + g;
        place(id::email_label, {m, y + scaled(4), l, scaled(24)});
        place(id::email, {field_x, y, c - l - g, r});
        y += r + g;
        place(id::password_label, {m, y + scaled(4), l, scaled(24)});
        // The password field leaves room for the sign-in button at the right edge; the code field
        // below does the same for verify.
        place(id::password, {field_x, y, c - 2 * g - w(id::sign_in) - l, r});
        place(id::sign_in, {m + c - w(id::sign_in), y, w(id::sign_in), r});
        y += r + g;
        place(id::code_label, {m, y + scaled(4), l, scaled(24)});
        place(id::code, {field_x, y, c - 2 * g - w(id::verify) - l, r});
        place(id::verify, {m + c - w(id::verify), y, w(id::verify), r});
        y += r + g;
    }

    const int provider_hint = label_height(id::provider_hint, c);
    place(id::provider_hint, {m, y, c, provider_hint});
    y += provider_hint + g;

    if (coros) {
        place(id::end_date_label, {m, y + scaled(4), w(id::end_date_label), r});
        place(id::end_date, {m + w(id::end_date_label) + g, y, scaled(170), r});
        y += r + g;
    }

    x = m;
    for (int control_id : {id::refresh, id::previous_page, id::next_page}) {
        place(control_id, {x, y, w(control_id), r});
        x += w(control_id) + g;
    }
    const int list_top = y + r + g;

    // Example at a scale of one with a client 900 tall: the button row sits at y 850. The status
    // label of at least 50 sits at 790, and the segment row at 750.
    const int bottom = client.height - r - m;
    const int status = std::max(scaled(50), label_height(id::status, c));
    place(id::status, {m, bottom - status - g, c, status});
    const int parts = bottom - status - g - r - g;
    place(id::segment_label, {m, parts + scaled(4), w(id::segment_label), r});
    place(id::segment, {m + w(id::segment_label) + g, parts, c - w(id::segment_label) - g, r});
    place(id::cancel, {m + c - w(id::cancel), bottom, w(id::cancel), r});
    place(id::import, {m + c - w(id::cancel) - g - w(id::import), bottom, w(id::import), r});

    // The list takes what remains between its top and the segment row, minus one gap.
    place(id::list, {m, list_top, c, parts - list_top - g});
    // Percentages add to 100 of the content width, less scaled(24) from the last column.
    window_.set_column_widths(
        control(id::list), {c * 38 / 100, c * 27 / 100, c * 17 / 100, c * 18 / 100 - scaled(24)});
}

// ---- window events -----------------------------------------------------------------------

void ActivityImportWindow::on_size(ui::Size) {
    guarded([this] { layout(); });
}

void ActivityImportWindow::on_close() {
    guarded([this] { request_close(); });
}

void ActivityImportWindow::on_command(int command_id) {
    guarded([this, command_id] { command(command_id); });
}

void ActivityImportWindow::on_selection_changed(int command_id) {
    guarded([this, command_id] {
        // Source and region changes run as commands, so they obey the busy and closing checks; a
        // list selection refreshes the segment choice.
        if (command_id == id::source || command_id == id::region) {
            command(command_id);
        } else if (command_id == id::list) {
            fill_part_choices();
        } else if (command_id == id::end_date) {
            // Paging follows the picked date.
            update_controls();
        }
    });
}

void ActivityImportWindow::on_timer(int timer) {
    // Forwarded only while a wait exists; the wait itself ignores timers and watches that are not
    // its own.
    if (callback_wait_) {
        guarded([this, timer] { callback_wait_->on_timer(timer); });
    }
}

void ActivityImportWindow::on_readable(int watch) {
    if (callback_wait_) {
        guarded([this, watch] { callback_wait_->on_readable(watch); });
    }
}

void ActivityImportWindow::on_dpi_changed(int dpi) {
    guarded([this, dpi] {
        dpi_ = ui::effective_dpi(dpi);
        apply_font();
        layout();
    });
}

void ActivityImportWindow::on_settings_changed() {
    guarded([this] {
        apply_font();
        layout();
    });
}

bool ActivityImportWindow::on_key(ui::Key key, bool shift) {
    switch (key) {
    case ui::Key::escape:
        guarded([this] { request_close(); });
        return true;
    case ui::Key::enter:
        return true; // Enter does nothing in this window
    case ui::Key::tab:
        return focus_next(shift);
    }
    return false;
}

void ActivityImportWindow::on_posted(std::unique_ptr<ui::Posted> message) {
    // Only JobFinished messages matter; the outcome itself is fetched from the worker in
    // apply_result.
    if (dynamic_cast<JobFinished*>(message.get()) != nullptr) {
        guarded([this] { apply_result(); });
    }
}

void ActivityImportWindow::on_destroyed() {
    // Set first, so code that runs later skips window_; the loop ends with the exit code the
    // answer write chose.
    destroyed_ = true;
    callback_wait_.reset();
    system_.quit(window_exit_code_);
}

// Tab moves through the controls a user can work with, in creation order.
bool ActivityImportWindow::focus_next(bool backward) {
    std::vector<ui::ControlId> cycle;
    for (const ControlRow& row : kControls) {
        const ui::ControlId c = control(row.id);
        // Labels, hidden controls and disabled controls are skipped.
        if (row.kind != ControlKind::label && window_.is_visible(c) && window_.is_enabled(c)) {
            cycle.push_back(c);
        }
    }
    if (cycle.empty()) {
        return true;
    }
    const auto at = std::find(cycle.begin(), cycle.end(), window_.focused());
    std::size_t next = 0;
    if (at != cycle.end()) {
        const auto index = static_cast<std::size_t>(at - cycle.begin());
        // Wraps around: with three entries and focus on the first, Shift+Tab goes to index
        // (0+3−1)%3 = 2. Focus outside the cycle goes to the first entry, or to the last when
        // moving backward.
        next = backward ? (index + cycle.size() - 1) % cycle.size() : (index + 1) % cycle.size();
    } else if (backward) {
        next = cycle.size() - 1;
    }
    window_.focus(cycle[next]);
    return true;
}

// ---- commands ----------------------------------------------------------------------------

void ActivityImportWindow::command(int command_id) {
    // Cancel is honoured even while busy; every other command waits for the running job.
    if (command_id == id::cancel) {
        request_close();
        return;
    }
    if (busy_ || closing_) {
        return;
    }
    if (command_id == id::source) {
        change_source();
        return;
    }
    if (command_id == id::region) {
        change_region();
        return;
    }
    // Source and region are handled above this check, so they still work during a browser wait;
    // change_source ends that wait.
    if (awaiting_browser_ && command_id != id::connect_coros) {
        return;
    }
    auto job = std::make_unique<ImportJob>();
    job->coros = coros_selected();
    const std::optional<ImportDay> picked = window_.date(control(id::end_date));
    // Every job needs a readable date; without one the command is dropped.
    if (!picked) {
        return;
    }
    job->end_day = *picked;
    const ImportDay today = services_.today();
    // Only COROS jobs are bound by the date range; Garmin ignores end_day.
    if (job->coros && (job->end_day < today - kCorosOldestDayBack || job->end_day > today)) {
        set_status(text("activity.invalidDate"));
        return;
    }
    switch (command_id) {
    case id::sign_in:
        job->type = ImportJobType::garmin_sign_in;
        job->email = read_entry(id::email);
        job->password = read_entry(id::password);
        job->china = window_.selection(control(id::region)) == 1;
        break;
    case id::verify:
        job->type = ImportJobType::garmin_verify;
        job->mfa_code = read_entry(id::code);
        break;
    case id::connect_coros:
        end_browser_wait();
        job->type = ImportJobType::coros_begin;
        break;
    case id::disconnect:
        end_browser_wait();
        job->type = ImportJobType::disconnect;
        break;
    case id::refresh:
        job->type = ImportJobType::list;
        job->page = 0;
        break;
    case id::previous_page:
    case id::next_page:
        // Paging follows the enabled state set by update_controls, which holds the range and
        // page-size limits.
        if (!window_.is_enabled(control(command_id))) {
            return;
        }
        job->type = ImportJobType::list;
        job->page = command_id == id::previous_page ? page_ - 1 : page_ + 1;
        break;
    case id::import: {
        const auto row = selected_activity();
        if (!row) {
            return;
        }
        job->type = ImportJobType::import;
        job->activity = activities_[static_cast<std::size_t>(*row)];
        if (!job->activity.parts.empty()) {
            // No selection counts as segment 0; an index past the parts aborts the import.
            const int part = std::max(0, window_.selection(control(id::segment)));
            if (static_cast<std::size_t>(part) >= job->activity.parts.size()) {
                return;
            }
            job->part = job->activity.parts[static_cast<std::size_t>(part)];
        }
        break;
    }
    default:
        return;
    }
    submit_job(std::move(job));
}

void ActivityImportWindow::change_source() {
    // listed_end_day_ 0 keeps COROS paging off until the next list arrives. A startup error text
    // replaces the connection status. An automatic refresh runs only when the provider is
    // connected and started cleanly.
    last_error_key_.clear();
    end_browser_wait();
    page_ = 0;
    listed_end_day_ = 0;
    mfa_pending_ = false;
    activities_.clear();
    empty_entry(id::password);
    empty_entry(id::code);
    fill_activity_list();
    const bool coros = coros_selected();
    const bool connected = coros ? coros_connected_ : garmin_connected_;
    const std::string& startup = coros ? coros_startup_text_ : garmin_startup_text_;
    if (coros) {
        set_status(text(connected ? "coros.connected" : "coros.disconnected"));
    } else {
        set_status(text(connected ? "garmin.connected" : "garmin.disconnected"));
    }
    if (!startup.empty()) {
        set_status(startup);
    }
    update_controls();
    if (connected && startup.empty()) {
        command(id::refresh);
    }
}

void ActivityImportWindow::change_region() {
    const int region = window_.selection(control(id::region));
    // Ignored for COROS, during a browser wait, while Garmin is connected, or for a selection
    // other than 0 or 1.
    if (coros_selected() || awaiting_browser_ || garmin_connected_ ||
        (region != 0 && region != 1)) {
        return;
    }
    mfa_pending_ = false;
    empty_entry(id::password);
    empty_entry(id::code);
    if (!garmin_startup_text_.empty()) {
        set_status(garmin_startup_text_);
    } else if (last_error_key_ != activity::keys::kGarminStorageFailed &&
               last_error_key_ != activity::keys::kActivityStorageFailed) {
        last_error_key_.clear();
        set_status(text("garmin.disconnected"));
    }
    update_controls();
}

// The typed text leaves the entry at once; the copy read here is wiped before it is freed.
std::string ActivityImportWindow::read_entry(int control_id) {
    std::string typed = window_.text(control(control_id));
    // The entry is emptied before the check, so invalid text leaves it too; the rethrow reaches
    // guarded and shows activity.failed.
    window_.set_text(control(control_id), "");
    try {
        std::string checked = checked_text(typed);
        platform::wipe(typed);
        return checked;
    } catch (...) {
        platform::wipe(typed);
        throw;
    }
}

void ActivityImportWindow::empty_entry(int control_id) {
    window_.set_text(control(control_id), "");
}

void ActivityImportWindow::fill_activity_list() {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(activities_.size());
    for (const activity::ActivitySummary& summary : activities_) {
        rows.push_back({activity_name_cell(language_, summary.name),
                        start_time_cell(language_, summary.start),
                        kilometres_cell(summary.distance), duration_cell(summary.duration)});
    }
    window_.set_rows(control(id::list), rows);
    fill_part_choices();
}

void ActivityImportWindow::fill_part_choices() {
    std::vector<std::string> entries;
    if (const auto row = selected_activity()) {
        for (const activity::ActivityPart& part :
             activities_[static_cast<std::size_t>(*row)].parts) {
            entries.push_back(segment_entry(language_, part));
        }
    }
    window_.set_items(control(id::segment), entries);
    if (!entries.empty()) {
        window_.set_selection(control(id::segment), 0);
    }
    update_controls();
}

void ActivityImportWindow::request_close() {
    // Runs once. With a job out, the worker is cancelled and apply_result destroys the window when
    // the result arrives; otherwise the window is destroyed now.
    if (closing_) {
        return;
    }
    closing_ = true;
    awaiting_browser_ = false;
    pending_state_.clear();
    callback_wait_.reset();
    empty_entry(id::password);
    empty_entry(id::code);
    empty_entry(id::email);
    if (busy_) {
        services_.worker->cancel();
        set_status(text(activity::keys::kActivityCancelled));
        update_controls();
        return;
    }
    stop_worker();
    window_.destroy();
}

// ---- jobs and results --------------------------------------------------------------------

void ActivityImportWindow::submit_job(std::unique_ptr<ImportJob> job) {
    // A job refused here is destroyed, which wipes its credentials.
    if (busy_ || closing_) {
        return;
    }
    // Reset before the hand-over; update_controls then disables the controls because busy_ is set.
    services_.worker->reset();
    busy_ = true;
    set_status(
        text(job->type == ImportJobType::import ? "activity.importingFIT" : "garmin.working"));
    services_.worker->hand_over(std::move(job));
    update_controls();
}

void ActivityImportWindow::stop_worker() noexcept {
    if (services_.worker) {
        services_.worker->stop();
    }
}

void ActivityImportWindow::apply_result() {
    std::unique_ptr<JobOutcome> outcome = services_.worker->take_outcome();
    // A JobFinished without an outcome is ignored and leaves busy_ set.
    if (!outcome) {
        return;
    }
    busy_ = false;
    // A close requested during the job ends here, once the job's result has come back.
    if (closing_) {
        stop_worker();
        window_.destroy();
        return;
    }
    last_error_key_ = outcome->error_key;
    coros_connected_ = outcome->coros_connected;
    garmin_connected_ = outcome->garmin_connected;
    // Keeps the region choice in step with the client's region once Garmin is connected or waiting
    // for a code.
    if (outcome->garmin_connected || outcome->mfa_needed) {
        window_.set_selection(control(id::region),
                              outcome->garmin_region == activity::GarminRegion::China ? 1 : 0);
    }
    const bool failed = !outcome->error_key.empty();
    // mfa_pending_ changes only after successful sign-in, verify or disconnect jobs.
    if (!failed) {
        if (outcome->type == ImportJobType::garmin_sign_in) {
            mfa_pending_ = outcome->mfa_needed;
        } else if (outcome->type == ImportJobType::garmin_verify ||
                   outcome->type == ImportJobType::disconnect) {
            mfa_pending_ = false;
        }
    }
    empty_entry(id::password);
    empty_entry(id::code);
    const bool coros = coros_selected();
    // A status job replaces both startup texts; any other successful job clears the text for the
    // provider currently selected.
    if (outcome->type == ImportJobType::status) {
        coros_startup_text_ = outcome->coros_startup_error
                                  ? format_error(language_, *outcome->coros_startup_error)
                                  : std::string();
        garmin_startup_text_ = outcome->garmin_startup_error
                                   ? format_error(language_, *outcome->garmin_startup_error)
                                   : std::string();
    } else if (!failed) {
        (coros ? coros_startup_text_ : garmin_startup_text_).clear();
    }
    if (failed) {
        activity::Error error(outcome->error_key, outcome->error_status);
        error.native_code = outcome->error_native_code;
        error.operation = outcome->error_operation;
        set_status(format_error(language_, error));
    } else if (outcome->type == ImportJobType::coros_begin) {
        start_browser_wait(outcome->coros_state, outcome->authorization_url);
    } else if (!outcome->imported_path.empty()) {
        // written ends the window with exit 0, and failed with exit 2; refused keeps the window
        // open with the storage-failure text.
        switch (services_.write_answer(outcome->imported_path)) {
        case AnswerWrite::written:
            window_exit_code_ = 0;
            request_close();
            return;
        case AnswerWrite::failed:
            // Part of a line, or none, reached the plug-in: it must not be answered again.
            window_exit_code_ = 2;
            request_close();
            return;
        case AnswerWrite::refused:
            set_status(text(activity::keys::kActivityStorageFailed));
            break;
        }
    } else {
        // Remaining successes are list results: they set the page and listed day that paging in
        // update_controls compares against.
        page_ = outcome->page;
        listed_end_day_ = outcome->end_day;
        activities_ = std::move(outcome->activities);
        fill_activity_list();
        if (mfa_pending_) {
            set_status(text("garmin.needsMFA"));
        } else if (coros) {
            set_status(text(!coros_connected_     ? "coros.disconnected"
                            : activities_.empty() ? "coros.empty"
                                                  : "coros.connected"));
        } else {
            set_status(text(!garmin_connected_    ? "garmin.disconnected"
                            : activities_.empty() ? "garmin.empty"
                                                  : "garmin.connected"));
        }
    }
    // A status job's startup error for the selected provider overrides the status set above.
    if (outcome->type == ImportJobType::status) {
        const std::string& startup = coros ? coros_startup_text_ : garmin_startup_text_;
        if (!startup.empty()) {
            set_status(startup);
        }
    }
    update_controls();
}

// ---- the COROS browser wait --------------------------------------------------------------

void ActivityImportWindow::start_browser_wait(const std::string& state,
                                              const std::string& authorization_url) {
    end_browser_wait();
    // The state must survive a round trip through a callback URL; otherwise it could not be
    // matched later and the wait is refused.
    pending_state_ = display_text(state);
    if (!activity::coros_callback_state(activity::coros_callback_url_with_state(pending_state_))) {
        pending_state_.clear();
        set_status(text(activity::keys::kCorosInvalidCallback));
        return;
    }
    // The socket is opened before the browser, so a quick callback finds it waiting.
    callback_wait_ = services_.listen(
        window_, pending_state_, [this](std::uint32_t tag, std::span<const std::uint8_t> payload) {
            return receive_callback(tag, payload);
        });
    if (!callback_wait_) {
        pending_state_.clear();
        set_status(text(activity::keys::kActivityFailed));
        return;
    }
    awaiting_browser_ = true;
    if (services_.open_browser(display_text(authorization_url))) {
        set_status(text("coros.awaitingBrowser"));
    } else {
        // A browser that cannot be opened ends the wait and closes its socket at once.
        end_browser_wait();
        set_status(text(activity::keys::kActivityFailed));
    }
}

void ActivityImportWindow::end_browser_wait() {
    // Resetting callback_wait_ removes the socket; this also runs from inside the wait's own
    // callback through receive_callback.
    awaiting_browser_ = false;
    pending_state_.clear();
    callback_wait_.reset();
}

bool ActivityImportWindow::receive_callback(std::uint32_t tag,
                                            std::span<const std::uint8_t> payload) {
    try {
        // Returning false makes the window refuse the record. It refuses when no wait is open,
        // when closing or busy, for a wrong tag, for a malformed payload, or when the state
        // differs.
        if (!awaiting_browser_ || closing_ || busy_ || tag != kCallbackRecordTag) {
            return false;
        }
        const std::optional<std::string> url = callback_record_url(payload);
        if (!url) {
            return false;
        }
        const std::optional<std::string> state = activity::coros_callback_state(*url);
        if (!state || *state != pending_state_) {
            return false;
        }
        // Ends this wait, whose socket brought the record.
        end_browser_wait();
        auto job = std::make_unique<ImportJob>();
        job->type = ImportJobType::coros_complete;
        job->coros = true;
        job->page = 0;
        job->end_day = services_.today();
        job->callback_url = *url;
        // Completion lists COROS page 0 ending today; the window is brought forward because the
        // user was in the browser.
        submit_job(std::move(job));
        window_.bring_to_front();
        return true;
    } catch (...) {
        set_status(text(activity::keys::kActivityFailed));
        return false;
    }
}

} // namespace vtc
