/*
 * Runs the main window's updates panel: it creates the controls, asks a controller for quiet and
 * manual update checks and for installs, and turns the controller's events into status text,
 * progress and a yes/no prompt. Controller events arrive on worker threads through
 * WindowUpdateMessageSink, which posts them to the window's queue. On the UI thread, on_posted
 * hands them to handle_update_event, which drops stale generations and routes each one to
 * progress, check-final or install-final handling. The flags updating_, busy_, installing_ and
 * cancel_requested_ decide which action may start and which buttons are enabled. attach must
 * succeed before create, and on_destroyed detaches the sink before it stops the controller and
 * closes the queue.
 */
#include "companion/manager/window.h"

#include "companion/manager/layout.h"
#include "platform/encoding/utf8.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>

namespace vtc {

namespace {

// The quiet check repeats daily through the timer set in create(); quiet_check skips a tick while
// a check or install is running.
constexpr auto kQuietCheckPeriod = std::chrono::hours(24);
constexpr auto kMarqueePeriod = std::chrono::milliseconds(30);
constexpr std::string_view kProductName = "Velotrace";

bool is_update_available(const WindowsUpdateEvent& event) {
    return event.status == WindowsUpdateCheckStatus::UpdateAvailable;
}

// Uses fixed notation with one decimal, so 12.345678 becomes "12.3"; if to_chars fails, "0.0" is
// shown.
std::string one_decimal(double value) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string("0.0");
}

} // namespace

// Carries controller events from worker threads to the window's queue. The window detaches it
// before it stops the controller, so nothing is posted after the queue is drained.
class WindowUpdateMessageSink final : public WindowsUpdateEventSink {
public:
    explicit WindowUpdateMessageSink(std::shared_ptr<ui::MessageQueue> window)
        : window_(std::move(window)) {}

    // Runs on a controller thread. The lock keeps detach() from dropping the queue between the
    // check and the post. After detach, or when allocation fails, the event is dropped and false
    // is returned; the nothrow new keeps an allocation failure from throwing out of this call.
    bool publish(WindowsUpdateEvent event) override {
        std::lock_guard lock(mutex_);
        if (!window_) {
            return false;
        }
        auto* message = new (std::nothrow) UpdateEventMessage(std::move(event));
        if (message == nullptr) {
            return false;
        }
        return window_->post(std::unique_ptr<ui::Posted>(message));
    }

    void detach() {
        std::lock_guard lock(mutex_);
        window_.reset();
    }

private:
    std::mutex mutex_;
    std::shared_ptr<ui::MessageQueue> window_;
};

// Returns empty for empty input, for input longer than an int can count, or for invalid UTF-8;
// callers read empty as no usable text.
std::string checked_utf8(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        !platform::is_valid_utf8(bytes)) {
        return {};
    }
    return std::string(bytes);
}

// For an available update with a valid version, the text is joined from string pieces around the
// version and the build; an invalid version gives the plain wording instead. TransportFailed falls
// through to check_failed, and any exception while building the text yields status_unavailable.
std::string update_status_text(const ManagerStrings& strings, const WindowsUpdateEvent& event) {
    try {
        switch (event.status) {
        case WindowsUpdateCheckStatus::UpToDate:
            return std::string(strings[ManagerText::up_to_date]);
        case WindowsUpdateCheckStatus::UpdateAvailable: {
            const std::string version = checked_utf8(event.release.version);
            if (version.empty()) {
                return std::string(strings[ManagerText::update_available_plain]);
            }
            std::string text(strings[ManagerText::update_available_before_version]);
            text += version;
            text += strings[ManagerText::before_build];
            text += std::to_string(event.release.build);
            text += strings[ManagerText::after_build];
            text += strings[ManagerText::update_available_end];
            return text;
        }
        case WindowsUpdateCheckStatus::NotPublished:
            return std::string(strings[ManagerText::not_published]);
        case WindowsUpdateCheckStatus::ManifestOlder:
            return std::string(strings[ManagerText::manifest_older]);
        case WindowsUpdateCheckStatus::InvalidManifest:
            return std::string(strings[ManagerText::invalid_manifest]);
        case WindowsUpdateCheckStatus::TransportFailed:
            break;
        }
        return std::string(strings[ManagerText::check_failed]);
    } catch (...) {
        return std::string(strings[ManagerText::status_unavailable]);
    }
}

// Example: percent() 42, done 12,345,678 and total 29,400,000 bytes give "42%  ·  12.3 / 29.4 MB",
// counting a megabyte as 1,000,000 bytes.
std::string download_progress_line(const WindowsUpdateProgress& progress) {
    std::string line = std::to_string(progress.percent());
    line += "%  \xC2\xB7  "; // two spaces each side of U+00B7
    line += one_decimal(static_cast<double>(progress.done) / 1'000'000.0);
    line += " / ";
    line += one_decimal(static_cast<double>(progress.total) / 1'000'000.0);
    line += " MB";
    return line;
}

// Asks only about an available update whose release notes are non-empty, valid UTF-8; any other
// case, or an exception, answers no without asking. The message is made of the status text, the
// notes and the install question.
bool confirm_update_install(ui::Window& window, const ManagerStrings& strings,
                            const WindowsUpdateEvent& event) {
    try {
        if (!is_update_available(event) || event.release.release_notes.empty()) {
            return false;
        }
        const std::string notes = checked_utf8(event.release.release_notes);
        if (notes.empty()) {
            return false;
        }
        std::string message = update_status_text(strings, event);
        message += "\n\n";
        message += notes;
        message += "\n\n";
        message += strings[ManagerText::install_question];
        return window.ask_yes_no(strings[ManagerText::whats_new], message,
                                 strings[ManagerText::yes], strings[ManagerText::no], true);
    } catch (...) {
        return false;
    }
}

// Only references to the UI system and the window are kept, so both must outlive this object.
ManagerWindow::ManagerWindow(ui::UiSystem& system, ui::Window& window, UiLanguage language,
                             ManagerServices services)
    : system_(system), window_(window), services_(std::move(services)), language_(language),
      strings_(manager_window_strings(language)) {}

// Returns nullptr when the window has no queue, no controller factory is given, the factory yields
// nothing, or anything throws. The handler is set last, so the window is handed only a fully built
// object. Seeding last_prompted_build_ with the attempted build keeps a quiet check from prompting
// again for that build.
std::unique_ptr<ManagerWindow> ManagerWindow::attach(ui::UiSystem& system, ui::Window& window,
                                                     const ManagerWindowCreateParams& params,
                                                     ManagerServices services) {
    try {
        std::unique_ptr<ManagerWindow> state(
            new ManagerWindow(system, window, params.language, std::move(services)));
        auto queue = window.queue();
        if (!queue || !state->services_.make_controller) {
            return nullptr;
        }
        state->sink_ = std::make_shared<WindowUpdateMessageSink>(std::move(queue));
        state->controller_ =
            state->services_.make_controller(manager_language_tag(params.language), state->sink_);
        if (!state->controller_) {
            return nullptr;
        }
        state->last_prompted_build_ = params.attempted_build;
        window.set_handler(state.get());
        return state;
    } catch (...) {
        return nullptr;
    }
}

// Detaching first means a controller thread that is still finishing cannot post once this object
// is gone; detach() on a sink already detached by on_destroyed only resets an empty pointer.
ManagerWindow::~ManagerWindow() {
    if (sink_) {
        sink_->detach();
    }
    // The controller stops as it goes; then the sink is let go.
    controller_.reset();
    sink_.reset();
}

// The controls are made first and the fonts are then set on them. Next the quiet-check timer
// starts and a first quiet check runs; only after that is the focus chosen and the page laid out.
void ManagerWindow::create() {
    dpi_ = window_.dpi();
    window_.set_title(strings_[ManagerText::title]);

    auto label = [&](std::string text, ui::ColourRole colour, ui::ColourRole background) {
        ui::ControlSpec spec;
        spec.kind = ui::ControlKind::label;
        spec.text = std::move(text);
        spec.wrap = ui::text_wrap_policy(language_);
        spec.text_colour = colour;
        spec.background = background;
        return window_.add_control(spec);
    };
    auto button = [&](std::string_view text, int command, bool visible) {
        ui::ControlSpec spec;
        spec.kind = ui::ControlKind::button;
        spec.text = std::string(text);
        spec.command = command;
        spec.visible = visible;
        return window_.add_control(spec);
    };
    using ui::ColourRole;
    controls_.product_label =
        label(std::string(kProductName), ColourRole::window_text, ColourRole::window);
    controls_.build_label =
        label(std::string(strings_[ManagerText::build_prefix]) + std::to_string(kInstalledBuild),
              ColourRole::gray_text, ColourRole::window);
    controls_.restart_hint = label(std::string(strings_[ManagerText::restart_hint]),
                                   ColourRole::gray_text, ColourRole::window);
    controls_.updates_heading = label(std::string(strings_[ManagerText::updates_heading]),
                                      ColourRole::window_text, ColourRole::button_face);
    controls_.status_label = label(std::string(strings_[ManagerText::quiet_checks]),
                                   ColourRole::window_text, ColourRole::button_face);
    ui::ControlSpec bar;
    bar.kind = ui::ControlKind::progress_bar;
    bar.text = std::string(strings_[ManagerText::downloading]);
    bar.visible = false;
    controls_.progress_bar = window_.add_control(bar);
    window_.set_progress(controls_.progress_bar, 0);
    controls_.cancel_button = button(strings_[ManagerText::cancel], kCancelCommand, false);
    controls_.check_button = button(strings_[ManagerText::check_updates], kCheckCommand, true);
    controls_.close_button = button(strings_[ManagerText::close], kCloseCommand, true);

    apply_fonts(dpi_);
    window_.set_timer(kQuietCheckTimer, kQuietCheckPeriod);
    quiet_check();
    // After the quiet check has disabled "Check updates": the focus waits for it.
    window_.focus(default_focus());
    layout(window_.client_size());
}

// The first enabled action of the updates panel; none while there is none (a check runs), so
// that Enter never reaches "Close" unasked and end the program. The final event of the run gives
// the focus to the action again (restore_focus).
ui::ControlId ManagerWindow::default_focus() const {
    for (ui::ControlId control : {controls_.check_button, controls_.cancel_button}) {
        if (control != ui::kNoControl && window_.is_visible(control) &&
            window_.is_enabled(control)) {
            return control;
        }
    }
    return ui::kNoControl;
}

// Keeps a usable focus where the user put it; otherwise moves the focus to default_focus(), which
// may be none.
void ManagerWindow::restore_focus() {
    const ui::ControlId focused = window_.focused();
    if (focused == ui::kNoControl || !window_.is_visible(focused) || !window_.is_enabled(focused)) {
        window_.focus(default_focus());
    }
}

// Does nothing before create() has made the label; otherwise the new text is announced to
// assistive tools.
void ManagerWindow::set_status_text(std::string_view text) {
    if (controls_.status_label == ui::kNoControl) {
        return;
    }
    window_.set_text(controls_.status_label, text);
    window_.announce(controls_.status_label);
    // A longer text needs a taller line now, not at the next resize.
    layout(window_.client_size());
}

// "Check updates" stays disabled while either busy_ or updating_ is set.
void ManagerWindow::set_busy(bool busy) {
    busy_ = busy;
    window_.set_enabled(controls_.check_button, !busy_ && !updating_);
}

// Silent: a refused check shows nothing, and because manual_check_ is cleared, the final event
// shows text only when an update is found.
void ManagerWindow::quiet_check() {
    if (updating_ || busy_) {
        return;
    }
    if (controller_->check()) {
        manual_check_ = false;
        updating_ = true;
        window_.set_enabled(controls_.check_button, false);
    }
}

// A refused manual check reports that checking is unavailable only when the controller is not busy
// itself; otherwise nothing is shown.
void ManagerWindow::check_for_updates(bool manual) {
    if (updating_ || busy_) {
        return;
    }
    if (controller_->check()) {
        manual_check_ = manual;
        updating_ = true;
        window_.set_enabled(controls_.check_button, false);
        if (manual) {
            set_status_text(strings_[ManagerText::checking]);
        }
        return;
    }
    if (!controller_->is_busy() && manual) {
        set_status_text(strings_[ManagerText::check_unavailable]);
    }
}

// While is_resolve_running reports true, nothing starts and the quit_resolve text is shown. An
// accepted install switches the panel to install mode: the progress bar and Cancel are shown,
// Check is hidden and busy_ is set. Every branch refits the window, because the status text may
// change height.
void ManagerWindow::start_update_install(const WindowsUpdateRelease& release) {
    if (updating_ || busy_) {
        return;
    }
    if (services_.is_resolve_running()) {
        set_status_text(strings_[ManagerText::quit_resolve]);
    } else if (controller_->install(release)) {
        known_release_ = release;
        updating_ = true;
        installing_ = true;
        cancel_requested_ = false;
        set_busy(true);
        window_.set_enabled(controls_.cancel_button, true);
        window_.set_visible(controls_.progress_bar, true);
        window_.set_visible(controls_.cancel_button, true);
        window_.set_visible(controls_.check_button, false);
        window_.set_marquee(controls_.progress_bar, false, kMarqueePeriod);
        window_.set_progress(controls_.progress_bar, 0);
        window_.set_text(controls_.progress_bar, strings_[ManagerText::checking]);
        set_status_text(strings_[ManagerText::checking]);
        // "Check updates" or "Retry update" may have held the focus: hidden now, it leaves
        // none, and Enter would do nothing.
        restore_focus();
    } else {
        set_status_text(strings_[ManagerText::install_failed]);
    }
    fit_window_to_content();
}

void ManagerWindow::on_size(ui::Size client) {
    if (!destroyed_) {
        layout(client);
    }
}

void ManagerWindow::on_close() {
    if (!destroyed_) {
        window_.destroy();
    }
}

// Check doubles as Retry: with a known release it installs that release, otherwise it starts a
// manual check. A copy is passed so that the argument does not refer into known_release_, which
// start_update_install reassigns.
void ManagerWindow::on_command(int command) {
    if (destroyed_) {
        return;
    }
    switch (command) {
    case kCheckCommand:
        if (known_release_) {
            const WindowsUpdateRelease release = *known_release_;
            start_update_install(release);
        } else {
            check_for_updates(true);
        }
        break;
    // Acts only during an install. Cancel is disabled at once so the request is sent once, and
    // cancel_requested_ makes later progress events ignored and the final report read as
    // cancelled.
    case kCancelCommand:
        if (installing_) {
            cancel_requested_ = true;
            controller_->cancel();
            window_.set_enabled(controls_.cancel_button, false);
            set_status_text(strings_[ManagerText::cancelling]);
        }
        break;
    case kCloseCommand:
        window_.destroy();
        break;
    default:
        break;
    }
}

void ManagerWindow::on_timer(int timer) {
    if (!destroyed_ && timer == kQuietCheckTimer) {
        quiet_check();
    }
}

void ManagerWindow::on_dpi_changed(int dpi) {
    if (destroyed_) {
        return;
    }
    apply_fonts(dpi);
    // No toolkit suggests a new frame here, so the layout runs for the new scale itself.
    layout(window_.client_size());
    fit_window_to_content();
}

// A settings change can change the system message font, so the fonts are rebuilt at the window's
// current DPI.
void ManagerWindow::on_settings_changed() {
    if (destroyed_) {
        return;
    }
    apply_fonts(window_.dpi());
    layout(window_.client_size());
    fit_window_to_content();
    window_.invalidate();
}

// After the user drags the window, it is fitted again, so its height returns to the content height
// within the work area.
void ManagerWindow::on_resize_end() {
    if (!destroyed_) {
        fit_window_to_content();
    }
}

// Returns true when the key was handled. Escape posts a close rather than destroying the window at
// once. Enter runs the command of the focused button and is left unhandled on any other control.
bool ManagerWindow::on_key(ui::Key key, bool shift) {
    if (destroyed_) {
        return false;
    }
    switch (key) {
    case ui::Key::tab:
        return focus_next_control(shift);
    case ui::Key::escape:
        window_.post_close();
        return true;
    case ui::Key::enter: {
        const ui::ControlId focused = window_.focused();
        if (focused == ui::kNoControl || !window_.is_visible(focused) ||
            !window_.is_enabled(focused)) {
            return false;
        }
        int command = 0;
        if (focused == controls_.check_button) {
            command = kCheckCommand;
        } else if (focused == controls_.cancel_button) {
            command = kCancelCommand;
        } else if (focused == controls_.close_button) {
            command = kCloseCommand;
        } else {
            return false;
        }
        on_command(command);
        return true;
    }
    }
    return false;
}

void ManagerWindow::on_posted(std::unique_ptr<ui::Posted> message) {
    if (destroyed_ || !message) {
        return;
    }
    // Ownership moves from the generic pointer to a typed one; release() comes first so the object
    // is freed only once. Any other kind of message is freed on return.
    if (auto* event = dynamic_cast<UpdateEventMessage*>(message.get())) {
        message.release();
        handle_update_event(std::unique_ptr<UpdateEventMessage>(event));
    }
}

void ManagerWindow::handle_update_event(std::unique_ptr<UpdateEventMessage> message) {
    const WindowsUpdateEvent& event = message->event;
    // Events from an older generation, or events that arrive after the controller stopped, are
    // dropped.
    if (controller_->is_stopped() || event.generation != controller_->generation()) {
        return;
    }
    if (event.is_progress) {
        handle_progress(std::move(message));
    } else if (event.install_attempt) {
        handle_install_final(std::move(message));
    } else {
        handle_check_final(std::move(message));
    }
}

// The panel returns to its idle state first. Only a prepared, uncancelled install whose helper
// starts ends the window here. Otherwise the release is kept for Retry while it is still
// available. The status then shows, in this order of priority, the cancellation, the quit_resolve
// text, a failed install, or the plain check result.
void ManagerWindow::handle_install_final(std::unique_ptr<UpdateEventMessage> message) {
    const WindowsUpdateEvent& event = message->event;
    updating_ = false;
    window_.set_enabled(controls_.check_button, !busy_);
    installing_ = false;
    window_.set_marquee(controls_.progress_bar, false, kMarqueePeriod);
    window_.set_visible(controls_.progress_bar, false);
    window_.set_visible(controls_.cancel_button, false);
    window_.set_visible(controls_.check_button, true);
    set_busy(false);

    if (!event.cancelled && !cancel_requested_ && event.prepared &&
        services_.launch_update_helper(event.prepared)) {
        // Releases the staged installation and its descriptors before the helper installs.
        message.reset();
        window_.destroy();
        return;
    }

    if (is_update_available(event)) {
        known_release_ = event.release;
    } else {
        known_release_.reset();
    }
    if (event.cancelled || cancel_requested_) {
        set_status_text(strings_[ManagerText::cancelled]);
    } else if (services_.is_resolve_running()) {
        set_status_text(strings_[ManagerText::quit_resolve]);
    } else if (is_update_available(event)) {
        set_status_text(strings_[ManagerText::install_failed]);
    } else {
        set_status_text(update_status_text(strings_, event));
    }
    window_.set_text(controls_.check_button, known_release_ ? strings_[ManagerText::retry_update]
                                                            : strings_[ManagerText::check_updates]);
    fit_window_to_content();
    message.reset();
    restore_focus();
}

// The status text is shown after a manual check or when an update is found. The prompt appears
// only while not busy and only with release notes, and either on a manual check or for a build
// other than the last one prompted. Example: with last_prompted_build_ 120, a quiet check that
// finds 120 stays silent, while one that finds 121 prompts and records 121.
void ManagerWindow::handle_check_final(std::unique_ptr<UpdateEventMessage> message) {
    const WindowsUpdateEvent& event = message->event;
    updating_ = false;
    window_.set_enabled(controls_.check_button, !busy_);
    if (manual_check_ || is_update_available(event)) {
        set_status_text(update_status_text(strings_, event));
    }
    if (!busy_ && is_update_available(event) && !event.release.release_notes.empty() &&
        (manual_check_ || event.release.build != last_prompted_build_)) {
        manual_check_ = false;
        last_prompted_build_ = event.release.build;
        // The question runs a nested loop: timers, events and even the window's end may come
        // meanwhile.
        if (confirm_update_install(window_, strings_, event)) {
            if (destroyed_) {
                return;
            }
            start_update_install(event.release);
        }
        // This check runs on both paths, because the question's nested loop alone can end the
        // window.
        if (destroyed_) {
            return;
        }
    } else {
        manual_check_ = false;
    }
    restore_focus();
}

// Ignored once Cancel was pressed, so the cancelling text stays. The download phase shows the
// version and build, the downloading text and the progress line, with a determinate bar; the
// checking and verifying phases show a marquee.
void ManagerWindow::handle_progress(std::unique_ptr<UpdateEventMessage> message) {
    if (cancel_requested_) {
        return;
    }
    const WindowsUpdateEvent& event = message->event;
    if (is_update_available(event)) {
        known_release_ = event.release;
    }
    if (event.progress.phase == WindowsUpdateProgress::Downloading) {
        window_.set_marquee(controls_.progress_bar, false, kMarqueePeriod);
        std::string text;
        if (known_release_) {
            text += checked_utf8(known_release_->version);
            text += strings_[ManagerText::before_build];
            text += std::to_string(known_release_->build);
            text += strings_[ManagerText::after_build];
            text += '\n';
        }
        text += strings_[ManagerText::downloading];
        text += '\n';
        text += download_progress_line(event.progress);
        // Silent: a screen reader is not told of every percent.
        window_.set_text(controls_.status_label, text);
        // set_status_text is bypassed here to stay silent, so the relayout it would do runs here
        // instead, making room for the text's three lines.
        layout(window_.client_size());
        window_.set_progress(controls_.progress_bar, event.progress.percent());
    } else {
        const std::string_view text = event.progress.phase == WindowsUpdateProgress::Checking
                                          ? strings_[ManagerText::checking]
                                          : strings_[ManagerText::verifying];
        set_status_text(text);
        window_.set_text(controls_.progress_bar, text);
        window_.set_marquee(controls_.progress_bar, true, kMarqueePeriod);
    }
    fit_window_to_content();
}

// Runs once. The timer stops, and the sink is detached before the controller stops so that no
// event is posted afterwards. The queue is then closed and the UI loop is told to quit with 0.
void ManagerWindow::on_destroyed() {
    if (destroyed_) {
        return;
    }
    destroyed_ = true;
    window_.kill_timer(kQuietCheckTimer);
    sink_->detach();
    controller_->stop();
    // Frees every event still queued.
    if (auto queue = window_.queue()) {
        queue->close();
    }
    system_.quit(0);
}

} // namespace vtc
