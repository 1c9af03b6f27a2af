// The activity-import launcher against a stand-in companion (companion_stub.cpp) copied into a
// private install folder, with the scripted wait dialog.

#include "plugin_services/activity_import.h"

#include "plugin_services/dialogs.h"
#include "plugin_services/import_answer.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vtc {
namespace {

namespace fs = std::filesystem;
using vtc::test::read_file;
using namespace std::chrono_literals;

// Truncates before writing, so a rewritten stub script never keeps the tail of a longer earlier
// one.
void write_file(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Polls every 2 ms until the file exists and is non-empty, since the writer may have created it
// without filling it yet. Returns false after the limit, which is 60 s by default.
bool wait_for_file(const fs::path& path, std::chrono::milliseconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(path) && !read_file(path).empty()) {
            return true;
        }
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

// Gone, or a zombie nobody reaped yet: either way it runs no more.
bool process_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    if (text.empty()) {
        return true;
    }
    // A missing /proc entry reads as empty text. The state letter comes after the last ')' and one
    // space, because the command name in parentheses may itself contain ')' or spaces. Z is a
    // zombie and X is dead.
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() &&
           (text[close + 2] == 'Z' || text[close + 2] == 'X');
}

// Waits at most about 60 s (30000 polls 2 ms apart), then checks once more, so a process that ends
// during the last sleep still counts.
bool wait_process_ended(pid_t pid) {
    for (int i = 0; i < 30000 && !process_ended(pid); ++i) {
        std::this_thread::sleep_for(2ms);
    }
    return process_ended(pid);
}

// Reads the process id that the stub wrote as decimal text. std::stol throws when the file is
// empty or is not a number.
pid_t read_pid(const fs::path& path) {
    return static_cast<pid_t>(std::stol(read_file(path)));
}

// Builds a fresh install for each test: the stub copied in as the program with owner-only
// permissions, an imported-activities folder, and the scripted dialogs installed as the dialog
// backend. The destructor puts the previous backend back.
class ActivityImportTest : public ::testing::Test {
protected:
    ActivityImportTest() {
        fs::create_directories(install_);
        fs::create_directories(imported_ / "a1");
        fs::copy_file(VTC_COMPANION_STUB, program_);
        fs::permissions(program_, fs::perms::owner_all);
        previous_ = internal::set_dialog_backend(&dialogs_);
    }
    ~ActivityImportTest() override { internal::set_dialog_backend(previous_); }

    internal::ImportLocations locations() const {
        // The install folder, the program's file name within it, and the imported-activities
        // folder.
        return {install_.string(), "Velodesk", imported_.string()};
    }

    // The stub reads its commands, one per line, from stub-script next to the program. Rewriting
    // the file changes what the next run does.
    void script(const std::string& text) { write_file(install_ / "stub-script", text); }

    // A 1 MB FIT file inside the imported folder.
    fs::path fit_file(const std::string& name = "a1/activity.fit") {
        const fs::path path = imported_ / name;
        // 1 << 20 = 1048576 bytes.
        write_file(path, std::string(1 << 20, 'f'));
        return path;
    }

    ActivityImportResult run() { return internal::run_activity_import(locations()); }

    // Declared first because members are initialised in declaration order, and the paths below are
    // built from this temporary root.
    test::TempDir root_;
    fs::path install_ = root_.path() / "lib" / "velotrace";
    fs::path program_ = install_ / "Velodesk";
    fs::path imported_ =
        root_.path() / "data" / "Velotrace" / "ActivityImport" / "ImportedActivities";
    test::ScriptedDialogs dialogs_;
    platform::DialogBackend* previous_ = nullptr;
};

TEST_F(ActivityImportTest, AValidAnswerGivesTheFilesFinalPath) {
    const fs::path fit = fit_file();
    const fs::path record = root_.path() / "record";
    // The stub records what it saw into record, then answers with the FIT file's path.
    script("record " + record.string() + "\nanswer " + fit.string() + "\n");
    const ActivityImportResult result = run();
    EXPECT_EQ(result.path, fit.string());
    EXPECT_EQ(result.error, "");

    // The command line, the working folder and nothing but the three standard streams.
    const std::string seen = read_file(record);
    // Expects argv[0] to be the program path, then the flag and the tag en. The working folder is
    // the install folder, the session is the test's own, and the stub leads its own process group.
    EXPECT_NE(seen.find("arg " + program_.string() + "\narg --import-activity\narg en\ncwd " +
                        install_.string() + "\nsession " + std::to_string(::getsid(0)) +
                        "\ngroup leader yes\n"),
              std::string::npos)
        << seen;
    EXPECT_NE(seen.find("fd 0 /dev/null\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("fd 1 pipe:"), std::string::npos) << seen;
    EXPECT_NE(seen.find("fd 2 /dev/null\n"), std::string::npos) << seen;
    // Besides those, only what the stub opened itself: its script, the record, /proc/self/fd.
    std::size_t fds = 0;
    for (std::size_t at = seen.find("\nfd "); at != std::string::npos;
         at = seen.find("\nfd ", at + 1)) {
        ++fds;
    }
    // Six descriptors in all: the three standard streams plus the script, the record and the
    // /proc/self/fd listing. Any other would have been inherited from the launcher.
    EXPECT_EQ(fds, 6u) << seen;
    EXPECT_NE(seen.find(" " + (install_ / "stub-script").string() + "\n"), std::string::npos);
    EXPECT_NE(seen.find(" " + record.string() + "\n"), std::string::npos);

    // The wait dialog's texts and tick.
    ASSERT_EQ(dialogs_.wait_requests.size(), 1u);
    EXPECT_EQ(dialogs_.wait_requests[0].title, "Import from COROS / Garmin...");
    EXPECT_EQ(dialogs_.wait_requests[0].text,
              "Choose an activity in the import window. Resolve will apply it when you finish.");
    EXPECT_EQ(dialogs_.wait_requests[0].cancel_label, "Cancel");
    EXPECT_EQ(dialogs_.wait_requests[0].tick_interval, 30ms);
}

TEST_F(ActivityImportTest, OutcomesOfTheCompanion) {
    const fs::path fit = fit_file();
    // Carries the same path as a valid answer plus a third member "x". The launcher refuses it.
    write_file(root_.path() / "third-member",
               "{\"version\":1,\"path\":\"" + fit.string() + "\",\"x\":0}\n");
    struct Case {
        const char* name;
        std::string script;
        ActivityImportResult expected;
    };
    // 8193 and 8192 bytes bracket the 8192-byte output cap. One byte over fails outright, and
    // exactly the cap fails too when those bytes are not an answer.
    const Case cases[] = {
        {"exit 0 without an answer", "", {}},
        {"a refused answer",
         "bytes " + (root_.path() / "third-member").string() + "\n",
         {"", kImportFailedMessage}},
        {"a valid answer, then exit 1",
         "answer " + fit.string() + "\nexit 1\n",
         {"", kImportFailedMessage}},
        {"8193 bytes of output", "flood 8193\n", {"", kImportFailedMessage}},
        {"8192 bytes that are no answer", "flood 8192\n", {"", kImportFailedMessage}},
        {"a crash", "answer " + fit.string() + "\ncrash\n", {"", kImportFailedMessage}},
        {"slow, then a valid answer",
         "sleep 200\nanswer " + fit.string() + "\n",
         {fit.string(), ""}},
    };
    // Each case rewrites the script and runs the same install again. An empty expected result
    // means no path and no error.
    for (const Case& c : cases) {
        script(c.script);
        const ActivityImportResult result = run();
        EXPECT_EQ(result.path, c.expected.path) << c.name;
        EXPECT_EQ(result.error, c.expected.error) << c.name;
    }
}

TEST_F(ActivityImportTest, OutputBeyondTheCapEndsTheImportAtOnce) {
    // The companion writes one byte too many and stays: the import fails without waiting for
    // it (waited for, it would hold the test ten minutes), and ends it.
    const fs::path pid_file = root_.path() / "pid";
    // The stub writes its pid first so the test can check that it was ended. It then floods past
    // the cap and would sleep ten minutes.
    script("pid " + pid_file.string() + "\nflood 8193\nsleep 600000\n");
    const ActivityImportResult result = run();
    EXPECT_EQ(result.error, kImportFailedMessage);
    // Checked once, with no waiting: the launcher must have ended the companion before it
    // returned.
    EXPECT_TRUE(process_ended(read_pid(pid_file)));
}

TEST_F(ActivityImportTest, CancelTerminatesTheCompanion) {
    const fs::path pid_file = root_.path() / "pid";
    script("pid " + pid_file.string() + "\nsleep 600000\n");
    // The scripted dialog reports cancel only once the stub has written its pid, so the companion
    // is surely running when the cancel comes. The int argument is ignored.
    dialogs_.cancel_wait = [&](int) {
        return fs::exists(pid_file) && !read_file(pid_file).empty();
    };
    const ActivityImportResult result = run(); // not after the companion's ten minutes
    EXPECT_EQ(result.path, "");
    // Cancel gives neither a path nor an error message.
    EXPECT_EQ(result.error, "");
    EXPECT_TRUE(process_ended(read_pid(pid_file)));
}

TEST_F(ActivityImportTest, NothingTheCompanionStartedOutlivesTheImport) {
    const fs::path fit = fit_file();
    const fs::path grandchild = root_.path() / "grandchild";
    // The stub starts a grandchild that writes its own pid, then the stub answers.
    script("grandchild " + grandchild.string() + "\nanswer " + fit.string() + "\n");
    const ActivityImportResult result = run();
    EXPECT_EQ(result.path, fit.string());
    ASSERT_TRUE(wait_for_file(grandchild));
    // The grandchild may still be ending when the import returns, so this waits up to about 60 s
    // rather than checking once.
    EXPECT_TRUE(wait_process_ended(read_pid(grandchild)));
}

TEST_F(ActivityImportTest, ASecondImportIsRefusedWhileOneRuns) {
    const fs::path fit = fit_file();
    script("sleep 100\nanswer " + fit.string() + "\n");
    std::optional<ActivityImportResult> nested;
    // The outer import's wait dialog starts a nested run on its first tick. The outer companion
    // sleeps 100 ms, so a 30 ms tick comes while it still runs.
    dialogs_.before_tick = [&] {
        if (!nested) {
            nested = run();
        }
    };
    const ActivityImportResult result = run();
    ASSERT_TRUE(nested.has_value());
    EXPECT_EQ(nested->path, "");
    EXPECT_EQ(nested->error, kImportFailedMessage);
    EXPECT_EQ(result.path, fit.string());
    // The flag is clear again afterwards.
    dialogs_.before_tick = nullptr;
    EXPECT_EQ(run().path, fit.string());
}

TEST_F(ActivityImportTest, AnInstallThatCannotBeTrustedStartsNothing) {
    const fs::path ran = root_.path() / "ran";
    script("pid " + ran.string() + "\n");
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const fs::path moved = root_.path() / "elsewhere";
    // Each case spoils one part of the install. The launcher must report it as not installed,
    // start nothing (the stub would have written ran), and show no wait dialog.
    const Case cases[] = {
        {"a missing program", [&] { fs::remove(program_); }},
        {"a missing install folder", [&] { fs::remove_all(install_); }},
        {"a program with a second hard link",
         [&] { fs::create_hard_link(program_, root_.path() / "second"); }},
        {"a program that is a symbolic link",
         [&] {
             fs::rename(program_, moved);
             fs::create_symlink(moved, program_);
         }},
        {"a symbolic link on the folder path",
         [&] {
             fs::rename(root_.path() / "lib", root_.path() / "real-lib");
             fs::create_directory_symlink(root_.path() / "real-lib", root_.path() / "lib");
         }},
        {"a program that is a folder",
         [&] {
             fs::remove(program_);
             fs::create_directory(program_);
         }},
    };
    for (const Case& c : cases) {
        c.arrange();
        const ActivityImportResult result = run();
        EXPECT_EQ(result.path, "") << c.name;
        EXPECT_EQ(result.error, kImportNotInstalledMessage) << c.name;
        EXPECT_FALSE(fs::exists(ran)) << c.name;
        EXPECT_TRUE(dialogs_.wait_requests.empty()) << c.name;
        // Back to a clean install for the next case.
        fs::remove_all(root_.path() / "lib");
        fs::remove_all(root_.path() / "real-lib");
        fs::remove_all(root_.path() / "second");
        fs::remove_all(moved);
        fs::create_directories(install_);
        fs::copy_file(VTC_COMPANION_STUB, program_);
        fs::permissions(program_, fs::perms::owner_all);
        script("pid " + ran.string() + "\n");
    }
    // An empty imported-activities folder also counts as not installed.
    internal::ImportLocations no_data = locations();
    no_data.imported_folder.clear();
    EXPECT_EQ(internal::run_activity_import(no_data).error, kImportNotInstalledMessage);
}

TEST_F(ActivityImportTest, WithoutDialogsNothingStarts) {
    const fs::path ran = root_.path() / "ran";
    script("pid " + ran.string() + "\n");
    // With no dialog able to show, the import ends with no path and no error.
    dialogs_.showable = false;
    const ActivityImportResult result = run();
    EXPECT_EQ(result.path, "");
    EXPECT_EQ(result.error, "");
    // Gives a stub that was wrongly started time to write ran before the check.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(fs::exists(ran));
}

TEST_F(ActivityImportTest, AProgramThatCannotRunCannotOpenTheWindow) {
    // Read and write but no execute: the program passes the install checks yet cannot start, which
    // gives a message different from not installed, and no wait dialog opens.
    fs::permissions(program_, fs::perms::owner_read | fs::perms::owner_write);
    const ActivityImportResult result = run();
    EXPECT_EQ(result.error, kImportWindowFailedMessage);
    EXPECT_TRUE(dialogs_.wait_requests.empty());
}

TEST_F(ActivityImportTest, ALostExitStatusIsNeverSuccess) {
    const fs::path fit = fit_file();
    script("answer " + fit.string() + "\n");
    // A host that ignores SIGCHLD: the kernel reaps the companion itself.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction saved {};
    ::sigaction(SIGCHLD, &ignore, &saved);
    const ActivityImportResult ignored = run();
    ::sigaction(SIGCHLD, &saved, nullptr);
    EXPECT_EQ(ignored.error, kImportFailedMessage);

    // A host that reaps every child of the process as soon as it ends (here before the first
    // tick, so that the launcher never sees the status).
    dialogs_.before_tick = [] { ::waitpid(-1, nullptr, 0); };
    const ActivityImportResult reaped = run();
    // Same answer and same rule: with the status taken by someone else, the result is failure even
    // though the companion answered validly.
    EXPECT_EQ(reaped.error, kImportFailedMessage);
}

// Values 0 to 7 map to their own tags. 8 and -1, outside that range, fall back to en.
TEST(UiLanguageTag, EachLanguage) {
    const std::pair<UiLanguage, const char*> cases[] = {
        {0, "en"}, {1, "zh-Hans"}, {2, "zh-Hant"}, {3, "ja"}, {4, "de"},
        {5, "fr"}, {6, "it"},      {7, "ko"},      {8, "en"}, {-1, "en"},
    };
    for (const auto& [language, tag] : cases) {
        EXPECT_EQ(ui_language_tag(language), tag) << language;
    }
}

} // namespace
} // namespace vtc
