#pragma once

// The companion's main window: the product and build, the updates panel (status line, progress
// bar, "Check updates" or "Retry update", "Cancel"), "Close" and the restart hint. It checks
// quietly at start and every 24 hours, offers a newer build with its release notes, lets the
// update controller download and stage it on consent, then starts the update helper and closes.
//
// ManagerWindow is the window's logic over the UI port (companion/ui/ui_port.h): it decides
// texts, which controls are shown and enabled, geometry, scrolling and focus, and carries them
// out through the port. Everything runs on the UI thread; controller events arrive as posted
// messages, which the window owns and frees on every path.

#include "companion/texts/manager_texts.h"
#include "companion/ui/ui_port.h"
#include "companion/update/events.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vtc {

// The build of this program, which update checks compare against.
inline constexpr std::int32_t kInstalledBuild = 202611281;

struct ManagerWindowCreateParams {
    UiLanguage language = kUiEnglish;
    std::int32_t attempted_build = 0; // from "--vtc-update-attempted"; 0 for none
};

// What the window uses besides its UI. Every member must be set.
struct ManagerServices {
    // The update controller, reporting through `sink`; null when it cannot be made.
    std::function<std::unique_ptr<UpdateController>(std::string_view language_tag,
                                                    std::shared_ptr<WindowsUpdateEventSink> sink)>
        make_controller;
    // Whether DaVinci Resolve runs (true when that cannot be told).
    std::function<bool()> is_resolve_running;
    // Starts the update helper for a staged installation; true when it runs.
    std::function<bool(const std::shared_ptr<WindowsPreparedUpdate>& prepared)>
        launch_update_helper;
};

// A controller event on its way to the window.
struct UpdateEventMessage final : ui::Posted {
    explicit UpdateEventMessage(WindowsUpdateEvent e) : event(std::move(e)) {}
    WindowsUpdateEvent event;
};

// Command numbers of the buttons, and the window's timer.
inline constexpr int kCheckCommand = 1005;
inline constexpr int kCancelCommand = 1011;
inline constexpr int kCloseCommand = 2;
inline constexpr int kQuietCheckTimer = 1;

// The texts the window composes from a controller event. Never throw.
std::string update_status_text(const ManagerStrings& strings, const WindowsUpdateEvent& event);
// "41%  ·  12.3 / 30.0 MB" for a download progress.
std::string download_progress_line(const WindowsUpdateProgress& progress);
// The bytes when they are strict UTF-8 of at most 2147483647 bytes; empty otherwise.
std::string checked_utf8(std::string_view bytes);
// Asks whether to install the offered release, with its notes; false without notes, with notes
// that are not UTF-8, on No and on any failure.
bool confirm_update_install(ui::Window& window, const ManagerStrings& strings,
                            const WindowsUpdateEvent& event);

class WindowUpdateMessageSink;

class ManagerWindow final : public ui::WindowHandler {
public:
    // The state of a new window: builds the sink and the controller. Null when either cannot
    // be made (the window is then not created).
    static std::unique_ptr<ManagerWindow> attach(ui::UiSystem& system, ui::Window& window,
                                                 const ManagerWindowCreateParams& params,
                                                 ManagerServices services);
    ~ManagerWindow() override;
    ManagerWindow(const ManagerWindow&) = delete;
    ManagerWindow& operator=(const ManagerWindow&) = delete;

    // Title, controls, fonts, focus, the 24-hour timer, the first quiet check and the layout.
    void create();
    // Whether on_destroyed ran; the window reports nothing afterwards.
    bool destroyed() const { return destroyed_; }

    // ui::WindowHandler
    void on_size(ui::Size client) override;
    void on_paint(ui::Painter& painter) override;
    void on_close() override;
    void on_command(int command) override;
    void on_timer(int timer) override;
    void on_scroll(ui::ScrollRequest request, int track_position) override;
    void on_dpi_changed(int dpi) override;
    void on_settings_changed() override;
    void on_resize_end() override;
    bool on_key(ui::Key key, bool shift) override;
    void on_posted(std::unique_ptr<ui::Posted> message) override;
    void on_destroyed() override;

    // The geometry of one client width (pixels at the window's DPI).
    struct LayoutMetrics {
        int margin = 0;
        int gap = 0;
        int inset = 0;
        int button_height = 0;
        int button_width = 0;
        int wide_button_width = 0;
        bool stacked = false;
        int build_height = 0;
        int header_height = 0;
        int status_height = 0;
        int panel_height = 0;
        int hint_height = 0;
        int content_height = 0;
    };
    LayoutMetrics layout_metrics(int client_width) const;
    // The Tab cycle: Check, Cancel, Close; true when the focus moved.
    bool focus_next_control(bool backward);

    // For tests and the smoke test.
    struct Controls {
        ui::ControlId product_label = ui::kNoControl;
        ui::ControlId build_label = ui::kNoControl;
        ui::ControlId restart_hint = ui::kNoControl;
        ui::ControlId updates_heading = ui::kNoControl;
        ui::ControlId status_label = ui::kNoControl;
        ui::ControlId progress_bar = ui::kNoControl;
        ui::ControlId cancel_button = ui::kNoControl;
        ui::ControlId check_button = ui::kNoControl;
        ui::ControlId close_button = ui::kNoControl;
    };
    const Controls& controls() const { return controls_; }
    int scroll_offset() const { return scroll_offset_; }
    ui::Rect updates_panel() const { return updates_panel_; }
    const std::optional<WindowsUpdateRelease>& known_release() const { return known_release_; }

private:
    ManagerWindow(ui::UiSystem& system, ui::Window& window, UiLanguage language,
                  ManagerServices services);

    int scaled(int n) const;
    void quiet_check();
    void check_for_updates(bool manual);
    void start_update_install(const WindowsUpdateRelease& release);
    void set_status_text(std::string_view text);
    void set_busy(bool busy);
    void restore_focus();
    ui::ControlId default_focus() const;
    void handle_update_event(std::unique_ptr<UpdateEventMessage> message);
    void handle_install_final(std::unique_ptr<UpdateEventMessage> message);
    void handle_check_final(std::unique_ptr<UpdateEventMessage> message);
    void handle_progress(std::unique_ptr<UpdateEventMessage> message);

    void apply_fonts(int dpi);
    ui::Font font_of(ui::ControlId control) const;
    int text_width(ui::ControlId control) const;
    int text_height(ui::ControlId control, int width, int minimum) const;
    void layout(ui::Size client);
    void fit_window_to_content();
    void update_min_size();

    ui::UiSystem& system_;
    ui::Window& window_;
    ManagerServices services_;
    std::shared_ptr<WindowUpdateMessageSink> sink_;
    std::unique_ptr<UpdateController> controller_;
    bool manual_check_ = false;
    std::int32_t last_prompted_build_ = 0;
    UiLanguage language_;
    ManagerStrings strings_;
    int dpi_ = 96;
    bool busy_ = false;
    bool updating_ = false;
    bool installing_ = false;
    bool cancel_requested_ = false;
    std::optional<WindowsUpdateRelease> known_release_;
    int scroll_offset_ = 0;
    int scroll_maximum_ = 0;
    int scroll_page_ = 0;
    ui::Font title_font_;
    ui::Font heading_font_;
    ui::Font body_font_;
    ui::Rect updates_panel_;
    Controls controls_;
    bool destroyed_ = false;
};

} // namespace vtc
