/*
 * Builds the GTK widgets behind the UI port's controls. make_control picks a GtkControl subclass
 * by the spec's kind; each subclass creates its widget, connects GTK signals with itself as user
 * data, and overrides only the virtual setters its kind supports. User actions go from a signal
 * handler through report_click or report_selection to the window's ControlEvents, tagged with the
 * spec's command number. Quiet counts nested program changes and suppresses selection reports
 * while any is open; stop suppresses every report. Styled controls own a CSS provider that
 * set_font reloads.
 */
#include "companion/ui/gtk/gtk_controls.h"

#include "companion/ui/calendar.h"
#include "companion/ui/gtk/gtk_look.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace vtc::ui::gtk {

namespace {

// ---- label -----------------------------------------------------------------------------------

class LabelControl final : public GtkControl {
public:
    // Not styled: the label's font reaches Pango in on_draw, not through CSS. The LABEL role and
    // the accessible name make screen readers treat the drawing area as text.
    LabelControl(const ControlSpec& spec, ControlEvents& events)
        : GtkControl(spec, gtk_drawing_area_new(), events, false) {
        AtkObject* accessible = gtk_widget_get_accessible(widget());
        atk_object_set_role(accessible, ATK_ROLE_LABEL);
        atk_object_set_name(accessible, spec.text.c_str());
        g_signal_connect(widget(), "draw", G_CALLBACK(on_draw), this);
    }

    // The base stores text_; queueing a redraw makes on_draw lay out the new text.
    void set_text(std::string_view text) override {
        GtkControl::set_text(text);
        gtk_widget_queue_draw(widget());
    }

private:
    // Paints the background over the whole area, then lays out text_ in the label's font at the
    // allocated width, using the spec's wrap flag, and draws it from the top left. The layout is
    // created and freed on every draw. TRUE stops other handlers from drawing over it.
    static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer self) {
        const auto* label = static_cast<LabelControl*>(self);
        const GdkRGBA background = colour_of(widget, label->spec().background);
        gdk_cairo_set_source_rgba(cr, &background);
        cairo_paint(cr);
        PangoLayout* layout = gtk_widget_create_pango_layout(widget, nullptr);
        set_up_layout(layout, label->text_, label->font(), gtk_widget_get_allocated_width(widget),
                      label->spec().wrap);
        const GdkRGBA text = colour_of(widget, label->spec().text_colour);
        gdk_cairo_set_source_rgba(cr, &text);
        cairo_move_to(cr, 0, 0);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
        return TRUE;
    }
};

// ---- button ----------------------------------------------------------------------------------

GtkWidget* new_button(const std::string& text) {
    // With underlines off, an underscore in the text shows as itself rather than marking a
    // mnemonic key.
    GtkWidget* button = gtk_button_new_with_label(text.c_str());
    gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
    return button;
}

class ButtonControl final : public GtkControl {
public:
    ButtonControl(const ControlSpec& spec, ControlEvents& events)
        : GtkControl(spec, new_button(spec.text), events, true) {
        g_signal_connect(widget(), "clicked", G_CALLBACK(on_clicked), this);
    }

    void set_text(std::string_view text) override {
        GtkControl::set_text(text);
        gtk_button_set_label(GTK_BUTTON(widget()), text_.c_str());
    }

private:
    // The button's height comes from the layout; its label keeps 14 px each side, so a button
    // 30 px wider than its text shows the whole text.
    std::string style_rule(const std::string& declarations) const override {
        return "button { " + declarations + " min-height: 0; padding: 0 14px; }";
    }

    // Clicks go through report_click, which checks only stop, not Quiet.
    static void on_clicked(GtkButton*, gpointer self) {
        static_cast<ButtonControl*>(self)->report_click();
    }
};

// ---- progress bar ----------------------------------------------------------------------------

class ProgressControl final : public GtkControl {
public:
    ProgressControl(const ControlSpec& spec, ControlEvents& events)
        : GtkControl(spec, gtk_progress_bar_new(), events, false) {
        atk_object_set_name(gtk_widget_get_accessible(widget()), spec.text.c_str());
    }
    // Removes any running pulse timer when the control goes, so the timeout does not keep firing
    // after it.
    ~ProgressControl() override { ProgressControl::stop(); }

    // A progress bar's text is for screen readers.
    void set_text(std::string_view text) override {
        GtkControl::set_text(text);
        atk_object_set_name(gtk_widget_get_accessible(widget()), text_.c_str());
    }

    void set_progress(int percent) override {
        // While the marquee pulses, fractions are ignored. Otherwise the input is clamped: 150
        // gives 1.0 and -5 gives 0.0.
        if (marquee_ == 0) {
            gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(widget()),
                                          std::clamp(percent, 0, 100) / 100.0);
        }
    }

    void set_marquee(bool on, std::chrono::milliseconds period) override {
        // Any earlier timer is removed first, so at most one runs. A period below 1 ms is raised
        // to 1. The timer gets the widget, not the control, as its data.
        remove_marquee();
        if (on) {
            marquee_ = g_timeout_add(static_cast<guint>(std::max<long long>(1, period.count())),
                                     on_pulse, widget());
        }
    }

    void stop() override {
        remove_marquee();
        GtkControl::stop();
    }

private:
    void remove_marquee() {
        if (marquee_ != 0) {
            g_source_remove(marquee_);
            // Zeroing the id lets set_progress work again and makes a second removal a no-op.
            marquee_ = 0;
        }
    }

    static gboolean on_pulse(gpointer bar) {
        gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar));
        // CONTINUE keeps the timeout firing until remove_marquee removes it.
        return G_SOURCE_CONTINUE;
    }

    guint marquee_ = 0;
};

// ---- combo box -------------------------------------------------------------------------------

GtkWidget* new_combo_box(const std::vector<std::string>& items) {
    GtkWidget* combo = gtk_combo_box_text_new();
    // Items are appended in order, so entry i is items[i], as the indexes of set_selection and
    // selection assume.
    for (const std::string& item : items) {
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), item.c_str());
    }
    add_compact_class(combo);
    return combo;
}

class ComboControl final : public GtkControl {
public:
    ComboControl(const ControlSpec& spec, ControlEvents& events)
        : GtkControl(spec, new_combo_box(spec.items), events, true) {
        g_signal_connect(widget(), "changed", G_CALLBACK(on_changed), this);
    }

    void set_items(const std::vector<std::string>& items) override {
        // Quiet keeps the clearing and refilling from reporting selection changes. After the
        // refill, -1 leaves no entry chosen.
        const Quiet quiet(*this);
        gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(widget()));
        for (const std::string& item : items) {
            gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(widget()), item.c_str());
        }
        gtk_combo_box_set_active(GTK_COMBO_BOX(widget()), -1);
    }

    void set_selection(int index) override {
        const Quiet quiet(*this);
        gtk_combo_box_set_active(GTK_COMBO_BOX(widget()), index);
    }

    // -1 when no entry is active.
    int selection() const override { return gtk_combo_box_get_active(GTK_COMBO_BOX(widget())); }

private:
    static void on_changed(GtkComboBox*, gpointer self) {
        static_cast<ComboControl*>(self)->report_selection();
    }
};

// ---- text entry ------------------------------------------------------------------------------

GtkWidget* new_entry(const ControlSpec& spec) {
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(entry), spec.secret ? FALSE : TRUE);
    // A negative spec length becomes 0, which GTK treats as no limit.
    gtk_entry_set_max_length(GTK_ENTRY(entry), std::max(0, spec.max_length));
    if (spec.secret) {
        gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
    }
    add_compact_class(entry);
    return entry;
}

class EntryControl final : public GtkControl {
public:
    // No signals are connected: the entry reports nothing and is read on demand through text().
    EntryControl(const ControlSpec& spec, ControlEvents& events)
        : GtkControl(spec, new_entry(spec), events, true) {}

    // GTK overwrites the text it lets go of; no copy is kept here.
    void set_text(std::string_view text) override {
        // Copies into a std::string because a string_view need not end in a null. text_ is left
        // untouched, since text() reads the widget.
        const std::string value(text);
        gtk_entry_set_text(GTK_ENTRY(widget()), value.c_str());
    }

    std::string text() const override { return gtk_entry_get_text(GTK_ENTRY(widget())); }
};

// ---- date choice -----------------------------------------------------------------------------

std::chrono::year_month_day civil(DayNumber day) {
    // A DayNumber counts days from 1970-01-01, the sys_days epoch: 0 is 1970-01-01 and 19723 is
    // 2024-01-01.
    return std::chrono::year_month_day{std::chrono::sys_days{std::chrono::days{day}}};
}

// Inverse of civil: day_number_of(civil(d)) == d.
DayNumber day_number_of(std::chrono::year_month_day date) {
    return std::chrono::sys_days{date}.time_since_epoch().count();
}

// Year, month and day zero-padded with dashes, e.g. 0 gives "1970-01-01". 32 bytes hold any int
// year.
std::string day_label(DayNumber day) {
    const auto date = civil(day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

GtkWidget* new_date_button(const std::string& text) {
    GtkWidget* button = new_button(text);
    add_compact_class(button);
    return button;
}

// Flat buttons serve as the month arrows and as the 42 day cells.
GtkWidget* new_flat_button(const char* text) {
    GtkWidget* button = gtk_button_new_with_label(text);
    gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    return button;
}

// A button showing the day; it opens a calendar below it: a month's heading between the buttons
// to the month before and after, the week's days as column titles, and the month's days, each a
// button. Every word comes from the control's calendar words, none from GTK. Days outside the
// range cannot be picked, nor months wholly outside it shown; picking a day closes the calendar.
class DateControl final : public GtkControl {
public:
    // The popover hangs off the date button. Row 0 of the grid holds the weekday titles, fixed
    // here from spec.calendar with column 0 as the words' first weekday. Rows 1 to 6 hold the 42
    // day buttons, which are made once and only relabelled by show_page. All day buttons share
    // on_day_clicked, which finds its cell by pointer.
    DateControl(const ControlSpec& spec, ControlEvents& events)
        : GtkControl(spec, new_date_button(spec.text), events, true),
          popover_(gtk_popover_new(widget())), heading_(gtk_label_new("")),
          previous_(new_flat_button("\u2039")), next_(new_flat_button("\u203A")) {
        GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
        gtk_container_set_border_width(GTK_CONTAINER(page), 6);
        GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_widget_set_hexpand(heading_, TRUE);
        gtk_box_pack_start(GTK_BOX(header), previous_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(header), heading_, TRUE, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(header), next_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(page), header, FALSE, FALSE, 0);
        GtkWidget* grid = gtk_grid_new();
        gtk_grid_set_row_homogeneous(GTK_GRID(grid), TRUE);
        gtk_grid_set_column_homogeneous(GTK_GRID(grid), TRUE);
        for (int column = 0; column < 7; ++column) {
            GtkWidget* title = gtk_label_new(weekday_column(spec.calendar, column).c_str());
            gtk_style_context_add_class(gtk_widget_get_style_context(title), "dim-label");
            gtk_grid_attach(GTK_GRID(grid), title, column, 0, 1, 1);
        }
        for (std::size_t cell = 0; cell < days_.size(); ++cell) {
            days_[cell] = new_flat_button("");
            g_signal_connect(days_[cell], "clicked", G_CALLBACK(on_day_clicked), this);
            // Cell n sits at column n % 7, row 1 + n / 7: cell 9 is column 2, row 2.
            gtk_grid_attach(GTK_GRID(grid), days_[cell], static_cast<gint>(cell % 7),
                            static_cast<gint>(1 + cell / 7), 1, 1);
        }
        gtk_box_pack_start(GTK_BOX(page), grid, FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(popover_), page);
        // Only the page is shown here; the popover stays hidden until on_clicked pops it up.
        gtk_widget_show_all(page);
        // A smoke test finds the calendar's parts by these.
        g_object_set_data(G_OBJECT(widget()), "vtc-popover", popover_);
        g_object_set_data(G_OBJECT(popover_), "vtc-heading", heading_);
        g_object_set_data(G_OBJECT(popover_), "vtc-days", grid);
        g_object_set_data(G_OBJECT(popover_), "vtc-previous", previous_);
        g_object_set_data(G_OBJECT(popover_), "vtc-next", next_);
        g_signal_connect(widget(), "clicked", G_CALLBACK(on_clicked), this);
        g_signal_connect(previous_, "clicked", G_CALLBACK(on_previous), this);
        g_signal_connect(next_, "clicked", G_CALLBACK(on_next), this);
    }

    void set_date_range(DayNumber first, DayNumber last) override {
        // The range is inclusive at both ends. The page is redrawn so cells and arrows follow the
        // new bounds.
        first_ = first;
        last_ = last;
        show_page();
    }

    // Does not check the range and does not report a change. It moves the calendar to the day's
    // month.
    void set_date(DayNumber day) override {
        date_ = day;
        text_ = day_label(day);
        gtk_button_set_label(GTK_BUTTON(widget()), text_.c_str());
        show_month(civil(day));
    }

    std::optional<DayNumber> date() const override { return date_; }

private:
    // Shows the month of `date` (its day does not matter).
    void show_month(std::chrono::year_month_day date) {
        // Normalising to day 1 makes day_number_of(shown_) the first of the month and keeps month
        // arithmetic valid: Jan 31 plus one month is no real date, but Jan 1 plus one month is.
        shown_ = date.year() / date.month() / std::chrono::day{1};
        show_page();
    }

    // Each cell stands for first_of_month + day - 1, with day = cell - first_column + 1. With
    // first_column 3, cell 0 is day -2, a blank, disabled cell, and cell 3 is day 1. A cell is
    // enabled only inside the month and within [first_, last_]. Previous needs the day before the
    // 1st to be at or after first_. Next needs the next month's 1st (first_of_month + days) to be
    // at or before last_.
    void show_page() {
        const int year = static_cast<int>(shown_.year());
        const auto month = static_cast<unsigned>(shown_.month());
        gtk_label_set_text(GTK_LABEL(heading_),
                           calendar_heading(spec().calendar, year, month).c_str());
        const MonthPage page = month_page(spec().calendar, year, month);
        const DayNumber first_of_month = day_number_of(shown_);
        for (std::size_t cell = 0; cell < days_.size(); ++cell) {
            const int day = static_cast<int>(cell) - page.first_column + 1;
            const bool in_month = day >= 1 && day <= page.days;
            cell_days_[cell] = first_of_month + day - 1;
            const std::string label = in_month ? std::to_string(day) : std::string();
            gtk_button_set_label(GTK_BUTTON(days_[cell]), label.c_str());
            gtk_widget_set_sensitive(days_[cell], in_month && cell_days_[cell] >= first_ &&
                                                      cell_days_[cell] <= last_);
            // Only an in-month cell that equals the chosen day is marked.
            mark_chosen_day(days_[cell], in_month && date_ == cell_days_[cell]);
        }
        gtk_widget_set_sensitive(previous_, first_of_month > first_);
        gtk_widget_set_sensitive(next_, first_of_month + page.days <= last_);
    }

    // shown_ is always a 1st, so 2024-01-01 turned by -1 gives 2023-12-01.
    void turn(int months) { show_month(shown_ + std::chrono::months{months}); }

    static void on_clicked(GtkButton*, gpointer self) {
        auto* control = static_cast<DateControl*>(self);
        // Reopening jumps back to the chosen day's month and drops any earlier paging; with no
        // date, the last shown month stays.
        if (control->date_) {
            control->show_month(civil(*control->date_));
        }
        gtk_popover_popup(GTK_POPOVER(control->popover_));
    }

    static void on_previous(GtkButton*, gpointer self) {
        static_cast<DateControl*>(self)->turn(-1);
    }
    static void on_next(GtkButton*, gpointer self) { static_cast<DateControl*>(self)->turn(1); }

    static void on_day_clicked(GtkButton* button, gpointer self) {
        auto* control = static_cast<DateControl*>(self);
        // find returns the end position when the button is not a day cell, giving cell 42, which
        // the check rejects.
        const auto cell = static_cast<std::size_t>(
            std::find(control->days_.begin(), control->days_.end(), GTK_WIDGET(button)) -
            control->days_.begin());
        if (cell >= control->days_.size()) {
            return;
        }
        // Disabled cells take no clicks; the clamp keeps the picked day within [first_, last_] in
        // any case.
        const DayNumber picked =
            std::clamp(control->cell_days_[cell], control->first_, control->last_);
        // The change is noted before set_date, reported only if the day differs, and sent after
        // the popover closes, so the handler reads the new date.
        const bool changed = control->date_ != picked;
        control->set_date(picked);
        gtk_popover_popdown(GTK_POPOVER(control->popover_));
        if (changed) {
            control->report_selection();
        }
    }

    GtkWidget* popover_;
    GtkWidget* heading_;
    GtkWidget* previous_;
    GtkWidget* next_;
    // Six weeks of seven days, and the day each cell stands for.
    std::array<GtkWidget*, 42> days_{};
    std::array<DayNumber, 42> cell_days_{};
    // Until a date or a range arrives, the calendar shows January 1970, and only day 0 passes the
    // [0, 0] range.
    std::chrono::year_month_day shown_{std::chrono::year{1970}, std::chrono::January,
                                       std::chrono::day{1}};
    std::optional<DayNumber> date_;
    DayNumber first_ = 0;
    DayNumber last_ = 0;
};

// ---- list view -------------------------------------------------------------------------------

// Rows of texts in titled columns, at most one row selected, in a scrolled
// window.
class ListControl final : public GtkControl {
public:
    // The scrolled window is the control's widget, with the tree view inside it, which is why
    // focus_widget returns view_. The store has one string column per title in spec.items, and at
    // least one even with no titles. Columns have a fixed width, can be resized by the user and
    // cut long text with an ellipsis.
    ListControl(const ControlSpec& spec, ControlEvents& events)
        : GtkControl(spec, gtk_scrolled_window_new(nullptr, nullptr), events, true) {
        gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(widget()), GTK_SHADOW_IN);
        std::vector<GType> types(std::max<std::size_t>(1, spec.items.size()), G_TYPE_STRING);
        store_ = gtk_list_store_newv(static_cast<gint>(types.size()), types.data());
        view_ = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store_));
        for (std::size_t column = 0; column < spec.items.size(); ++column) {
            GtkCellRenderer* cell = gtk_cell_renderer_text_new();
            g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
            GtkTreeViewColumn* view_column = gtk_tree_view_column_new_with_attributes(
                spec.items[column].c_str(), cell, "text", static_cast<gint>(column), nullptr);
            gtk_tree_view_column_set_sizing(view_column, GTK_TREE_VIEW_COLUMN_FIXED);
            gtk_tree_view_column_set_resizable(view_column, TRUE);
            gtk_tree_view_append_column(GTK_TREE_VIEW(view_), view_column);
        }
        gtk_tree_selection_set_mode(selection_of(), GTK_SELECTION_SINGLE);
        gtk_container_add(GTK_CONTAINER(widget()), view_);
        gtk_widget_show(view_);
        g_signal_connect(selection_of(), "changed", G_CALLBACK(on_changed), this);
    }

    // The view keeps its own reference to the model; this drops the one taken by
    // gtk_list_store_newv.
    ~ListControl() override { g_object_unref(store_); }

    void set_rows(const std::vector<std::vector<std::string>>& rows) override {
        // Quiet keeps the selection loss caused by clearing from being reported. Cells past the
        // store's column count are dropped; short rows leave their last cells empty.
        const Quiet quiet(*this);
        gtk_list_store_clear(store_);
        const auto columns =
            static_cast<std::size_t>(gtk_tree_model_get_n_columns(GTK_TREE_MODEL(store_)));
        for (const std::vector<std::string>& row : rows) {
            GtkTreeIter iter;
            gtk_list_store_append(store_, &iter);
            for (std::size_t column = 0; column < columns && column < row.size(); ++column) {
                gtk_list_store_set(store_, &iter, static_cast<gint>(column), row[column].c_str(),
                                   -1);
            }
        }
    }

    void set_selection(int index) override {
        const Quiet quiet(*this);
        GtkTreeIter iter;
        // A negative index, or one past the last row, clears the selection.
        if (index >= 0 &&
            gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store_), &iter, nullptr, index)) {
            gtk_tree_selection_select_iter(selection_of(), &iter);
        } else {
            gtk_tree_selection_unselect_all(selection_of());
        }
    }

    int selection() const override {
        GtkTreeModel* model = nullptr;
        GtkTreeIter iter;
        if (!gtk_tree_selection_get_selected(selection_of(), &model, &iter)) {
            return -1;
        }
        GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
        // The list is flat, so the path's first index is the row.
        const int row = gtk_tree_path_get_indices(path)[0];
        gtk_tree_path_free(path);
        return row;
    }

    void set_column_widths(const std::vector<int>& widths) override {
        // Widths apply to columns in order; widths beyond the last column are ignored, and any
        // width below 1 becomes 1.
        for (std::size_t i = 0; i < widths.size(); ++i) {
            if (GtkTreeViewColumn* column =
                    gtk_tree_view_get_column(GTK_TREE_VIEW(view_), static_cast<gint>(i))) {
                gtk_tree_view_column_set_fixed_width(column, std::max(1, widths[i]));
            }
        }
    }

private:
    GtkWidget* focus_widget() const override { return view_; }

    GtkTreeSelection* selection_of() const {
        return gtk_tree_view_get_selection(GTK_TREE_VIEW(view_));
    }

    static void on_changed(GtkTreeSelection*, gpointer self) {
        // Fires for program changes too; report_selection drops those made under Quiet.
        static_cast<ListControl*>(self)->report_selection();
    }

    GtkListStore* store_ = nullptr;
    GtkWidget* view_ = nullptr;
};

} // namespace

// text_ starts as the spec's text. The spec is kept as a copy, while the events object is held by
// pointer and must outlive the control. A styled control's provider sits at APPLICATION priority,
// above the theme's.
GtkControl::GtkControl(const ControlSpec& spec, GtkWidget* widget, ControlEvents& events,
                       bool styled)
    : text_(spec.text), spec_(spec), widget_(widget), events_(&events) {
    if (styled) {
        css_ = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(widget_),
                                       GTK_STYLE_PROVIDER(css_),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
}

GtkControl::~GtkControl() {
    // Only styled controls own a provider.
    if (css_ != nullptr) {
        g_object_unref(css_);
    }
}

bool GtkControl::holds_focus(GtkWidget* focus) const {
    // The ancestor test counts inner widgets as well, such as a list's tree view inside its
    // scrolled window.
    return focus != nullptr && (focus == widget_ || gtk_widget_is_ancestor(focus, widget_));
}

void GtkControl::focus() {
    // Focus goes to focus_widget, which for a list is its tree view, not the scrolled window.
    gtk_widget_grab_focus(focus_widget());
}

void GtkControl::set_text(std::string_view text) {
    text_ = std::string(text);
}

void GtkControl::set_font(const Font& font) {
    // Every control keeps the font, since labels read it in on_draw. Only styled controls reload
    // their CSS, and each load replaces the earlier rule. The redraw repaints labels in the new
    // font.
    font_ = font;
    if (css_ != nullptr) {
        const std::string rule = style_rule(css_font(font));
        gtk_css_provider_load_from_data(css_, rule.c_str(), -1, nullptr);
    }
    gtk_widget_queue_draw(widget_);
}

std::string GtkControl::style_rule(const std::string& declarations) const {
    // The other parts of the control inherit the font.
    return "* { " + declarations + " }";
}

void GtkControl::announce() {
    AtkObject* accessible = gtk_widget_get_accessible(widget_);
    // Renames the accessible object to text_ and signals that its shown data changed, so screen
    // readers read it again.
    atk_object_set_name(accessible, text_.c_str());
    g_signal_emit_by_name(accessible, "visible-data-changed");
}

void GtkControl::stop() {
    // Nothing clears stopped_; a stopped control stays silent for good.
    stopped_ = true;
}

bool GtkControl::quiet() const {
    return quiet_ != 0;
}

void GtkControl::report_selection() {
    // Selection reports need no open Quiet and no stop; clicks need only no stop.
    if (quiet_ == 0 && !stopped_) {
        events_->control_selection_changed(spec_.command);
    }
}

void GtkControl::report_click() {
    if (!stopped_) {
        events_->control_clicked(spec_.command);
    }
}

std::unique_ptr<GtkControl> make_control(const ControlSpec& spec, ControlEvents& events) {
    switch (spec.kind) {
    case ControlKind::label:
        return std::make_unique<LabelControl>(spec, events);
    case ControlKind::button:
        return std::make_unique<ButtonControl>(spec, events);
    case ControlKind::progress_bar:
        return std::make_unique<ProgressControl>(spec, events);
    case ControlKind::combo_box:
        return std::make_unique<ComboControl>(spec, events);
    case ControlKind::text_entry:
        return std::make_unique<EntryControl>(spec, events);
    case ControlKind::date_choice:
        return std::make_unique<DateControl>(spec, events);
    case ControlKind::list_view:
        return std::make_unique<ListControl>(spec, events);
    }
    // The switch covers every kind; a value outside the enumeration falls back to a label.
    return std::make_unique<LabelControl>(spec, events);
}

} // namespace vtc::ui::gtk
