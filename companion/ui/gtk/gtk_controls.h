#pragma once

// The GTK backend's controls, one small class per kind of control behind the port: a label
// (a drawing area laid out with Pango exactly as it is measured), a button, a progress bar, a
// combo box, a text entry, a date choice (a button that opens a calendar) and a list view.
// Each owns what it made besides its widget, answers only what its kind knows and leaves the
// rest to the defaults here. Changes the program makes to a selection are never reported back.

#include "companion/ui/ui_port.h"

#include <gtk/gtk.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtc::ui::gtk {

// What a control reports to its window, with the control's command number.
class ControlEvents {
public:
    virtual ~ControlEvents() = default;
    virtual void control_clicked(int command) = 0;
    // The user chose another entry, row or day.
    virtual void control_selection_changed(int command) = 0;
};

class GtkControl {
public:
    virtual ~GtkControl();
    GtkControl(const GtkControl&) = delete;
    GtkControl& operator=(const GtkControl&) = delete;

    GtkWidget* widget() const { return widget_; }
    const ControlSpec& spec() const { return spec_; }
    // Whether the keyboard focus is on this control or inside it.
    bool holds_focus(GtkWidget* focus) const;
    void focus();

    virtual void set_text(std::string_view text);
    virtual std::string text() const { return text_; }
    void set_font(const Font& font);
    void move(Rect rect) { rect_ = rect; }
    Rect rect() const { return rect_; }
    // Screen readers learn the control's text again.
    void announce();

    virtual void set_progress(int /*percent*/) {}
    virtual void set_marquee(bool /*on*/, std::chrono::milliseconds /*period*/) {}
    virtual void set_items(const std::vector<std::string>& /*items*/) {}
    virtual void set_rows(const std::vector<std::vector<std::string>>& /*rows*/) {}
    virtual void set_selection(int /*index*/) {}
    virtual int selection() const { return -1; }
    virtual void set_column_widths(const std::vector<int>& /*widths*/) {}
    virtual void set_date_range(DayNumber /*first*/, DayNumber /*last*/) {}
    virtual void set_date(DayNumber /*day*/) {}
    virtual std::optional<DayNumber> date() const { return std::nullopt; }
    // The window is being destroyed: timers of the control stop, nothing is reported any more.
    virtual void stop();

protected:
    // `styled`: the control's font reaches its widget through a style sheet of its own.
    GtkControl(const ControlSpec& spec, GtkWidget* widget, ControlEvents& events, bool styled);
    // The style rule for the font's declarations (`declarations` ends in ';').
    virtual std::string style_rule(const std::string& declarations) const;
    virtual GtkWidget* focus_widget() const { return widget_; }
    void report_selection();
    void report_click();
    bool quiet() const;

    const Font& font() const { return font_; }
    // Program changes to a selection run inside one of these and are not reported.
    class Quiet {
    public:
        explicit Quiet(GtkControl& control) : control_(control) { ++control_.quiet_; }
        ~Quiet() { --control_.quiet_; }
        Quiet(const Quiet&) = delete;
        Quiet& operator=(const Quiet&) = delete;

    private:
        GtkControl& control_;
    };

    std::string text_;

private:
    ControlSpec spec_;
    GtkWidget* widget_;
    ControlEvents* events_;
    GtkCssProvider* css_ = nullptr;
    Font font_;
    Rect rect_;
    int quiet_ = 0;
    bool stopped_ = false;
};

// The control of a spec's kind; its widget is not yet placed.
std::unique_ptr<GtkControl> make_control(const ControlSpec& spec, ControlEvents& events);

} // namespace vtc::ui::gtk
