/*
 * Checks the generated desktop files: how the program path is quoted for the Exec key, which lines
 * the launcher entry carries, and how the COROS callback handler entry passes its URL.
 */
#include "companion/desktop_entry.h"

#include <gtest/gtest.h>

namespace {

TEST(DesktopEntry, ExecQuotesThePathForTheShellRulesAndTheStringRules) {
    // Each case is traced through two escaping layers. For `a"b`, the shell layer escapes the
    // quote as `\"`, then the string layer doubles that backslash, giving `\\"`. A literal `%` is
    // doubled instead.
    const struct {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/usr/lib/velotrace/Velodesk", R"("/usr/lib/velotrace/Velodesk")"},
        {"/opt/Velo trace/Velodesk", R"("/opt/Velo trace/Velodesk")"},
        {"/opt/a\"b/V", R"("/opt/a\\"b/V")"},
        {"/opt/$HOME/`x`/V", R"("/opt/\\$HOME/\\`x\\`/V")"},
        {"/opt/a\\b/V", R"("/opt/a\\\\b/V")"},
        {"/opt/100%/V", R"("/opt/100%%/V")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vtc::desktop_exec_argument(c.path), c.exec) << c.path;
    }
}

TEST(DesktopEntry, NamesTheProgramItsIconAndTheTitleInEachLanguage) {
    const std::string entry = vtc::desktop_entry("Velodesk", "/usr/lib/velotrace/Velodesk");
    // The newlines on both sides make each probe match a whole line. Without them, "Name=Velodesk"
    // could be found inside another key's line.
    for (const char* line :
         {"[Desktop Entry]\n", "\nType=Application\n", "\nName=Velodesk\n",
          "\nGenericName=Velotrace Manager\n", "\nGenericName[de]=Velotrace Manager\n",
          "\nGenericName[fr]=Gestionnaire Velotrace\n",
          "\nGenericName[zh_TW]=Velotrace \u7BA1\u7406\u5668\n",
          "\nExec=\"/usr/lib/velotrace/Velodesk\"\n", "\nIcon=velodesk\n", "\nTerminal=false\n",
          "\nStartupWMClass=Velodesk\n"}) {
        EXPECT_NE(entry.find(line), std::string::npos) << line;
    }
}

TEST(DesktopEntry, TheCorosSchemeHandlerPassesTheUrlAsOneArgument) {
    const std::string entry =
        vtc::coros_callback_desktop_entry("Velodesk", "/opt/Velo trace/Velodesk");
    // `%u` hands the callback URL to the program as a single argument. The handler is registered
    // for the vtc-coros scheme and is hidden from menus.
    for (const char* line : {"[Desktop Entry]\n", "\nType=Application\n",
                             "\nExec=\"/opt/Velo trace/Velodesk\" --coros-callback %u\n",
                             "\nNoDisplay=true\n", "\nMimeType=x-scheme-handler/vtc-coros;\n"}) {
        EXPECT_NE(entry.find(line), std::string::npos) << line;
    }
}

} // namespace
