#pragma once

// What the GTK backend's windows and controls share of their look: the screen's resolution,
// fonts and Pango layouts measured and drawn alike, colours by role, the compact style of
// the small entry controls and the calendar's chosen day, and plain-text message dialogs.

#include "companion/ui/ui_port.h"

#include <gtk/gtk.h>

#include <string>
#include <string_view>

namespace vtc::ui::gtk {

// Pixels per inch of the default screen; 96 when it cannot be read.
int screen_resolution();

// Sets `layout` up for the text in the font, wrapped at `width` (none for 0 or less) with the
// policy. Measuring and drawing use this alike.
void set_up_layout(PangoLayout* layout, std::string_view text, const Font& font, int width,
                   WrapPolicy wrap);

// The theme's colour of a role, or a fixed one when the theme has none.
GdkRGBA colour_of(GtkWidget* widget, ColourRole role);

// The font as a CSS declaration list: "font-family: …; font-size: …px; font-weight: …;".
std::string css_font(const Font& font);

// Combo boxes, entries and date buttons fit the rows the windows give them: GTK's theme makes
// them taller than the same control would be elsewhere. Only widgets given the class change.
void add_compact_class(GtkWidget* widget);

// A calendar's day button shows the chosen day in the theme's colours of a selection.
void mark_chosen_day(GtkWidget* widget, bool chosen);

// A modal message dialog with plain text and no buttons yet; Korean breaks between words, as in
// the windows' own labels. The caller adds the buttons, runs and destroys it.
GtkWidget* message_dialog(GtkWindow* parent, GtkMessageType type, std::string_view caption,
                          std::string_view text);

// A button of a dialog with the caller's own words (GTK's stock buttons speak the process's
// language, not the program's), answering `response`.
void add_dialog_button(GtkWidget* dialog, std::string_view label, GtkResponseType response);

} // namespace vtc::ui::gtk
