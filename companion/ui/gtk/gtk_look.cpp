/*
 * Gives the GTK backend one shared look: Pango fonts and layouts set up the same way for measuring
 * and for drawing, theme colours by role with fixed fallbacks, a screen-wide CSS provider for the
 * compact and chosen-day classes, and message dialogs whose labels keep Korean words whole. The
 * helpers in the anonymous namespace feed the exported functions. font_description and whole_words
 * serve set_up_layout, and has_hangul and whole_words serve message_dialog. css_string serves
 * css_font. install_compact_style runs lazily from the first call that adds either class, and it
 * needs a default screen to exist by then.
 */
#include "companion/ui/gtk/gtk_look.h"

#include "companion/ui/scaling.h"

#include <algorithm>
#include <cmath>

namespace vtc::ui::gtk {

namespace {

// The dialog blocks input to its parent and is destroyed together with the parent.
constexpr auto kModalDialog =
    static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);

PangoFontDescription* font_description(const Font& font) {
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, font.face.c_str());
    // The weight is cast unchanged, so Font::weight has to be on Pango's numeric scale (400
    // normal, 700 bold).
    pango_font_description_set_weight(description, static_cast<PangoWeight>(font.weight));
    // The size is absolute, in pixels times PANGO_SCALE, and a pixel_size of 0 or less is raised
    // to 1 px first.
    pango_font_description_set_absolute_size(description,
                                             std::max(1, font.pixel_size) * PANGO_SCALE);
    return description;
}

// Keeps each run of non-blank characters whole, so that a line breaks only between words.
PangoAttrList* whole_words(std::string_view text) {
    PangoAttrList* attributes = pango_attr_list_new();
    // Byte index where the current word began, or npos while between words.
    std::size_t start = std::string_view::npos;
    // The loop runs one index past the end, so a word that reaches the end is closed by the blank
    // at i == size. For example, "ab cd" yields keep-whole ranges over bytes [0,2) and [3,5).
    for (std::size_t i = 0; i <= text.size(); ++i) {
        // Only space and newline separate words; tabs and other whitespace stay inside a word.
        const bool blank = i == text.size() || text[i] == ' ' || text[i] == '\n';
        if (!blank && start == std::string_view::npos) {
            start = i;
        } else if (blank && start != std::string_view::npos) {
            PangoAttribute* keep = pango_attr_allow_breaks_new(FALSE);
            // Indices are byte offsets, as Pango attributes expect, and a split only ever happens
            // at an ASCII blank, so no multi-byte character is cut.
            keep->start_index = static_cast<guint>(start);
            keep->end_index = static_cast<guint>(i);
            // The list takes ownership of the attribute.
            pango_attr_list_insert(attributes, keep);
            start = std::string_view::npos;
        }
    }
    return attributes;
}

bool has_hangul(std::string_view text) {
    const gchar* end = text.data() + text.size();
    for (const gchar* p = text.data(); p < end; p = g_utf8_next_char(p)) {
        // Passing the remaining byte count keeps validation from reading past the end of the view.
        const gunichar c = g_utf8_get_char_validated(p, end - p);
        // Invalid or truncated UTF-8 ends the scan with false; a Hangul character before it would
        // already have returned true.
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            return false;
        }
        // The first code point inside any of the three ranges is enough for true.
        if ((c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) ||
            (c >= 0xAC00 && c <= 0xD7AF)) {
            return true;
        }
    }
    return false;
}

// Wraps text in double quotes as a CSS string: quotes and backslashes get a backslash, and
// newlines are dropped. For example, a"b becomes "a\"b".
std::string css_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        if (c != '\n') {
            out += c;
        }
    }
    return out + "\"";
}

void install_compact_style() {
    // Set only once a screen exists, so a call made before the display opens tries again on the
    // next call.
    static bool installed = false;
    GdkScreen* screen = gdk_screen_get_default();
    if (installed || screen == nullptr) {
        return;
    }
    installed = true;
    GtkCssProvider* css = gtk_css_provider_new();
    // Parse errors are not reported; a length of -1 means the CSS is NUL-terminated.
    gtk_css_provider_load_from_data(
        css,
        ".vtc-compact, .vtc-compact button, .vtc-compact entry { min-height: 0; "
        "padding-top: 0; padding-bottom: 0; } "
        ".vtc-chosen-day, .vtc-chosen-day:hover { background-image: none; "
        "background-color: @theme_selected_bg_color; color: @theme_selected_fg_color; }",
        -1, nullptr);
    // The screen keeps its own reference to the provider, so dropping ours leaves the style
    // installed for the rest of the process.
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

} // namespace

// Rounds the screen's resolution to whole dots per inch, for example 120.4 to 120. It falls back
// to kBaseDpi when there is no screen or when the reported value is not positive.
int screen_resolution() {
    GdkScreen* screen = gdk_screen_get_default();
    const double resolution = screen != nullptr ? gdk_screen_get_resolution(screen) : -1;
    return resolution > 0 ? static_cast<int>(std::lround(resolution)) : kBaseDpi;
}

// Word-only wrapping keeps words whole (Korean, like English, breaks only between words); the
// other policy follows the Unicode line-breaking rules, which allow a break between Chinese or
// Japanese characters.
void set_up_layout(PangoLayout* layout, std::string_view text, const Font& font, int width,
                   WrapPolicy wrap) {
    PangoFontDescription* description = font_description(font);
    // The layout keeps its own copy of the description, so ours is freed at once.
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    // A width of -1 means the layout has no width limit and never wraps.
    pango_layout_set_width(layout, width > 0 ? width * PANGO_SCALE : -1);
    // WORD_CHAR breaks at word boundaries and falls back to breaking inside a word only when one
    // word is wider than the line. The keep-whole attributes forbid that fallback inside their
    // ranges.
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    PangoAttrList* attributes =
        wrap == WrapPolicy::words && width > 0 ? whole_words(text) : pango_attr_list_new();
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
}

// Maps the role to a theme colour name and a fixed fallback, then looks that name up in the
// widget's style context.
GdkRGBA colour_of(GtkWidget* widget, ColourRole role) {
    struct Named {
        const char* name;
        GdkRGBA fallback;
    };
    Named named{};
    switch (role) {
    case ColourRole::window:
        named = {"theme_base_color", {1, 1, 1, 1}};
        break;
    case ColourRole::button_face:
        named = {"theme_bg_color", {0.94, 0.94, 0.94, 1}};
        break;
    case ColourRole::button_shadow:
        named = {"borders", {0.63, 0.63, 0.63, 1}};
        break;
    case ColourRole::gray_text:
        named = {"insensitive_fg_color", {0.43, 0.43, 0.43, 1}};
        break;
    case ColourRole::window_text:
        named = {"theme_text_color", {0, 0, 0, 1}};
        break;
    }
    // Starting from the fallback and resetting to it below means a failed lookup always yields the
    // fallback, whatever it left in colour.
    GdkRGBA colour = named.fallback;
    // A null widget skips the lookup entirely.
    if (GtkStyleContext* style = widget != nullptr ? gtk_widget_get_style_context(widget) : nullptr;
        style == nullptr || !gtk_style_context_lookup_color(style, named.name, &colour)) {
        colour = named.fallback;
    }
    return colour;
}

// For example, face "Sans", 12 px and weight 700 give: font-family: "Sans"; font-size: 12px;
// font-weight: 700;
std::string css_font(const Font& font) {
    return "font-family: " + css_string(font.face) +
           "; font-size: " + std::to_string(font.pixel_size) +
           "px; font-weight: " + std::to_string(font.weight) + ";";
}

void add_compact_class(GtkWidget* widget) {
    install_compact_style();
    // The class name must match the selectors in install_compact_style's CSS.
    gtk_style_context_add_class(gtk_widget_get_style_context(widget), "vtc-compact");
}

// Adding or removing the class again is harmless, so callers can set the state on every redraw of
// the calendar.
void mark_chosen_day(GtkWidget* widget, bool chosen) {
    install_compact_style();
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    if (chosen) {
        gtk_style_context_add_class(style, "vtc-chosen-day");
    } else {
        gtk_style_context_remove_class(style, "vtc-chosen-day");
    }
}

GtkWidget* message_dialog(GtkWindow* parent, GtkMessageType type, std::string_view caption,
                          std::string_view text) {
    // Copied so the text is NUL-terminated for GTK and can be compared with the label's text
    // below.
    const std::string body(text);
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, kModalDialog, type, GTK_BUTTONS_NONE, "%s", body.c_str());
    const std::string title(caption);
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // Only Korean text gets whole-word attributes; other text keeps the label's default line
    // breaking.
    if (has_hangul(body)) {
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
        GList* children = gtk_container_get_children(GTK_CONTAINER(area));
        for (GList* it = children; it != nullptr; it = it->next) {
            // Only the label whose text equals the body is changed, which is the message text and
            // not any secondary text.
            if (GTK_IS_LABEL(it->data) && body == gtk_label_get_text(GTK_LABEL(it->data))) {
                PangoAttrList* attributes = whole_words(body);
                gtk_label_set_attributes(GTK_LABEL(it->data), attributes);
                pango_attr_list_unref(attributes);
            }
        }
        // Frees only the list itself; the children belong to the dialog.
        g_list_free(children);
    }
    return dialog;
}

void add_dialog_button(GtkWidget* dialog, std::string_view label, GtkResponseType response) {
    const std::string text(label);
    GtkWidget* button = gtk_button_new_with_label(text.c_str());
    // With underline off, an underscore in the caller's label shows as written instead of marking
    // a mnemonic.
    gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
    // Needed so that gtk_dialog_set_default_response can make this button the default.
    gtk_widget_set_can_default(button, TRUE);
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, response);
    // Shown here because showing the dialog does not show children that are still hidden.
    gtk_widget_show(button);
}

} // namespace vtc::ui::gtk
