// The UI port over GTK3: the system, its loop and its message boxes. Windows and their controls
// are in gtk_window.cpp and gtk_controls.cpp.

#include "companion/ui/gtk/gtk_look.h"
#include "companion/ui/gtk/gtk_window.h"
#include "companion/ui/ui_port.h"
#include "platform/gtk/gtk_setup.h"

#include <gtk/gtk.h>

#include <cerrno>
#include <clocale>
#include <cmath>

namespace vtc::ui {

namespace {

class GtkSystem final : public UiSystem {
public:
    bool initialise() override {
        if (!initialised_) {
            initialised_ = true;
            ready_ = platform::gtk_ready();
            // The few words GTK still says itself (an entry's context menu) in the user's
            // language; the windows' texts, their dialogs' buttons and their calendar are the
            // program's own, in the program's language. Numbers keep the C locale.
            if (ready_) {
                std::setlocale(LC_MESSAGES, "");
            }
        }
        return ready_;
    }

    std::unique_ptr<Window> create_window(const WindowSpec& spec, int& error) override {
        if (!ready_) {
            error = ENODEV;
            return nullptr;
        }
        try {
            return std::make_unique<gtk::GtkUiWindow>(spec);
        } catch (...) {
            error = ENOMEM;
            return nullptr;
        }
    }

    std::optional<int> run() override {
        if (!ready_) {
            return std::nullopt;
        }
        // A window may have ended before the loop began.
        if (!quit_code_) {
            gtk_main();
        }
        const std::optional<int> code = quit_code_;
        quit_code_.reset();
        return code;
    }

    void quit(int code) override {
        quit_code_ = code;
        if (gtk_main_level() > 0) {
            gtk_main_quit();
        }
    }

    std::optional<SystemFont> message_font() const override {
        GtkSettings* settings = gtk_settings_get_default();
        if (settings == nullptr) {
            return std::nullopt;
        }
        gchar* name = nullptr;
        g_object_get(settings, "gtk-font-name", &name, nullptr);
        if (name == nullptr) {
            return std::nullopt;
        }
        PangoFontDescription* description = pango_font_description_from_string(name);
        g_free(name);
        SystemFont font;
        const char* family = pango_font_description_get_family(description);
        font.face = family != nullptr ? family : "";
        const double size =
            static_cast<double>(pango_font_description_get_size(description)) / PANGO_SCALE;
        font.height = pango_font_description_get_size_is_absolute(description)
                          ? static_cast<int>(std::lround(size))
                          : static_cast<int>(std::lround(size * screen_dpi() / 72.0));
        pango_font_description_free(description);
        if (font.face.empty() || font.height <= 0) {
            return std::nullopt;
        }
        return font;
    }

    int screen_dpi() const override { return gtk::screen_resolution(); }

    void message_box(Window* owner, std::string_view caption, std::string_view text,
                     std::string_view ok, MessageIcon icon) override {
        GtkWindow* parent = owner != nullptr
                                ? GTK_WINDOW(static_cast<gtk::GtkUiWindow*>(owner)->toplevel())
                                : nullptr;
        GtkWidget* dialog = gtk::message_dialog(
            parent, icon == MessageIcon::error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO, caption,
            text);
        gtk::add_dialog_button(dialog, ok, GTK_RESPONSE_OK);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
    }

private:
    bool initialised_ = false;
    bool ready_ = false;
    std::optional<int> quit_code_;
};

} // namespace

UiSystem& system_ui() {
    // Never destroyed: windows and posted messages may still refer to it at exit.
    static GtkSystem* system = new GtkSystem;
    return *system;
}

} // namespace vtc::ui
