#pragma once

// Replacing a set of files in a folder all or nothing. The new files are staged in a workspace
// inside the folder (so on its file system), then switched in one by one: an existing file is
// exchanged with its replacement in one step (renameat2 RENAME_EXCHANGE) and the old file stays
// in the workspace; where the file system cannot exchange, the old file first gets a second name
// in the workspace (a hard link) and the new one then replaces it in one rename. Either way a
// name never stands empty. Before the first switch a journal names every file with the
// inode of its old and of its new version. Until the journal is removed (the commit), a failure
// puts every old file back, and so does the next update of the folder after the process was
// killed or the machine stopped. One update at a time: the workspace is locked (flock) while an
// update or a recovery holds it.
//
// The workspace is <folder>/.vtc-install, a folder of mode 0700 owned by the effective user,
// holding "new" (the staged files, laid out as below the folder; after an exchange, the old
// ones), "old" (the second names of old files), "journal" and "work" (what the update does before
// it stages, never switched in). It is removed when an update ends
// either way, unless old files could not be put back; the next update finishes that first. A
// workspace that is a link, belongs to another user or is open to others is never touched.
//
// One implementation per platform (folder_update_linux.cpp).

#include "platform/files/file.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtc::platform {

inline constexpr std::string_view kFolderUpdateWorkspace = ".vtc-install";

// The steps of an update, where a test can make one fail or stop the process.
enum class FolderUpdateStep {
    staged,      // the workspace is ready for the new files
    journal,     // before the journal is written
    make_folder, // before a missing folder is made (index: among the folders made)
    exchange,    // before an existing file is exchanged with its new version (index: the file)
    set_aside,   // before an old file gets its second name (no exchange on this file system)
    move_in,     // before a new file is moved to its name (over the old one without exchange)
    commit,      // every file switched; before the journal is removed
    clean,       // committed; before the workspace is removed
    restore,     // before a file's old version is put back (index: the file)
};

// Called before each step: 0 to go on, or an errno value for the step to fail with.
using FolderUpdateProbe = std::function<int(FolderUpdateStep step, std::size_t index)>;

class FolderUpdate {
public:
    // Begins an update of the folder open at `folder`: takes the workspace (made when missing)
    // and first finishes what an earlier update left there. Null when another update runs, the
    // workspace is not this user's own, or the earlier update cannot be finished. Never throws.
    static std::unique_ptr<FolderUpdate> begin(int folder, FolderUpdateProbe probe = {}) noexcept;
    // Removes the workspace, unless old files still need to be put back.
    ~FolderUpdate();
    FolderUpdate(const FolderUpdate&) = delete;
    FolderUpdate& operator=(const FolderUpdate&) = delete;

    // The empty folder to stage the new files in, laid out as below the folder.
    int staging() const noexcept { return staging_.get(); }
    // An empty folder of the workspace (mode 0700, reached by no one else) for work before the
    // files are staged; what it holds is never switched in.
    int work() const noexcept { return work_.get(); }

    // Stages a copy of what the folder open at `source` holds, as new folders and files of this
    // user laid out the same way: only folders and regular files with one name, each owned by
    // `owner`. Anything else there (a link, a device, another owner's file, a file with a second
    // name) or more than the staging limits make it fail, with part of it staged. The source
    // must not change meanwhile.
    bool stage_copy(int source, std::uint32_t owner) noexcept;

    // Gives every staged file the mode `mode_of` names for its path (relative, '/' between
    // names), then switches them all into the folder, the file `last` after all others. True
    // when every file is in place and the update is committed; false with the old files back
    // in place. Only plain files and folders may be staged (at most 16 levels, 10000 entries);
    // a staged file may replace only a plain file, a staged folder only a folder. Once only.
    bool commit(const std::function<unsigned(std::string_view path)>& mode_of,
                std::string_view last) noexcept;

private:
    FolderUpdate(UniqueFd folder, UniqueFd workspace, FolderUpdateProbe probe) noexcept;

    UniqueFd folder_;
    UniqueFd workspace_; // locked while this object lives
    UniqueFd staging_;
    UniqueFd work_;
    FolderUpdateProbe probe_;
    bool used_ = false;
    bool keep_ = false; // old files are still to be put back
};

// Finishes what an update of the folder left behind: puts the old files back when it was not
// committed, removes the workspace either way. True when nothing is left over (or there was
// nothing); false when another update runs, the workspace is not this user's own, or the old
// files cannot be put back. Never throws.
bool recover_folder_update(int folder) noexcept;

// The journal (exposed for its fuzz target). As text:
//   VTC-FOLDER-UPDATE-1 LF
//   "folder" TAB path LF                              a folder the update makes, parents first
//   "file" TAB new inode TAB old inode or "-" TAB path LF   in the order of the switch
// Paths are relative to the updated folder: names of 1 to 255 bytes without control characters
// or '/', never "." or "..", joined by '/', at most 16 of them and 4095 bytes in all. Inodes are
// decimal without leading zeros and not 0. All folder lines come before the file lines; at most
// 10000 lines and 4 MiB in all; anything else makes the journal unreadable.
struct FolderUpdateJournal {
    struct File {
        std::string path;
        std::uint64_t next = 0;                // inode of the new version
        std::optional<std::uint64_t> previous; // inode of the old version; none: no old file
    };
    std::vector<std::string> folders;
    std::vector<File> files;
};

// None when the text breaks any rule above. Throws only when memory runs out.
std::optional<FolderUpdateJournal> parse_folder_update_journal(std::string_view text);
// Empty when the journal breaks a rule.
std::string format_folder_update_journal(const FolderUpdateJournal& journal);

} // namespace vtc::platform
