/*
 * Builds the text of the companion's two freedesktop.org desktop entries: the visible launcher,
 * which carries a generic name for each interface language, and a hidden handler for the COROS
 * callback's URL scheme. Both entries put the program path through desktop_exec_argument so that
 * it reaches the Exec key as one quoted argument.
 */
#include "companion/desktop_entry.h"

#include "activity_import/coros/urls.h"
#include "companion/texts/manager_texts.h"

namespace vtc {

std::string desktop_exec_argument(std::string_view path) {
    std::string quoted = "\"";
    for (char c : path) {
        switch (c) {
        case '"':
        case '`':
        case '$':
            // Two backslashes and the character: the string-value unescaping turns them into one,
            // and that one then escapes the character inside the quotes. For example, /a$b becomes
            // "/a\\$b" in the file.
            quoted += "\\\\";
            quoted += c;
            break;
        case '\\':
            // Four backslashes become two after the string-value unescaping and one after the
            // quoting, so one backslash of the path survives.
            quoted += "\\\\\\\\";
            break;
        case '%':
            // A single '%' would be read as a field code, so it is doubled.
            quoted += "%%";
            break;
        default:
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string desktop_entry(std::string_view program_name, std::string_view program_path) {
    std::string entry = "[Desktop Entry]\nType=Application\nVersion=1.5\n";
    entry += "Name=" + std::string(program_name) + "\n";
    for (const UiLanguageInfo& info : kUiLanguages) {
        const UiLanguage language = info.language;
        const std::string_view locale = info.desktop_locale;
        entry += "GenericName";
        // A language with an empty desktop_locale writes the plain GenericName key, which applies
        // when no localized key matches.
        if (!locale.empty()) {
            entry += "[" + std::string(locale) + "]";
        }
        entry += "=" + std::string(manager_window_strings(language)[ManagerText::title]) + "\n";
    }
    entry += "Exec=" + desktop_exec_argument(program_path) + "\n";
    entry += "Icon=velodesk\nTerminal=false\nCategories=AudioVideo;Video;\n";
    entry += "StartupWMClass=" + std::string(program_name) + "\n";
    return entry;
}

std::string coros_callback_desktop_entry(std::string_view program_name,
                                         std::string_view program_path) {
    std::string entry = "[Desktop Entry]\nType=Application\nVersion=1.5\n";
    entry += "Name=" + std::string(program_name) + " COROS sign-in\n";
    // %u is the field code that the desktop replaces with the URL being opened. It stays outside
    // the quotes so that it arrives as its own argument.
    entry += "Exec=" + desktop_exec_argument(program_path) + " --coros-callback %u\n";
    entry += "NoDisplay=true\nTerminal=false\nMimeType=x-scheme-handler/";
    entry += activity::kCorosCallbackScheme;
    entry += ";\n";
    return entry;
}

} // namespace vtc
