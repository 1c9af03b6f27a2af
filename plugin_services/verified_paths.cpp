/*
 * Checks that a path has the plain absolute form, then opens it one folder at a time, each
 * relative to the descriptor of the one before it. Every folder in the chain is checked to be a
 * directory while its descriptor is held. `open_verified_program` reuses such a chain to open the
 * companion program relative to its install folder's descriptor. The program must be a regular
 * file with a single link. Every failure, and every exception, turns into an empty chain or no
 * value.
 */
#include "plugin_services/verified_paths.h"

#include "platform/encoding/utf8.h"
#include "platform/files/pinned_files.h"
#include "platform/process/install_paths.h"
#include "platform/process/safe_path.h"

namespace vtc {
namespace {

constexpr std::size_t kMaxPathBytes = 4095;

// The chain from an open folder down through `below` (components separated by single slashes,
// or empty for the folder itself).
DirectoryChain walk_below(platform::UniqueFd start, std::string_view below) {
    DirectoryChain chain;
    // The start descriptor must itself be a folder. Any failed step returns an empty chain,
    // dropping every descriptor opened so far, so callers never get a partial chain.
    if (!start || !check_disk_object(start.get(), true)) {
        return {};
    }
    chain.push_back(std::move(start));
    while (!below.empty()) {
        // Example: below "a/b" opens "a" and leaves "b". Then find gives npos, substr(0, npos)
        // opens "b", and below becomes empty, for a chain of three descriptors.
        const std::size_t slash = below.find('/');
        platform::UniqueFd next =
            platform::open_subdirectory(chain.back().get(), below.substr(0, slash));
        if (!next || !check_disk_object(next.get(), true)) {
            return {};
        }
        chain.push_back(std::move(next));
        below = slash == std::string_view::npos ? std::string_view{} : below.substr(slash + 1);
    }
    return chain;
}

} // namespace

bool is_plain_absolute_path(std::string_view path) noexcept {
    if (path.size() < 2 || path.size() > kMaxPathBytes || path.front() != '/' ||
        !platform::is_valid_utf8(path)) {
        return false;
    }
    // Walking from after the leading slash makes "//", a trailing slash and "/" itself fail.
    // "/a//b" yields the empty component between the slashes, and "/a/" yields an empty last
    // component.
    std::string_view rest = path.substr(1);
    for (;;) {
        const std::size_t slash = rest.find('/');
        const std::string_view component = rest.substr(0, slash);
        if (component.empty() || component == "." || component == "..") {
            return false;
        }
        for (const char c : component) {
            const auto byte = static_cast<unsigned char>(c);
            // Control bytes, DEL and backslash are refused in every component; bytes of 0x80 and
            // above pass here because UTF-8 was checked as a whole above.
            if (byte < 0x20 || byte == 0x7F || c == '\\') {
                return false;
            }
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        rest = rest.substr(slash + 1);
    }
}

bool is_inside_folder(std::string_view path, std::string_view folder) noexcept {
    // Example: folder "/home/u" matches "/home/u/x" but not "/home/user" (byte 7 is 's') or
    // "/home/u/" (too short). With folder "/" this would need a second slash, which a plain path
    // never has, so callers treat "/" on its own.
    return path.size() >= folder.size() + 2 && path[folder.size()] == '/' &&
           path.substr(0, folder.size()) == folder;
}

bool has_fit_extension(std::string_view path) noexcept {
    if (path.size() < 4) {
        return false;
    }
    const std::string_view tail = path.substr(path.size() - 4);
    // Only ASCII letters are folded, so "a.FIT" and "a.Fit" pass; a name that is exactly ".fit"
    // passes too.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return tail[0] == '.' && lower(tail[1]) == 'f' && lower(tail[2]) == 'i' &&
           lower(tail[3]) == 't';
}

DirectoryChain open_directory_chain(std::string_view path) noexcept {
    return open_directory_chain("/", path);
}

DirectoryChain open_directory_chain(std::string_view base, std::string_view path) noexcept {
    try {
        // "/" is accepted by name because its single byte fails the plain-path check's two-byte
        // minimum.
        if (!is_plain_absolute_path(path) || (base != "/" && !is_plain_absolute_path(base))) {
            return {};
        }
        std::string_view below;
        if (base == "/") {
            below = path.substr(1);
        } else if (is_inside_folder(path, base)) {
            below = path.substr(base.size() + 1);
        } else if (path != base) {
            return {};
        }
        platform::UniqueFd start;
        if (platform::open_user_base_folder(std::string(base), false, start) != 0) {
            return {};
        }
        return walk_below(std::move(start), below);
    } catch (...) {
        return {};
    }
}

bool check_disk_object(int fd, bool directory) noexcept {
    const auto info = platform::entry_info(fd);
    if (!info) {
        return false;
    }
    if (directory) {
        return info->type == platform::EntryType::directory;
    }
    // A link count of exactly one rules out a second hard link to the same file elsewhere.
    return info->type == platform::EntryType::regular && info->links == 1;
}

std::optional<VerifiedProgram> open_verified_program(std::string_view folder,
                                                     std::string_view name) noexcept {
    try {
        VerifiedProgram verified;
        verified.folder = open_directory_chain(folder);
        if (verified.folder.empty()) {
            return std::nullopt;
        }
        // The name is resolved relative to the last folder descriptor in the held chain, not
        // through the textual path.
        verified.program =
            platform::open_entry(verified.folder.back().get(), name, platform::EntryAccess::read);
        if (!verified.program || !check_disk_object(verified.program.get(), false)) {
            return std::nullopt;
        }
        verified.path = platform::companion_program_path(folder, name);
        return verified;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace vtc
