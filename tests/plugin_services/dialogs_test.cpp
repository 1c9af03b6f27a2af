// The effects' dialogs through the scripted backend: what each one asks, and what its answers
// lead to; the companion program's opener.

#include "plugin_services/dialogs.h"

#include "effect_services/params/base/param_names.h"
#include "i18n/ui_language.h"
#include "platform/process/install_paths.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <thread>

namespace vtc {
namespace {

namespace fs = std::filesystem;
using platform::DialogAnswer;
using platform::FileDialogMode;
using test::read_file;
using test::ScopedEnv;

class DialogsTest : public ::testing::Test {
protected:
    DialogsTest() {
        // set_dialog_backend hands back the backend it replaces; the destructor puts that one
        // back, so later tests and suites see the backend they had before.
        previous_ = internal::set_dialog_backend(&dialogs_);
        // The colors help shows only once per process, so without this reset a test that ran
        // earlier could leave the help already shown and change what the help tests count.
        internal::reset_colors_help_shown();
    }
    ~DialogsTest() override { internal::set_dialog_backend(previous_); }

    // Declared as a member, so it is destroyed only after the destructor body has reinstalled
    // previous_, and the installed backend pointer never dangles.
    test::ScriptedDialogs dialogs_;
    platform::DialogBackend* previous_ = nullptr;
    // A fresh empty folder per test, used as the save target and as APPDATA.
    test::TempDir folder_;
};

TEST_F(DialogsTest, FileDialogsAskForTheirFiles) {
    // Answers are consumed in call order: a path, a cancel (nullopt), then another path.
    dialogs_.file_answers = {"/data/run.fit", std::nullopt, "/data/my.vtclayout"};
    EXPECT_EQ(choose_fit_file(), "/data/run.fit");
    EXPECT_EQ(choose_layout_file_to_load(), std::nullopt); // cancelled
    EXPECT_EQ(choose_layout_file_to_save(), "/data/my.vtclayout");

    ASSERT_EQ(dialogs_.file_requests.size(), 3u);
    const auto& fit = dialogs_.file_requests[0];
    EXPECT_EQ(fit.mode, FileDialogMode::open);
    EXPECT_EQ(fit.title, "Choose a local FIT activity file");
    ASSERT_EQ(fit.filters.size(), 2u);
    EXPECT_EQ(fit.filters[0].description, "FIT files (*.fit)");
    EXPECT_EQ(fit.filters[0].pattern, "*.fit");
    EXPECT_EQ(fit.filters[1].description, "All files (*.*)");
    EXPECT_EQ(fit.filters[1].pattern, "*.*");
    // The FIT chooser asks for no default extension; only the save request below carries one.
    EXPECT_EQ(fit.default_extension, "");

    const auto& load = dialogs_.file_requests[1];
    EXPECT_EQ(load.mode, FileDialogMode::open);
    EXPECT_EQ(load.title, "Load a Velotrace layout");
    ASSERT_EQ(load.filters.size(), 1u);
    EXPECT_EQ(load.filters[0].description, "VTC layouts (*.vtclayout)");
    EXPECT_EQ(load.filters[0].pattern, "*.vtclayout");

    const auto& save = dialogs_.file_requests[2];
    EXPECT_EQ(save.mode, FileDialogMode::save);
    EXPECT_EQ(save.title, "Save the current layout and styles");
    ASSERT_EQ(save.filters.size(), 1u);
    EXPECT_EQ(save.filters[0].pattern, "*.vtclayout");
    EXPECT_EQ(save.default_extension, "vtclayout");
    EXPECT_TRUE(save.confirm_overwrite);
}

// Only taken.vtclayout exists, so the replace question is asked only when the name finally chosen,
// after the extension is added, is that file.
TEST_F(DialogsTest, SavingAddsTheExtensionAndAsksAgainBeforeReplacing) {
    const fs::path dir = folder_.path();
    std::ofstream(dir / "taken.vtclayout") << "VTC_LAYOUT 1\n";
    struct Case {
        const char* name;
        std::vector<std::optional<std::string>> chosen;
        std::vector<bool> replace;
        std::optional<std::string> result;
        std::size_t overwrite_questions;
    };
    const std::string d = dir.string();
    // Traced: "/new" gains ".vtclayout"; "/new.txt" is kept, having an extension; "/.hidden"
    // counts as having none and becomes "/.hidden.vtclayout"; in "d.x/new" the dot belongs to the
    // folder, so "new" still gets the extension.
    const Case cases[] = {
        {"no extension", {d + "/new"}, {}, d + "/new.vtclayout", 0},
        {"its own extension", {d + "/new.vtclayout"}, {}, d + "/new.vtclayout", 0},
        {"another extension", {d + "/new.txt"}, {}, d + "/new.txt", 0},
        {"a leading dot only", {d + "/.hidden"}, {}, d + "/.hidden.vtclayout", 0},
        {"a dot in a folder name", {d + ".x/new"}, {}, d + ".x/new.vtclayout", 0},
        {"replacing, yes", {d + "/taken"}, {true}, d + "/taken.vtclayout", 1},
        {"replacing, no, then another name",
         {d + "/taken", d + "/other"},
         {false},
         d + "/other.vtclayout",
         1},
        {"replacing, no, then cancel", {d + "/taken", std::nullopt}, {false}, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        // Both queues are replaced each round and the question log cleared, so leftovers from one
        // case never answer or count in the next.
        dialogs_.file_answers.assign(c.chosen.begin(), c.chosen.end());
        dialogs_.overwrite_answers.assign(c.replace.begin(), c.replace.end());
        dialogs_.overwrite_requests.clear();
        EXPECT_EQ(choose_layout_file_to_save(), c.result) << c.name;
        EXPECT_EQ(dialogs_.overwrite_requests.size(), c.overwrite_questions) << c.name;
    }
    // After the loop the log holds only the last case's question, which names the path with the
    // extension added, not the bare name that was typed.
    EXPECT_EQ(dialogs_.overwrite_requests.front(), d + "/taken.vtclayout");
}

TEST_F(DialogsTest, DiagnosticsQuestionFollowsThePrivacyNote) {
    // Cancel is treated like No: both calls that get it or No return false.
    dialogs_.message_answers = {DialogAnswer::yes, DialogAnswer::cancel, DialogAnswer::no};
    EXPECT_TRUE(confirm_error_diagnostics_change(true));
    EXPECT_FALSE(confirm_error_diagnostics_change(false)); // closed
    EXPECT_FALSE(confirm_error_diagnostics_change(true));
    ASSERT_EQ(dialogs_.message_requests.size(), 3u);
    const auto& off = dialogs_.message_requests[0];
    EXPECT_EQ(off.caption, "Error Diagnostics");
    // With an argument of true the question is the "Turn off" one, with false the "Turn on" one;
    // the privacy note always comes first, two line breaks ahead.
    EXPECT_EQ(off.text, std::string(kErrorDiagnosticsNote) +
                            "\n\nTurn off error diagnostics on this computer?");
    EXPECT_EQ(off.buttons, platform::MessageBoxButtons::yes_no);
    EXPECT_EQ(off.icon, platform::MessageBoxIcon::question);
    // Unlike the reset question, Yes stays the default button here.
    EXPECT_FALSE(off.default_no);
    EXPECT_EQ(dialogs_.message_requests[1].text,
              std::string(kErrorDiagnosticsNote) +
                  "\n\nTurn on error diagnostics on this computer?");
}

TEST(DiagnosticsNote, IsTheSwitchsHintAndTranslated) {
    // The note is the very text of the diagnostics switch's hint, and it has a German translation
    // that differs from it.
    EXPECT_EQ(kErrorDiagnosticsNote, std::string_view(kParamDiagnosticsHint));
    EXPECT_NE(translate(kUiGerman, kErrorDiagnosticsNote), kErrorDiagnosticsNote);
}

TEST_F(DialogsTest, ResetOffersNoAsTheDefault) {
    // No then Yes map to false then true; default_no makes No the default button.
    dialogs_.message_answers = {DialogAnswer::no, DialogAnswer::yes};
    EXPECT_FALSE(confirm_reset_default_layout());
    EXPECT_TRUE(confirm_reset_default_layout());
    const auto& request = dialogs_.message_requests.at(0);
    EXPECT_EQ(request.caption, "Reset to Saved Default Layout");
    EXPECT_EQ(request.text, "Restore the last saved default layout?");
    EXPECT_EQ(request.buttons, platform::MessageBoxButtons::yes_no);
    EXPECT_TRUE(request.default_no);
}

// The first automatic request of the process shows the help.
TEST_F(DialogsTest, ColorsHelpShowsOnceUnlessAskedFor) {
    // Two automatic requests: only the first shows the help; the forced request below shows it
    // again anyway.
    show_timeline_activity_colors_help(false);
    show_timeline_activity_colors_help(false);
    ASSERT_EQ(dialogs_.message_requests.size(), 1u);
    const auto& help = dialogs_.message_requests[0];
    EXPECT_EQ(help.caption, "Timeline Activity Colors");
    EXPECT_EQ(help.buttons, platform::MessageBoxButtons::ok);
    EXPECT_EQ(help.icon, platform::MessageBoxIcon::information);
    // rfind with a start position of 0 only finds a match beginning at 0, so this is a prefix
    // check.
    EXPECT_EQ(help.text.rfind("Color the selected VTC FX clip with duration markers:\n\n"
                              "Blue \xE2\x80\x94 before activity\nYellow",
                              0),
              0u);
    show_timeline_activity_colors_help(true);
    EXPECT_EQ(dialogs_.message_requests.size(), 2u);
}

TEST_F(DialogsTest, AForcedColorsHelpCountsAsTheFirst) {
    // A forced showing uses up the one automatic showing, so the later automatic request shows
    // nothing.
    show_timeline_activity_colors_help(true);
    show_timeline_activity_colors_help(false);
    EXPECT_EQ(dialogs_.message_requests.size(), 1u);
}

TEST_F(DialogsTest, TheTipStoresItsHideChoiceOnlyOnOkWithTheBoxTicked) {
    ScopedEnv appdata("APPDATA", folder_.path().string());
    const fs::path flag = folder_.path() / "Velotrace" / "hide-composite-performance-tip";
    // Each pair is (OK pressed, box ticked), as the comments on the calls below spell out.
    dialogs_.tip_answers = {{false, false}, {true, false}, {true, true}};
    EXPECT_TRUE(show_timeline_editing_tip()); // Escape or the close box
    EXPECT_FALSE(fs::exists(flag));
    EXPECT_TRUE(show_timeline_editing_tip()); // OK, box not ticked
    EXPECT_FALSE(fs::exists(flag));
    EXPECT_TRUE(show_timeline_editing_tip()); // OK, ticked
    // Only OK with the box ticked writes the flag file, and it holds "1".
    EXPECT_EQ(read_file(flag), "1");
    ASSERT_EQ(dialogs_.tip_requests.size(), 3u);
    // Once the flag exists the tip is skipped altogether and the call still returns true.
    EXPECT_TRUE(show_timeline_editing_tip()); // hidden now: nothing shown
    EXPECT_EQ(dialogs_.tip_requests.size(), 3u);

    const auto& tip = dialogs_.tip_requests[0];
    EXPECT_EQ(tip.title, "Timeline Editing Tip");
    EXPECT_EQ(tip.checkbox_label, "Don't show this again");
    EXPECT_EQ(tip.ok_label, "OK");
    EXPECT_EQ(tip.message.substr(0, 40), "The combined Overlay has many controls, ");
}

TEST_F(DialogsTest, TheTipReportsAHideChoiceThatCannotBeStored) {
    // The per-user folder's place is taken by a file.
    std::ofstream(folder_.path() / "Velotrace") << "not a folder";
    ScopedEnv appdata("APPDATA", folder_.path().string());
    dialogs_.tip_answers = {{true, true}};
    // The flag's folder cannot be created over a file, so the ticked choice is not stored and the
    // call returns false.
    EXPECT_FALSE(show_timeline_editing_tip());
}

TEST(CompanionProgram, PathsOfTheInstall) {
    // Folder and name are joined with one slash, whether or not the folder ends in one; an empty
    // folder gives an empty path, never a bare program name.
    EXPECT_EQ(platform::companion_program_path("/opt/velotrace/", "Velodesk"),
              "/opt/velotrace/Velodesk");
    EXPECT_EQ(platform::companion_program_path("/opt/velotrace", "Velodesk"),
              "/opt/velotrace/Velodesk");
    EXPECT_EQ(platform::companion_program_path("", "Velodesk"), "");
    EXPECT_EQ(platform::companion_program_path(),
              platform::companion_install_folder() + "/" + platform::companion_program_name());
    // The built-in install folder is absolute.
    EXPECT_EQ(platform::companion_install_folder().front(), '/');

    using Env = std::map<std::string, std::string>;
    // XDG_DATA_HOME is used only when absolute; "rel" falls back to HOME/.local/share, and a
    // relative or unset HOME gives no folder at all.
    const std::pair<Env, const char*> cases[] = {
        {{{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}},
         "/x/Velotrace/ActivityImport/ImportedActivities"},
        {{{"XDG_DATA_HOME", "rel"}, {"HOME", "/h"}},
         "/h/.local/share/Velotrace/ActivityImport/ImportedActivities"},
        {{{"HOME", "/h"}}, "/h/.local/share/Velotrace/ActivityImport/ImportedActivities"},
        {{{"HOME", "h"}}, nullptr},
        {{}, nullptr},
    };
    for (const auto& [env, expected] : cases) {
        // Stands in for getenv: unset names give nullptr, just as getenv does.
        const auto folder = platform::imported_activities_folder([&env](const char* name) {
            const auto it = env.find(name);
            return it == env.end() ? nullptr : it->second.c_str();
        });
        if (expected == nullptr) {
            EXPECT_FALSE(folder.has_value());
        } else {
            EXPECT_EQ(folder.value_or("").string(), expected);
        }
    }
}

// Runs the test in `folder` and back.
class ScopedWorkingFolder {
public:
    // Changes the working folder of the whole process, not just of this thread, and the destructor
    // returns to the folder saved before the change.
    explicit ScopedWorkingFolder(const fs::path& folder) : saved_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~ScopedWorkingFolder() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

TEST(CompanionProgram, StartsAsAnIndependentProcess) {
    test::TempDir folder;
    const fs::path install = folder.path() / "velotrace";
    fs::create_directories(install);
    // The stub stands in for the companion program; the script below has it record its arguments,
    // working folder, session and descriptors.
    fs::copy_file(VTC_COMPANION_STUB, install / "Velodesk");
    const fs::path record = folder.path() / "record";
    std::ofstream(folder.path() / "stub-script") << "record " << record.string() << "\n";
    // The stub reads stub-script from its working folder, which it takes from the test's own.
    const ScopedWorkingFolder in(folder.path());

    EXPECT_TRUE(internal::open_program(install.string(), "Velodesk"));
    // Not a child of ours: nothing is left to reap.
    errno = 0;
    // waitpid(-1, WNOHANG) fails with ECHILD only when the caller has no children at all, so the
    // started program is no child of the test, and no intermediate process is left unreaped.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // The program runs on its own; this waits up to 30000 rounds of 2 ms (60 s) until its record
    // reaches the "fd 2" line.
    for (int i = 0; i < 30000 && read_file(record).find("fd 2") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::string seen = read_file(record);
    // argv[0] is the full program path, and the working folder is the one the test had when it
    // called open_program.
    EXPECT_NE(seen.find("arg " + (install / "Velodesk").string() + "\ncwd " +
                        folder.path().string() + "\nsession "),
              std::string::npos)
        << seen;
    // A session of its own, apart from the host's.
    EXPECT_EQ(seen.find("session " + std::to_string(::getsid(0)) + "\n"), std::string::npos)
        << seen;
    // The three standard descriptors all point at /dev/null, not at whatever the test process had
    // open there.
    EXPECT_NE(seen.find("fd 0 /dev/null\nfd 1 /dev/null\nfd 2 /dev/null\nfd 3 "), std::string::npos)
        << seen;

    const fs::path other = folder.path() / "other-link";
    // A second hard link makes open_program refuse the program file.
    fs::create_hard_link(install / "Velodesk", other);
    EXPECT_FALSE(internal::open_program(install.string(), "Velodesk")); // a second link
    fs::remove(other);
    // Read-only for the owner: the execute bits are gone.
    fs::permissions(install / "Velodesk", fs::perms::owner_read);
    EXPECT_FALSE(internal::open_program(install.string(), "Velodesk")); // cannot be executed
    EXPECT_FALSE(internal::open_program(install.string(), "missing"));
    // An empty install folder is refused outright.
    EXPECT_FALSE(internal::open_program("", "Velodesk"));
}

} // namespace
} // namespace vtc
