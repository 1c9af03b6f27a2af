/*
 * Carries out folder updates on Linux. It plans the switch from what is staged and writes the
 * journal, then makes missing folders and switches files by exchange, by hard link plus rename, or
 * by a rename to a free name. roll_back undoes a journal by checking the inode at each name. It
 * serves both a failed commit and finish_leftovers, which begin and recover_folder_update run
 * after take_workspace has locked the workspace. Paths are walked one name at a time from open
 * folder descriptors with O_NOFOLLOW, so no step follows a link. The journal's text form is parsed
 * and formatted here under the same path and count limits that staging applies.
 */
#include "platform/files/folder_update.h"

#include "platform/files/private_files.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vtc::platform {
namespace {

// Journal text must begin with this line; text with any other start is unreadable to the parser.
constexpr std::string_view kJournalHeader = "VTC-FOLDER-UPDATE-1\n";
constexpr std::string_view kFolderTag = "folder\t";
constexpr std::string_view kFileTag = "file\t";
// Names inside the workspace: the journal, the staging tree (which holds the old files after an
// exchange), the second names of old files, and the caller's work folder.
constexpr const char* kJournalName = "journal";
constexpr const char* kStagingName = "new";
constexpr const char* kAsideName = "old";
constexpr const char* kWorkName = "work";
// A 4 MiB cap on journal text, checked when reading, parsing and formatting.
constexpr std::size_t kMaxJournalBytes = std::size_t{4} << 20;
// One limit serves folder listings, staged entries and journal lines.
constexpr std::size_t kMaxEntries = 10000;
constexpr std::size_t kMaxDepth = 16;
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::size_t kMaxPathBytes = 4095;
// Removal goes deeper than staging accepts: whatever a tool left must go.
constexpr int kMaxRemoveDepth = 1024;
// How many times take_workspace tries again when the workspace is replaced between its open and
// its lock.
constexpr int kTakeAttempts = 4;

// Each folder step opens with O_NOFOLLOW, so a link in a folder's place fails instead of being
// entered.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Repeats openat while a signal interrupts it; otherwise returns -1 with errno set.
int open_at(int folder, const char* name, int flags) {
    int fd = -1;
    do {
        fd = ::openat(folder, name, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Checks a single path component: 1 to 255 bytes, not "." or "..", with no '/', no control byte
// below 0x20 and no DEL.
bool is_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameBytes || name == "." || name == "..") {
        return false;
    }
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F || c == '/';
    });
}

// Example: "a/b/c" passes as three names. "a//b" fails on the empty middle name, "/a" on an empty
// first name, a trailing '/' on an empty last name, and a 17th name on depth.
bool is_relative_path(std::string_view path) {
    if (path.empty() || path.size() > kMaxPathBytes) {
        return false;
    }
    std::size_t depth = 0;
    while (true) {
        const std::size_t slash = path.find('/');
        if (++depth > kMaxDepth || !is_name(path.substr(0, slash))) {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        path.remove_prefix(slash + 1);
    }
}

// "a/b/c" gives "a/b". A single name gives "", which open_folder treats as the base itself.
std::string_view parent_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string name_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Leaves out the '/' when either side is empty: joined("new", "") is "new", and joined("new",
// "a/b") is "new/a/b".
std::string joined(std::string_view first, std::string_view second) {
    std::string path(first);
    if (!path.empty() && !second.empty()) {
        path += '/';
    }
    path += second;
    return path;
}

// The folder at `relative` below `base` ("" is `base` itself), every step a plain folder reached
// without following a link. Empty with errno set otherwise (ENOENT: a step is missing).
UniqueFd open_folder(int base, std::string_view relative) {
    // Works on a duplicate, so resetting current never closes the caller's base.
    UniqueFd current(::fcntl(base, F_DUPFD_CLOEXEC, 0));
    while (current && !relative.empty()) {
        const std::size_t slash = relative.find('/');
        const std::string name(relative.substr(0, slash));
        // Each reset closes the previous step. A failed open leaves current empty, which ends the
        // loop with errno from openat.
        current.reset(open_at(current.get(), name.c_str(), kDirectoryFlags));
        relative =
            slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    }
    return current;
}

// Makes the folders of `relative` below `base` that are missing, owner-only.
UniqueFd make_private_folders(int base, std::string_view relative) {
    UniqueFd current(::fcntl(base, F_DUPFD_CLOEXEC, 0));
    while (current && !relative.empty()) {
        const std::size_t slash = relative.find('/');
        const std::string name(relative.substr(0, slash));
        // An existing name is accepted, but the open below then requires a real folder and fails
        // on a link.
        if (::mkdirat(current.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
            return {};
        }
        current.reset(open_at(current.get(), name.c_str(), kDirectoryFlags));
        relative =
            slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    }
    return current;
}

// What a name in a folder is, without following a link: none when missing; -1 inode on error.
struct Entry {
    bool exists = false;
    bool regular = false;
    bool directory = false;
    std::uint64_t inode = 0;
};

// Returns false only for an error other than ENOENT. A missing name gives true with exists false.
bool look_up(int folder, const std::string& name, Entry& entry) {
    entry = {};
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT;
    }
    entry.exists = true;
    entry.regular = S_ISREG(status.st_mode);
    entry.directory = S_ISDIR(status.st_mode);
    entry.inode = status.st_ino;
    return true;
}

// Up to `limit` names of the folder; false when it cannot be read or holds more.
bool read_names(int folder, std::size_t limit, std::vector<std::string>& names) {
    names.clear();
    // closedir closes whatever fdopendir was given, so it gets a duplicate. The duplicate shares
    // the file offset, hence rewinddir, so each call lists from the start.
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return false;
    }
    DIR* directory = ::fdopendir(copy);
    if (directory == nullptr) {
        ::close(copy);
        return false;
    }
    ::rewinddir(directory);
    bool ok = true;
    while (ok) {
        // readdir returns null both at the end and on an error; only errno tells the two apart.
        errno = 0;
        const dirent* item = ::readdir(directory);
        if (item == nullptr) {
            ok = errno == 0;
            break;
        }
        const std::string_view name(item->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        // Reaching the limit returns false but keeps the names already read.
        if (names.size() == limit) {
            ok = false;
            break;
        }
        names.emplace_back(name);
    }
    ::closedir(directory);
    return ok;
}

// Removes everything inside the folder, never following a link. True when it is empty.
bool clear_folder(int folder, int depth = 0) {
    // depth bounds the recursion at kMaxRemoveDepth levels.
    if (depth > kMaxRemoveDepth) {
        return false;
    }
    std::vector<std::string> names;
    // In batches, so that no folder is too large to empty.
    while (true) {
        // A listing cut off at kMaxEntries still returns its names. Once those are removed, the
        // next listing yields the rest. An empty listing ends the loop: true when the folder was
        // read to its end.
        const bool complete = read_names(folder, kMaxEntries, names);
        if (names.empty()) {
            return complete;
        }
        for (const std::string& name : names) {
            Entry entry;
            // look_up fails only on an error. A name gone since the listing has exists false and
            // is skipped below.
            if (!look_up(folder, name, entry)) {
                return false;
            }
            if (entry.directory) {
                const UniqueFd inner(open_at(folder, name.c_str(), kDirectoryFlags));
                if (!inner || !clear_folder(inner.get(), depth + 1) ||
                    ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) {
                    return false;
                }
            } else if (entry.exists && ::unlinkat(folder, name.c_str(), 0) != 0) {
                return false;
            }
        }
    }
}

// Moves a name to a place that must stay free: never over another file.
bool move_to_free_name(int from, const std::string& from_name, int to, const std::string& to_name) {
    // RENAME_NOREPLACE fails with EEXIST when to_name exists, so nothing is replaced. EINVAL means
    // the file system lacks the flag.
    if (::renameat2(from, from_name.c_str(), to, to_name.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL) {
        return false;
    }
    // No RENAME_NOREPLACE on this file system; the workspace lock keeps other updates out.
    Entry target;
    return look_up(to, to_name, target) && !target.exists &&
           ::renameat(from, from_name.c_str(), to, to_name.c_str()) == 0;
}

// A folder that cannot be opened and fsync failures are not reported; callers go on either way.
void sync_folder(int base, std::string_view relative) {
    const UniqueFd folder = open_folder(base, relative);
    if (folder) {
        ::fsync(folder.get());
    }
}

// Reads decimal with no leading zero, so "0" is refused too, and at most 20 digits. from_chars
// rejects a value above 2^64-1, and the end check rejects any trailing byte. "42" gives 42; "042"
// fails.
bool parse_inode(std::string_view text, std::uint64_t& value) {
    if (text.empty() || text.size() > 20 || text.front() == '0') {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// Takes the workspace: made when `create`, this user's own, locked, and still the folder's.
enum class Taken { taken, missing, refused };

// Each attempt makes the workspace (when create), opens it, checks its owner and mode, and locks
// it. It then checks by device and inode that the name still leads to the locked folder.
Taken take_workspace(int folder, bool create, UniqueFd& workspace) {
    const std::string name(kFolderUpdateWorkspace);
    for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
        if (create && ::mkdirat(folder, name.c_str(), 0700) != 0 && errno != EEXIST) {
            return Taken::refused;
        }
        workspace.reset(open_at(folder, name.c_str(), kDirectoryFlags));
        if (!workspace) {
            // Without create, a missing workspace is not an error: there is nothing to recover.
            return !create && errno == ENOENT ? Taken::missing : Taken::refused;
        }
        // Refuses a workspace of another user, or one with any group or other permission bit.
        struct stat status {};
        if (::fstat(workspace.get(), &status) != 0 || status.st_uid != ::geteuid() ||
            (status.st_mode & 077) != 0) {
            return Taken::refused;
        }
        int locked = -1;
        do {
            locked = ::flock(workspace.get(), LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            return Taken::refused; // another update holds it
        }
        // The holder before us may have removed it after we opened it.
        struct stat now {};
        if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_dev == status.st_dev && now.st_ino == status.st_ino) {
            return Taken::taken;
        }
        // A workspace removed during the wait means nothing is left to recover. With create, the
        // next attempt makes a fresh one.
        if (!create) {
            return Taken::missing;
        }
    }
    return Taken::refused;
}

// Reads one byte more than fstat reported, so a journal that grew meanwhile gives a different
// count and is refused, as is one that shrank.
std::optional<FolderUpdateJournal> read_journal(int workspace) {
    const UniqueFd file = open_regular_file_in(workspace, kJournalName);
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0 || status.st_size < 0 ||
        static_cast<std::uint64_t>(status.st_size) > kMaxJournalBytes) {
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(status.st_size) + 1, '\0');
    const std::int64_t got =
        read_at(file.get(), 0, reinterpret_cast<std::uint8_t*>(text.data()), text.size());
    if (got != status.st_size) {
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(got));
    return parse_folder_update_journal(text);
}

// Without a probe, every step goes on.
int probe_step(const FolderUpdateProbe& probe, FolderUpdateStep step, std::size_t index) {
    return probe ? probe(step, index) : 0;
}

// Puts the old version of every file of the journal back, last switched first, then removes the
// folders the update made. Every step looks at what is there, so running it again after it was
// cut short goes on where it stopped.
bool roll_back(int folder, int workspace, const FolderUpdateJournal& journal,
               const FolderUpdateProbe& probe) {
    // Parent paths whose entries changed, each synced once at the end.
    std::set<std::string, std::less<>> touched;
    // Counts down from the last file switched to the first.
    for (std::size_t i = journal.files.size(); i-- > 0;) {
        const FolderUpdateJournal::File& file = journal.files[i];
        if (probe_step(probe, FolderUpdateStep::restore, i) != 0) {
            return false;
        }
        const std::string_view parent = parent_of(file.path);
        const std::string name = name_of(file.path);
        const UniqueFd target = open_folder(folder, parent);
        if (!target) {
            // A new file with no old version whose folder is missing was never switched in, or was
            // already removed together with its folder.
            if (errno == ENOENT && !file.previous) {
                continue; // its folder was never made, or is already gone
            }
            return false;
        }
        touched.emplace(parent);
        Entry current;
        if (!look_up(target.get(), name, current)) {
            return false;
        }
        // The old version already stands at the name: this file was never switched, or was
        // restored earlier.
        if (current.exists && file.previous && current.inode == *file.previous) {
            continue;
        }
        // Any inode at the name other than the new version's means another change. That change is
        // left alone and the rollback stops.
        if (current.exists && (!current.regular || current.inode != file.next)) {
            return false; // not a file this update put there
        }
        // A file that had no old version is removed; a name that is already missing is fine.
        if (!file.previous) {
            if (current.exists && ::unlinkat(target.get(), name.c_str(), 0) != 0) {
                return false;
            }
            continue;
        }
        // The old version is in the staging folder (exchanged) or aside (moved there).
        UniqueFd holder;
        // After an exchange, the old file sits in new/ at the same relative path. After the
        // fallback, it has a second name in old/.
        for (const char* place : {kStagingName, kAsideName}) {
            UniqueFd candidate = open_folder(workspace, joined(place, parent));
            Entry entry;
            if (candidate && look_up(candidate.get(), name, entry) && entry.exists &&
                entry.regular && entry.inode == *file.previous) {
                holder = std::move(candidate);
                break;
            }
        }
        if (!holder) {
            return false;
        }
        // Over the new version in one step, or to the free name.
        if (current.exists ? ::renameat(holder.get(), name.c_str(), target.get(), name.c_str()) != 0
                           : !move_to_free_name(holder.get(), name, target.get(), name)) {
            return false;
        }
    }
    // Folders are removed in reverse order of creation, children before parents. AT_REMOVEDIR
    // fails on a folder that is not empty.
    for (std::size_t i = journal.folders.size(); i-- > 0;) {
        const std::string& path = journal.folders[i];
        const UniqueFd parent = open_folder(folder, parent_of(path));
        // Missing is fine; one that holds something else now stays.
        if (parent && ::unlinkat(parent.get(), name_of(path).c_str(), AT_REMOVEDIR) == 0) {
            touched.emplace(parent_of(path));
        }
    }
    for (const std::string& path : touched) {
        sync_folder(folder, path);
    }
    return true;
}

// What an earlier update left in the workspace: rolled back when not committed, then cleared.
bool finish_leftovers(int folder, int workspace, const FolderUpdateProbe& probe) {
    // A journal that is neither a regular file nor missing makes the leftovers impossible to
    // finish.
    const FolderEntry journal_entry = folder_entry(workspace, kJournalName);
    if (journal_entry == FolderEntry::regular) {
        const std::optional<FolderUpdateJournal> journal = read_journal(workspace);
        // The journal is removed only after the rollback succeeds, so a recovery that is cut short
        // is repeated next time.
        if (!journal || !roll_back(folder, workspace, *journal, probe) ||
            ::unlinkat(workspace, kJournalName, 0) != 0) {
            return false;
        }
        ::fsync(workspace);
    } else if (journal_entry != FolderEntry::missing) {
        return false;
    }
    // Whether committed or rolled back, whatever remains in the workspace is cleared.
    return clear_folder(workspace);
}

// The staged tree: folders parents first, then files, in name order; false for anything that
// is neither a plain file nor a folder, or past the limits.
bool list_staged(int folder, const std::string& prefix, std::size_t depth,
                 std::vector<std::string>& folders, std::vector<std::string>& files) {
    std::vector<std::string> names;
    if (!read_names(folder, kMaxEntries, names)) {
        return false;
    }
    // Name order fixes the order of the switch and of the journal lines.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        // The workspace's own name at the top level is refused, so it is never switched into the
        // folder.
        if (!is_name(name) || (depth == 0 && name == kFolderUpdateWorkspace)) {
            return false;
        }
        std::string path = joined(prefix, name);
        Entry entry;
        if (path.size() > kMaxPathBytes || !look_up(folder, name, entry) ||
            folders.size() + files.size() == kMaxEntries) {
            return false;
        }
        // depth counts the levels above this folder. A folder at depth 14 (15 names) is accepted,
        // and files inside it reach 16 names; a folder at depth 15 could hold a 17th name, so it
        // fails.
        if (entry.regular) {
            files.push_back(std::move(path));
        } else if (entry.directory && depth + 1 < kMaxDepth) {
            // A folder is listed before its contents, so parents always come before children.
            folders.push_back(path);
            const UniqueFd inner(open_at(folder, name.c_str(), kDirectoryFlags));
            if (!inner || !list_staged(inner.get(), path, depth + 1, folders, files)) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

// Copies the folders and single-named regular files of `owner` below `from` into `to` as new
// ones of this user; false for anything else or past the staging limits.
bool copy_owned_tree(int from, int to, std::uint32_t owner, std::size_t depth,
                     std::size_t& entries) {
    // entries counts across the whole tree; the count is shared through the recursion by
    // reference.
    std::vector<std::string> names;
    if (!read_names(from, kMaxEntries, names)) {
        return false;
    }
    for (const std::string& name : names) {
        if (!is_name(name) || (depth == 0 && name == kFolderUpdateWorkspace) ||
            ++entries > kMaxEntries) {
            return false;
        }
        struct stat status {};
        if (::fstatat(from, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            status.st_uid != owner) {
            return false;
        }
        if (S_ISDIR(status.st_mode) && depth + 1 < kMaxDepth) {
            // mkdirat fails on an existing name, so the copy only fills an empty destination.
            if (::mkdirat(to, name.c_str(), 0700) != 0) {
                return false;
            }
            const UniqueFd inner_from(open_at(from, name.c_str(), kDirectoryFlags));
            const UniqueFd inner_to(open_at(to, name.c_str(), kDirectoryFlags));
            if (!inner_from || !inner_to ||
                !copy_owned_tree(inner_from.get(), inner_to.get(), owner, depth + 1, entries)) {
                return false;
            }
        } else if (S_ISREG(status.st_mode) && status.st_nlink == 1) {
            // st_nlink == 1 refuses a file that has a second name.
            const UniqueFd file = open_regular_file_in(from, name);
            // The opened file must be the same device and inode as the one examined, so a name
            // swapped between fstatat and the open is refused.
            struct stat opened {};
            if (!file || ::fstat(file.get(), &opened) != 0 || opened.st_ino != status.st_ino ||
                opened.st_dev != status.st_dev || !copy_to_new_file(to, name, file.get(), 0600)) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

FolderUpdate::FolderUpdate(UniqueFd folder, UniqueFd workspace, FolderUpdateProbe probe) noexcept
    : folder_(std::move(folder)), workspace_(std::move(workspace)), probe_(std::move(probe)) {}

// The staging and work descriptors are closed before clearing. The workspace is removed only once
// it is empty, then the folder is synced so the removal lasts.
FolderUpdate::~FolderUpdate() {
    if (keep_) {
        return;
    }
    staging_.reset();
    work_.reset();
    if (clear_folder(workspace_.get())) {
        ::unlinkat(folder_.get(), std::string(kFolderUpdateWorkspace).c_str(), AT_REMOVEDIR);
        ::fsync(folder_.get());
    }
}

std::unique_ptr<FolderUpdate> FolderUpdate::begin(int folder, FolderUpdateProbe probe) noexcept {
    try {
        // The caller keeps its own descriptor; the update holds a duplicate.
        UniqueFd own(folder >= 0 ? ::fcntl(folder, F_DUPFD_CLOEXEC, 0) : -1);
        UniqueFd workspace;
        // Leftovers are finished and the workspace cleared first, so the mkdirat calls for new and
        // work below find free names.
        if (!own || take_workspace(own.get(), true, workspace) != Taken::taken ||
            !finish_leftovers(own.get(), workspace.get(), probe)) {
            return nullptr;
        }
        std::unique_ptr<FolderUpdate> update(
            new FolderUpdate(std::move(own), std::move(workspace), std::move(probe)));
        const int workspace_fd = update->workspace_.get();
        if (::mkdirat(workspace_fd, kStagingName, 0700) != 0 ||
            ::mkdirat(workspace_fd, kWorkName, 0700) != 0) {
            // Returning here destroys the update, whose destructor clears and removes the
            // workspace.
            return nullptr;
        }
        update->staging_.reset(open_at(workspace_fd, kStagingName, kDirectoryFlags));
        update->work_.reset(open_at(workspace_fd, kWorkName, kDirectoryFlags));
        if (!update->staging_ || !update->work_ ||
            probe_step(update->probe_, FolderUpdateStep::staged, 0) != 0) {
            return nullptr;
        }
        return update;
    } catch (...) {
        return nullptr;
    }
}

bool FolderUpdate::stage_copy(int source, std::uint32_t owner) noexcept {
    try {
        std::size_t entries = 0;
        // Fails after commit, without a staging folder, or with a negative source descriptor.
        return !used_ && staging_ && source >= 0 &&
               copy_owned_tree(source, staging_.get(), owner, 0, entries);
    } catch (...) {
        return false;
    }
}

bool FolderUpdate::commit(const std::function<unsigned(std::string_view path)>& mode_of,
                          std::string_view last) noexcept {
    if (used_ || !staging_) {
        return false;
    }
    // Set before anything can fail, so commit runs at most once even when it returns false.
    used_ = true;
    FolderUpdateJournal journal;
    bool journal_written = false;
    try {
        // Plan: what is staged, what it replaces, which folders are missing.
        std::vector<std::string> staged_folders;
        std::vector<std::string> staged_files;
        if (!list_staged(staging_.get(), {}, 0, staged_folders, staged_files)) {
            return false;
        }
        const auto last_file = std::find(staged_files.begin(), staged_files.end(), last);
        if (last_file == staged_files.end()) {
            return false;
        }
        // Moves last to the end and keeps the others in order: [a, b, c] with last "a" becomes [b,
        // c, a].
        std::rotate(last_file, last_file + 1, staged_files.end());

        std::set<std::string, std::less<>> missing;
        for (const std::string& path : staged_folders) {
            // Parents come first, so a child of a missing folder is known to be missing without
            // looking.
            if (missing.contains(parent_of(path))) {
                missing.insert(path);
                journal.folders.push_back(path);
                continue;
            }
            const UniqueFd parent = open_folder(folder_.get(), parent_of(path));
            Entry entry;
            // A staged folder over an existing non-folder stops the plan before anything has
            // changed.
            if (!parent || !look_up(parent.get(), name_of(path), entry) ||
                (entry.exists && !entry.directory)) {
                return false;
            }
            if (!entry.exists) {
                missing.insert(path);
                journal.folders.push_back(path);
            }
        }
        std::set<std::string, std::less<>> parents;
        for (const std::string& path : staged_files) {
            const std::string name = name_of(path);
            const UniqueFd staged_parent = open_folder(staging_.get(), parent_of(path));
            const UniqueFd file(staged_parent ? open_at(staged_parent.get(), name.c_str(),
                                                        O_RDONLY | O_NOFOLLOW | O_CLOEXEC)
                                              : -1);
            struct stat status {};
            // Each staged file gets its final mode and reaches the disk before the journal names
            // it.
            if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
                ::fchmod(file.get(), static_cast<mode_t>(mode_of(path) & 07777)) != 0 ||
                ::fsync(file.get()) != 0) {
                return false;
            }
            FolderUpdateJournal::File entry{path, status.st_ino, std::nullopt};
            // Inside a missing folder there is no old file. Otherwise an existing name must be a
            // regular file, and its inode becomes previous.
            if (!missing.contains(parent_of(path))) {
                const UniqueFd parent = open_folder(folder_.get(), parent_of(path));
                Entry old;
                if (!parent || !look_up(parent.get(), name, old) || (old.exists && !old.regular)) {
                    return false;
                }
                if (old.exists) {
                    entry.previous = old.inode;
                }
            }
            parents.emplace(parent_of(path));
            journal.files.push_back(std::move(entry));
        }

        const std::string text = format_folder_update_journal(journal);
        const int journal_fault = probe_step(probe_, FolderUpdateStep::journal, 0);
        // An empty text means a journal rule was broken. Nothing has been switched yet, so
        // returning false needs no rollback.
        if (text.empty() || journal_fault != 0 ||
            !write_new_file(workspace_.get(), kJournalName,
                            {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                            0600)) {
            return false;
        }
        journal_written = true;

        // From here on every failure puts the old files back.
        bool switched = true;
        for (std::size_t i = 0; switched && i < journal.folders.size(); ++i) {
            const std::string& path = journal.folders[i];
            const UniqueFd parent = open_folder(folder_.get(), parent_of(path));
            // Made folders get mode 0755, in journal order, parents first.
            switched = probe_step(probe_, FolderUpdateStep::make_folder, i) == 0 && parent &&
                       ::mkdirat(parent.get(), name_of(path).c_str(), 0755) == 0;
            parents.emplace(parent_of(path));
        }
        for (std::size_t i = 0; switched && i < journal.files.size(); ++i) {
            const FolderUpdateJournal::File& file = journal.files[i];
            const std::string name = name_of(file.path);
            const UniqueFd target = open_folder(folder_.get(), parent_of(file.path));
            const UniqueFd source = open_folder(staging_.get(), parent_of(file.path));
            // The plan holds only if the old inode is still there, or the name is still free for a
            // new file.
            Entry current;
            // Still what the plan saw.
            switched = target && source && look_up(target.get(), name, current) &&
                       current.exists == file.previous.has_value() &&
                       (!current.exists || (current.regular && current.inode == *file.previous));
            if (!switched) {
                break;
            }
            if (file.previous) {
                int fault = probe_step(probe_, FolderUpdateStep::exchange, i);
                // RENAME_EXCHANGE swaps both names in one step. The new file takes the name, and
                // the old one lands in staging, where roll_back looks for it.
                if (fault == 0 && ::renameat2(source.get(), name.c_str(), target.get(),
                                              name.c_str(), RENAME_EXCHANGE) != 0) {
                    fault = errno;
                }
                if (fault == 0) {
                    continue;
                }
                // Only EINVAL leads to the fallback; a probe can return EINVAL to exercise it.
                if (fault != EINVAL) {
                    switched = false;
                    break;
                }
                // This file system cannot exchange two names: the old file gets a second name
                // in the workspace, then the new one replaces it in one step.
                const UniqueFd aside = make_private_folders(
                    workspace_.get(), joined(kAsideName, parent_of(file.path)));
                switched =
                    aside && probe_step(probe_, FolderUpdateStep::set_aside, i) == 0 &&
                    ::linkat(target.get(), name.c_str(), aside.get(), name.c_str(), 0) == 0 &&
                    probe_step(probe_, FolderUpdateStep::move_in, i) == 0 &&
                    ::renameat(source.get(), name.c_str(), target.get(), name.c_str()) == 0;
                continue;
            }
            // A file with no old version must take a free name, so it never replaces a file that
            // appeared after the plan.
            switched = probe_step(probe_, FolderUpdateStep::move_in, i) == 0 &&
                       move_to_free_name(source.get(), name, target.get(), name);
        }
        if (switched) {
            for (const std::string& path : parents) {
                sync_folder(folder_.get(), path);
            }
            // Removing the journal is the commit: from then on, recovery leaves the new files in
            // place.
            switched = probe_step(probe_, FolderUpdateStep::commit, 0) == 0 &&
                       ::unlinkat(workspace_.get(), kJournalName, 0) == 0;
        }
        // keep_ also becomes true when the journal cannot be removed after a rollback. The
        // destructor then keeps the workspace, and the next update rolls back again.
        if (!switched) {
            // Old files that cannot be put back now stay for the next update to finish.
            keep_ = !roll_back(folder_.get(), workspace_.get(), journal, probe_) ||
                    ::unlinkat(workspace_.get(), kJournalName, 0) != 0;
            ::fsync(workspace_.get());
            return false;
        }
        journal_written = false; // committed: the new files stay whatever happens now
        ::fsync(workspace_.get());
        probe_step(probe_, FolderUpdateStep::clean, 0);
        return true;
    } catch (...) {
        // An exception before the journal was written leaves nothing switched. After it, keep_ is
        // set first, so if roll_back itself throws, the workspace and journal stay for the next
        // update.
        if (journal_written) {
            keep_ = true;
            try {
                keep_ = !roll_back(folder_.get(), workspace_.get(), journal, probe_) ||
                        ::unlinkat(workspace_.get(), kJournalName, 0) != 0;
            } catch (...) {
            }
        }
        return false;
    }
}

bool recover_folder_update(int folder) noexcept {
    try {
        UniqueFd workspace;
        // Without create, a missing workspace means nothing to recover.
        switch (take_workspace(folder, false, workspace)) {
        case Taken::missing:
            return true;
        case Taken::refused:
            return false;
        case Taken::taken:
            break;
        }
        if (!finish_leftovers(folder, workspace.get(), {})) {
            return false;
        }
        ::unlinkat(folder, std::string(kFolderUpdateWorkspace).c_str(), AT_REMOVEDIR);
        ::fsync(folder);
        return true;
    } catch (...) {
        return false;
    }
}

// Example line: "file\t42\t-\tbin/tool" gives path bin/tool, next 42 and no previous. Text whose
// last line lacks its LF fails, as does a 10001st line.
std::optional<FolderUpdateJournal> parse_folder_update_journal(std::string_view text) {
    if (text.size() > kMaxJournalBytes || !text.starts_with(kJournalHeader)) {
        return std::nullopt;
    }
    text.remove_prefix(kJournalHeader.size());
    FolderUpdateJournal journal;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos ||
            journal.folders.size() + journal.files.size() == kMaxEntries) {
            return std::nullopt;
        }
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (line.starts_with(kFolderTag)) {
            line.remove_prefix(kFolderTag.size());
            // A folder line after any file line breaks the order rule.
            if (!journal.files.empty() || !is_relative_path(line)) {
                return std::nullopt;
            }
            journal.folders.emplace_back(line);
            continue;
        }
        if (!line.starts_with(kFileTag)) {
            return std::nullopt;
        }
        line.remove_prefix(kFileTag.size());
        const std::size_t first = line.find('\t');
        const std::size_t second =
            first == std::string_view::npos ? std::string_view::npos : line.find('\t', first + 1);
        if (second == std::string_view::npos) {
            return std::nullopt;
        }
        FolderUpdateJournal::File file;
        // The split uses the first two tabs. Paths may hold no control byte, so a path containing
        // a tab fails is_relative_path.
        const std::string_view previous = line.substr(first + 1, second - first - 1);
        file.path = line.substr(second + 1);
        if (!parse_inode(line.substr(0, first), file.next) || !is_relative_path(file.path)) {
            return std::nullopt;
        }
        if (previous != "-") {
            std::uint64_t inode = 0;
            if (!parse_inode(previous, inode)) {
                return std::nullopt;
            }
            file.previous = inode;
        }
        journal.files.push_back(std::move(file));
    }
    return journal;
}

std::string format_folder_update_journal(const FolderUpdateJournal& journal) {
    // Applies the same rules the parser checks, so any text returned here parses back to the same
    // journal; the result is empty on any breach.
    if (journal.folders.size() + journal.files.size() > kMaxEntries) {
        return {};
    }
    std::string text(kJournalHeader);
    for (const std::string& path : journal.folders) {
        if (!is_relative_path(path)) {
            return {};
        }
        text += kFolderTag;
        text += path;
        text += '\n';
    }
    for (const FolderUpdateJournal::File& file : journal.files) {
        if (!is_relative_path(file.path) || file.next == 0 ||
            (file.previous && *file.previous == 0)) {
            return {};
        }
        text += kFileTag;
        text += std::to_string(file.next);
        text += '\t';
        text += file.previous ? std::to_string(*file.previous) : std::string("-");
        text += '\t';
        text += file.path;
        text += '\n';
    }
    return text.size() <= kMaxJournalBytes ? text : std::string();
}

} // namespace vtc::platform
