// Replacing a set of files all or nothing: a failure or a kill at every step of the switch
// leaves the old set complete (after the next update has finished what was left), a commit
// leaves the new set and no workspace, and leftovers that are not this user's are never touched.

#include "platform/files/folder_update.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <linux/fs.h>
#include <map>
#include <sstream>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace vtc::platform;
namespace fs = std::filesystem;
using Step = FolderUpdateStep;
using Tree = std::map<std::string, std::string>;

// Makes any missing parent folders first, so staged files can sit in subfolders that do not exist
// yet.
void write_text(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Every entry below the folder: files with their bytes and mode, folders with a '/'.
Tree snapshot(const fs::path& folder) {
    Tree tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string path = entry.path().lexically_relative(folder).string();
        // lstat records a link as a link instead of the file it points to. The mode is written as
        // a decimal number, so 0644 reads 420 and 0755 reads 493.
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        if (S_ISDIR(status.st_mode)) {
            // A trailing '/' keeps a folder key apart from a file of the same name.
            tree[path + "/"] = "";
        } else if (S_ISLNK(status.st_mode)) {
            tree[path] = "link to " + fs::read_symlink(entry.path()).string();
        } else {
            tree[path] = vtc::test::read_file(entry.path()) + " mode " +
                         std::to_string(status.st_mode & 0777);
        }
    }
    return tree;
}

// The old set in the folder, and the new one as it is staged. Switched in name order, the record
// last: 0 "extra" (new), 1 "lib/data", 2 "lib/plugins/fresh" (in a new folder), 3 "program",
// 4 "record"; "lib/only-old" is no part of the update.
const Tree kOld = {{"lib/", ""},
                   {"lib/data", "old data mode 420"},
                   {"lib/only-old", "kept mode 420"},
                   {"program", "old program mode 493"},
                   {"record", "old record mode 420"}};
// The expected new set still holds lib/only-old: a file left out of the staged set stays as it
// was.
const Tree kNew = {{"extra", "extra mode 420"},
                   {"lib/", ""},
                   {"lib/data", "new data mode 420"},
                   {"lib/only-old", "kept mode 420"},
                   {"lib/plugins/", ""},
                   {"lib/plugins/fresh", "fresh mode 420"},
                   {"program", "new program mode 493"},
                   {"record", "new record mode 420"}};

// Gives each switched file its mode: 0755 for the program and 0644 for the rest, matching the
// modes in both trees.
unsigned mode_of(std::string_view path) {
    return path == "program" ? 0755 : 0644;
}

class FolderUpdateTest : public ::testing::Test {
protected:
    // Rebuilds the old set with fixed modes so snapshots compare exactly; the table tests call it
    // again after wiping the root for each case.
    void SetUp() override {
        write_text(root() / "program", "old program");
        write_text(root() / "lib/data", "old data");
        write_text(root() / "lib/only-old", "kept");
        write_text(root() / "record", "old record");
        fs::permissions(root() / "program", fs::perms(0755));
        for (const char* file : {"lib/data", "lib/only-old", "record"}) {
            fs::permissions(root() / file, fs::perms(0644));
        }
        ASSERT_EQ(snapshot(root()), kOld);
    }

    fs::path root() const { return dir_.path() / "root"; }
    // Where the child writes the new set once the update has begun; it lies inside the folder
    // being updated.
    fs::path staged() const { return root() / kFolderUpdateWorkspace / "new"; }

    // The values double as the child's exit codes; killed is returned only by the parent, when the
    // child died of SIGKILL.
    enum Outcome { committed = 0, not_committed = 1, not_begun = 2, killed = 9 };

    // One update in a child process, so that the probe may kill it.
    Outcome run_update(const FolderUpdateProbe& probe) {
        // A SIGKILL raised by the probe ends only the child, so the test can inspect the folder
        // exactly as a killed update left it.
        const pid_t child = ::fork();
        if (child == 0) {
            const UniqueFd folder(::open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            auto update = FolderUpdate::begin(folder.get(), probe);
            if (!update) {
                ::_exit(not_begun);
            }
            write_text(staged() / "extra", "extra");
            write_text(staged() / "lib/data", "new data");
            write_text(staged() / "lib/plugins/fresh", "fresh");
            write_text(staged() / "program", "new program");
            write_text(staged() / "record", "new record");
            // "record" is named as the file to switch last, matching index 4 in the step order.
            const bool done = update->commit(mode_of, "record");
            // Resetting runs the update's teardown before _exit, which skips every other
            // destructor and exit handler in the child.
            update.reset();
            ::_exit(done ? committed : not_committed);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
            return killed;
        }
        // Any other end, such as a different signal, counts as not_begun.
        return WIFEXITED(status) ? static_cast<Outcome>(WEXITSTATUS(status)) : not_begun;
    }

    bool workspace_left() const { return fs::exists(root() / kFolderUpdateWorkspace); }

    vtc::test::TempDir dir_;
};

TEST_F(FolderUpdateTest, EveryStepCutShortLeavesTheOldSetOrTheCommittedNewOne) {
    enum class Action { fail, kill };
    // Each case stops the update at one step and index of the probe, either by returning an error
    // or by killing the process. It then states the tree expected once the next update has run.
    struct Case {
        const char* name;
        Step step;
        std::size_t index;
        Action action;
        int error;         // for Action::fail
        bool no_exchange;  // the file system cannot exchange names
        const Tree& after; // once the next update has finished what was left
    };
    const Case cases[] = {
        {"staging fails", Step::staged, 0, Action::fail, ENOSPC, false, kOld},
        {"journal cannot be written", Step::journal, 0, Action::fail, ENOSPC, false, kOld},
        {"killed before the journal", Step::journal, 0, Action::kill, 0, false, kOld},
        {"folder cannot be made", Step::make_folder, 0, Action::fail, ENOSPC, false, kOld},
        {"killed making a folder", Step::make_folder, 0, Action::kill, 0, false, kOld},
        {"new file cannot move in", Step::move_in, 0, Action::fail, EIO, false, kOld},
        {"a file cannot be replaced", Step::exchange, 1, Action::fail, EPERM, false, kOld},
        {"killed after one exchange", Step::move_in, 2, Action::kill, 0, false, kOld},
        {"killed before the program", Step::exchange, 3, Action::kill, 0, false, kOld},
        {"record cannot be replaced", Step::exchange, 4, Action::fail, EBUSY, false, kOld},
        {"no exchange: all switched", Step::clean, 0, Action::fail, 0, true, kNew},
        {"no exchange: killed aside", Step::set_aside, 3, Action::kill, 0, true, kOld},
        {"no exchange: killed between", Step::move_in, 3, Action::kill, 0, true, kOld},
        {"no exchange: cannot move in", Step::move_in, 4, Action::fail, EIO, true, kOld},
        {"commit fails", Step::commit, 0, Action::fail, EIO, false, kOld},
        {"killed before the commit", Step::commit, 0, Action::kill, 0, false, kOld},
        {"killed after the commit", Step::clean, 0, Action::kill, 0, false, kNew},
        {"putting back fails", Step::restore, 2, Action::fail, EIO, false, kOld},
        {"killed putting back", Step::restore, 2, Action::kill, 0, false, kOld},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Wiping and rebuilding the root keeps one case's leftovers from reaching the next.
        fs::remove_all(root());
        SetUp();
        // The putting back cases need a switch that fails first.
        const bool fail_to_roll_back = c.step == Step::restore;
        // The probe returns 0 to let a step go ahead and an error number to fail it. Refusing
        // every exchange with EINVAL makes the update switch files by the set_aside and move_in
        // steps.
        const FolderUpdateProbe probe = [&c, fail_to_roll_back](Step step, std::size_t index) {
            if (c.no_exchange && step == Step::exchange) {
                return EINVAL;
            }
            // Failing the commit first forces a switch back, so the restore step named by the case
            // is reached.
            if (fail_to_roll_back && step == Step::commit) {
                return EIO;
            }
            if (step != c.step || index != c.index) {
                return 0;
            }
            // raise does not return for SIGKILL, so a killed case never reaches the return below.
            if (c.action == Action::kill) {
                ::raise(SIGKILL);
            }
            return c.error;
        };
        const Outcome outcome = run_update(probe);
        if (c.action == Action::kill) {
            EXPECT_EQ(outcome, killed);
            // A killed update cannot clear its workspace, so the leftovers must still be there.
            EXPECT_TRUE(workspace_left());
            // Whatever moment: the program is one version or the other, whole.
            const Tree now = snapshot(root());
            const auto program = now.find("program");
            ASSERT_NE(program, now.end());
            EXPECT_TRUE(program->second == kOld.at("program") ||
                        program->second == kNew.at("program"))
                << program->second;
        } else if (c.step == Step::staged) {
            EXPECT_EQ(outcome, not_begun);
        } else {
            // after is a reference into kOld or kNew, so comparing addresses tells which set the
            // case expects; the new set means the commit went through.
            EXPECT_EQ(outcome, &c.after == &kNew ? committed : not_committed);
        }
        if (fail_to_roll_back) {
            EXPECT_TRUE(workspace_left()); // the journal stays for the next update
        } else if (c.action == Action::fail) {
            // A failed step must already have put the tree back by itself; a killed one is judged
            // only after recovery below.
            EXPECT_EQ(snapshot(root()), c.after);
        }

        // The next update finishes what was left first, even when it fails itself.
        EXPECT_EQ(run_update([](Step step, std::size_t) { return step == Step::staged ? EIO : 0; }),
                  not_begun);
        // Failing at the staged step shows that recovery ran while beginning, before anything new
        // was staged.
        EXPECT_EQ(snapshot(root()), c.after);
        // And one that runs through installs the new set, leaving nothing behind.
        EXPECT_EQ(run_update({}), committed);
        // From either starting state, a run with no failures ends in exactly the new set.
        EXPECT_EQ(snapshot(root()), kNew);
    }
}

TEST_F(FolderUpdateTest, AFileThatCannotBeReplacedLeavesTheOldSet) {
    // An immutable file cannot be renamed, not even by the superuser.
    const UniqueFd data(::open((root() / "lib/data").c_str(), O_RDONLY | O_CLOEXEC));
    int flags = 0;
    // The comma operator sets the flag bit and then runs the second ioctl. If either call fails,
    // as where the file system has no such flag or the caller lacks the right to set it, the test
    // is skipped.
    if (::ioctl(data.get(), FS_IOC_GETFLAGS, &flags) != 0 ||
        (flags |= FS_IMMUTABLE_FL, ::ioctl(data.get(), FS_IOC_SETFLAGS, &flags)) != 0) {
        GTEST_SKIP() << "no immutable files here";
    }
    const Outcome outcome = run_update({});
    // The flag is cleared before any check, so the file can be removed with the temporary folder
    // even when an expectation fails.
    flags &= ~FS_IMMUTABLE_FL;
    ASSERT_EQ(::ioctl(data.get(), FS_IOC_SETFLAGS, &flags), 0);
    // With an empty probe, the only failure comes from the immutable lib/data.
    EXPECT_EQ(outcome, not_committed);
    EXPECT_EQ(snapshot(root()), kOld);
}

TEST_F(FolderUpdateTest, LeftoversThatAreNotThisUsersAreNeverTouched) {
    // A journal outside the root with a valid header, which the workspace link below leads to.
    const fs::path elsewhere = dir_.path() / "elsewhere";
    write_text(elsewhere / "journal", "VTC-FOLDER-UPDATE-1\n");
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"a link", [&] { fs::create_symlink(elsewhere, root() / kFolderUpdateWorkspace); }},
        {"open to others",
         [&] {
             fs::create_directory(root() / kFolderUpdateWorkspace);
             // A real folder under the workspace name, but readable by other users.
             fs::permissions(root() / kFolderUpdateWorkspace, fs::perms(0755));
         }},
        {"a file", [&] { write_text(root() / kFolderUpdateWorkspace, "x"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all deletes a link itself and not what it points to, so elsewhere survives
        // between cases.
        fs::remove_all(root() / kFolderUpdateWorkspace);
        c.make();
        const Tree before = snapshot(root());
        const UniqueFd folder(::open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // Both beginning and recovery must refuse such a workspace rather than use or delete it.
        EXPECT_FALSE(FolderUpdate::begin(folder.get()));
        EXPECT_FALSE(recover_folder_update(folder.get()));
        EXPECT_EQ(snapshot(root()), before);
        // Recovery must not have followed the link into the other journal.
        EXPECT_EQ(vtc::test::read_file(elsewhere / "journal"), "VTC-FOLDER-UPDATE-1\n");
    }
}

TEST_F(FolderUpdateTest, OneUpdateAtATime) {
    const UniqueFd folder(::open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto first = FolderUpdate::begin(folder.get());
    ASSERT_TRUE(first);
    // While the first update lives, neither a second begin nor a recovery may take the folder.
    EXPECT_FALSE(FolderUpdate::begin(folder.get()));
    EXPECT_FALSE(recover_folder_update(folder.get()));
    first.reset();
    EXPECT_FALSE(workspace_left());
    // With no workspace left, recovery finds nothing to finish and reports success.
    EXPECT_TRUE(recover_folder_update(folder.get())); // nothing to do
    EXPECT_EQ(snapshot(root()), kOld);
}

TEST_F(FolderUpdateTest, OnlyPlainFilesAndFoldersReplaceTheirOwnKind) {
    struct Case {
        const char* name;
        std::function<void()> stage;
    };
    const Case cases[] = {
        {"a link", [&] { fs::create_symlink("/etc/passwd", staged() / "link"); }},
        {"a file over a folder", [&] { write_text(staged() / "lib", "x"); }},
        {"a folder over a file", [&] { write_text(staged() / "program/inner", "x"); }},
        {"into a linked folder",
         [&] {
             fs::remove_all(root() / "lib");
             // lib becomes a link out of the root, so a staged lib/data would be written through
             // it.
             fs::create_symlink(dir_.path(), root() / "lib");
             write_text(staged() / "lib/data", "x");
         }},
        {"the workspace itself", [&] { write_text(staged() / kFolderUpdateWorkspace / "x", "x"); }},
        {"no last file", [&] { fs::remove(staged() / "record"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root());
        SetUp();
        const UniqueFd folder(::open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        auto update = FolderUpdate::begin(folder.get());
        ASSERT_TRUE(update);
        // The last file is staged before each case, so "no last file" has one to remove and every
        // other case fails only for its own entry.
        write_text(staged() / "record", "new record");
        c.stage();
        Tree before = snapshot(root());
        // Workspace entries are dropped because after the failed commit and the reset the
        // workspace must be gone, while everything else stays as it was.
        std::erase_if(before, [](const auto& entry) {
            return entry.first.starts_with(kFolderUpdateWorkspace);
        });
        EXPECT_FALSE(update->commit(mode_of, "record"));
        update.reset();
        EXPECT_EQ(snapshot(root()), before);
    }
}

TEST(FolderUpdateJournal, OnlyAWellFormedJournalReads) {
    // A header line comes first, then folder lines, then file lines. Each file line holds the next
    // inode, the previous inode or '-' when there was none, and a relative path, all tab
    // separated.
    const std::string good = "VTC-FOLDER-UPDATE-1\n"
                             "folder\tOFX/Plugins\n"
                             "file\t12\t-\tOFX/Plugins/Velotrace.ofx\n"
                             "file\t13\t7\tMark Activity Regions.lua\n";
    const auto journal = parse_folder_update_journal(good);
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->folders, std::vector<std::string>{"OFX/Plugins"});
    ASSERT_EQ(journal->files.size(), 2u);
    EXPECT_EQ(journal->files[0].next, 12u);
    EXPECT_EQ(journal->files[0].previous, std::nullopt);
    EXPECT_EQ(journal->files[1].previous, 7u);
    EXPECT_EQ(journal->files[1].path, "Mark Activity Regions.lua");
    // Formatting the parsed journal gives back the same bytes, so each journal has a single
    // spelling.
    EXPECT_EQ(format_folder_update_journal(*journal), good);

    const std::string header = "VTC-FOLDER-UPDATE-1\n";
    // Each entry breaks one rule of that format; the plain path cases refuse climbing out,
    // absolute paths, empty components and dot components.
    for (const std::string& bad : {
             std::string("VTC-FOLDER-UPDATE-2\n"),
             header + "file\t12\t-\ta",                      // no end of line
             header + "file\t12\t-\ta\nfolder\tb\n",         // a folder after a file
             header + "file\t012\t-\ta\n",                   // leading zero
             header + "file\t0\t-\ta\n",                     // no inode 0
             header + "file\t12\t18446744073709551616\ta\n", // past 64 bits
             header + "file\t12\t\ta\n",                     // old inode missing
             header + "file\t12\t-\t../a\n",
             header + "file\t12\t-\t/a\n",
             header + "file\t12\t-\ta//b\n",
             header + "file\t12\t-\ta/./b\n",
             header + "file\t12\t-\ta\tb\n", // a tab in the path
             header + "folder\t" + std::string(256, 'x') + "\n",
             header + "folder\ta/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q\n", // 17 levels
             header + "link\t12\t-\ta\n",
         }) {
        EXPECT_FALSE(parse_folder_update_journal(bad)) << bad;
    }
}

} // namespace
