#pragma once

// The activity import window: the user picks the source (COROS or Garmin), connects or signs
// in, chooses a date range or page, picks one activity (and a COROS segment of it) and imports
// it. A successful import writes the answer line for the plug-in and closes the window.
//
// ActivityImportWindow is the window's logic over the UI port (companion/ui/ui_port.h): which
// controls exist, which are enabled and shown, where they go, what each command does and how a
// job's outcome is shown. Every provider call runs on the worker (companion/import/worker.h);
// the COROS browser wait listens through companion/import/coros_callback.h. Everything here runs on
// the UI thread.

#include "companion/import/coros_callback.h"
#include "companion/import/format.h"
#include "companion/import/jobs.h"
#include "companion/import/worker.h"
#include "companion/ui/ui_port.h"
#include "model/import_answer.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vtc {

// The controls' numbers, also their command numbers.
namespace import_control {
inline constexpr int source = 101;
inline constexpr int region = 102;
inline constexpr int email = 103;
inline constexpr int password = 104;
inline constexpr int code = 105;
inline constexpr int sign_in = 106;
inline constexpr int verify = 107;
inline constexpr int connect_coros = 108;
inline constexpr int disconnect = 109;
inline constexpr int end_date = 110;
inline constexpr int refresh = 111;
inline constexpr int previous_page = 112;
inline constexpr int next_page = 113;
inline constexpr int list = 114;
inline constexpr int segment = 115;
inline constexpr int import = 116;
inline constexpr int cancel = 117;
inline constexpr int resolve_hint = 118;
inline constexpr int provider_hint = 119;
inline constexpr int status = 120;
inline constexpr int email_label = 121;
inline constexpr int password_label = 122;
inline constexpr int code_label = 123;
inline constexpr int region_label = 124;
inline constexpr int end_date_label = 125;
inline constexpr int segment_label = 126;
} // namespace import_control

struct ImportWindowServices {
    std::unique_ptr<ImportWorker> worker;
    // Opens the authorize page in the user's browser; false when nothing was started.
    std::function<bool(const std::string& url)> open_browser;
    // Starts listening for the callback of a state; null when that cannot be done.
    std::function<std::unique_ptr<CallbackWait>(ui::Window& window, const std::string& state,
                                                CallbackWait::Receive receive)>
        listen;
    // Writes the answer line for the imported file (model/import_answer.h).
    std::function<AnswerWrite(const std::string& path)> write_answer;
    std::function<ImportDay()> today;
};

class ActivityImportWindow final : public ui::WindowHandler {
public:
    ActivityImportWindow(ui::UiSystem& system, ui::Window& window, std::string language,
                         ImportWindowServices services);
    // Stops the worker first.
    ~ActivityImportWindow() override;
    ActivityImportWindow(const ActivityImportWindow&) = delete;
    ActivityImportWindow& operator=(const ActivityImportWindow&) = delete;

    // Title, controls, their states, the size fitted to the work area, the worker, the first
    // job (the status of both providers), then the window is shown. Throws when any of it fails.
    void open();
    // After a failed start or loop: ends the wait, stops the worker, destroys the window.
    void abandon() noexcept;
    // The mode's exit code once the window has closed: 0, or 2 after a failed answer.
    int exit_code() const { return window_exit_code_; }
    bool destroyed() const { return destroyed_; }

    // ui::WindowHandler
    void on_size(ui::Size client) override;
    void on_paint(ui::Painter&) override {}
    void on_close() override;
    void on_command(int command) override;
    void on_timer(int timer) override;
    void on_scroll(ui::ScrollRequest, int) override {}
    void on_dpi_changed(int dpi) override;
    void on_settings_changed() override;
    void on_resize_end() override {}
    bool on_key(ui::Key key, bool shift) override;
    void on_posted(std::unique_ptr<ui::Posted> message) override;
    void on_selection_changed(int command) override;
    void on_readable(int watch) override;
    void on_destroyed() override;

    // The window's rules for its controls and their places, and the COROS hand-off's receiver;
    // public for tests.
    void update_controls();
    void layout();
    // A record from the COROS hand-off; true when accepted.
    bool receive_callback(std::uint32_t tag, std::span<const std::uint8_t> payload);

    // For tests and the smoke test.
    ui::ControlId control(int id) const;
    bool busy() const { return busy_; }
    bool closing() const { return closing_; }
    bool awaiting_browser() const { return awaiting_browser_; }
    const std::string& pending_state() const { return pending_state_; }
    int page() const { return page_; }
    ImportDay listed_end_day() const { return listed_end_day_; }
    const std::vector<activity::ActivitySummary>& activities() const { return activities_; }

private:
    std::string_view text(std::string_view key) const;
    int scaled(int n) const;
    void create_controls();
    void apply_font();
    void fit_to_work_area();
    bool coros_selected() const;
    std::optional<int> selected_activity() const;
    void set_status(std::string_view status_text);
    void guarded(const std::function<void()>& handler);

    void command(int id);
    void change_source();
    void change_region();
    std::string read_entry(int id);
    void empty_entry(int id);
    void fill_activity_list();
    void fill_part_choices();
    void request_close();
    void submit_job(std::unique_ptr<ImportJob> job);
    void stop_worker() noexcept;
    void apply_result();
    void start_browser_wait(const std::string& state, const std::string& authorization_url);
    void end_browser_wait();
    bool focus_next(bool backward);

    int label_width(int id) const;
    int label_height(int id, int width) const;
    void place(int id, ui::Rect rect);

    ui::UiSystem& system_;
    ui::Window& window_;
    std::string language_;
    ImportWindowServices services_;
    std::map<int, ui::ControlId> controls_;
    std::vector<int> creation_order_;
    ui::Font font_;
    int dpi_ = 96;
    std::unique_ptr<CallbackWait> callback_wait_;
    bool busy_ = false;
    bool closing_ = false;
    bool awaiting_browser_ = false;
    bool coros_connected_ = false;
    bool garmin_connected_ = false;
    bool mfa_pending_ = false;
    int page_ = 0;
    int window_exit_code_ = 0;
    ImportDay listed_end_day_ = 0;
    std::string pending_state_;
    std::string coros_startup_text_;
    std::string garmin_startup_text_;
    std::string last_error_key_;
    std::vector<activity::ActivitySummary> activities_;
    bool destroyed_ = false;
};

} // namespace vtc
