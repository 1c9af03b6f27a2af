/*
 * Keeps the activity import's files safe from swapped folders and links by working only relative
 * to open folder descriptors. create_protected_directory checks the whole path first, then opens
 * the base and pins each component in turn into a PinnedDirectoryChain, and every later step acts
 * on chain.target(). read_plain_file and write_new_file check each file's kind, link count and
 * owner after opening it. write_credential writes a temporary file, then renames it over the old
 * one. import_fit writes into a fresh GUID folder and removes that folder again on any failure.
 */
#include "activity_import/runtime/protected_storage.h"

#include "activity_import/common/error.h"
#include "activity_import/common/message_keys.h"
#include "activity_import/runtime/credential_seal.h"
#include "activity_import/runtime/native_codes.h"
#include "platform/crypto/crypto.h"
#include "platform/encoding/hex.h"
#include "platform/files/pinned_files.h"
#include "platform/system/secure_memory.h"

#include <array>
#include <cerrno>
#include <cstdio>

namespace vtc::activity {
namespace {

using platform::NodeInfo;
using platform::UniqueFd;

// Appended to the allowed provider names only, so a credential file can never be named after
// arbitrary input.
constexpr const char* kCredentialSuffix = ".sealed";

// The errno or native_codes marker is passed on as the native code; all callers pass non-negative
// values.
[[noreturn]] void storage_failed(const char* operation, int code) {
    throw Error(keys::kActivityStorageFailed, operation, static_cast<std::uint32_t>(code));
}

// The form without operation or code, used when input such as a path or provider name is rejected
// before any file is touched.
[[noreturn]] void storage_failed() {
    throw Error(keys::kActivityStorageFailed);
}

// An empty name comes from a doubled or trailing slash; together with "." and "..", rejecting it
// keeps every component a real single step down.
bool component_allowed(const std::string& component) {
    return !component.empty() && component != "." && component != ".." &&
           component.find('\0') == std::string::npos;
}

// EEXIST is accepted so folders left by an earlier run are reused. Because of that, the opened
// entry is checked to be a folder before it is pushed and becomes the next target.
void pin(PinnedDirectoryChain& chain, const std::string& component) {
    int error = platform::make_private_directory_at(chain.target(), component);
    if (error != 0 && error != EEXIST) {
        storage_failed("storage.createDirectory", error);
    }
    UniqueFd folder;
    error = platform::open_directory_at(chain.target(), component, folder);
    if (error != 0) {
        storage_failed("storage.pinDirectory", error);
    }
    NodeInfo info;
    error = platform::describe(folder.get(), info);
    if (error != 0) {
        storage_failed("storage.pinDirectory", error);
    }
    if (!info.directory) {
        storage_failed("storage.pinDirectory", native::kInvalidData);
    }
    chain.push(std::move(folder));
}

// Wipes the held bytes on every exit, including thrown errors, so decrypted or sealed credential
// data does not linger in freed memory.
struct WipedBytes {
    Bytes bytes;
    ~WipedBytes() { platform::wipe(bytes); }
};

} // namespace

PinnedDirectoryChain create_protected_directory(const std::filesystem::path& base,
                                                const std::filesystem::path& path) {
    const std::string text = path.string();
    std::string prefix = base.string();
    // Example: base "/home/u/data" becomes prefix "/home/u/data/". The path must be strictly
    // longer and start with it, so the base itself, a relative base and an empty base all fail.
    if (!prefix.empty() && prefix.back() != '/') {
        prefix += '/';
    }
    if (text.size() > kMaxStoragePathBytes || prefix.empty() || prefix.front() != '/' ||
        text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0) {
        storage_failed();
    }
    // Every name is checked before anything is made.
    std::vector<std::string> below;
    std::size_t at = prefix.size();
    // Splits the rest into components. "/home/u/data/a/b" gives "a" and "b", while
    // "/home/u/data/a/" ends with an empty name and is rejected.
    for (;;) {
        const std::size_t slash = text.find('/', at);
        below.push_back(text.substr(at, slash == std::string::npos ? slash : slash - at));
        if (!component_allowed(below.back())) {
            storage_failed();
        }
        if (slash == std::string::npos) {
            break;
        }
        at = slash + 1;
    }
    PinnedDirectoryChain chain;
    UniqueFd base_folder;
    if (const int error = platform::open_user_base_folder(base, true, base_folder); error != 0) {
        storage_failed("storage.pinDirectory", error);
    }
    chain.push(std::move(base_folder));
    // Each pin opens relative to the folder pinned just before it, so the chain follows the real
    // folders even if the path text changes meanwhile.
    for (const std::string& component : below) {
        pin(chain, component);
    }
    // Only the final folder's owner is checked and restricted; folders between base and target are
    // only required to be folders.
    NodeInfo info;
    if (const int error = platform::describe(chain.target(), info); error != 0) {
        storage_failed("storage.pinDirectory", error);
    }
    if (!info.owned_by_user) {
        storage_failed("storage.pinDirectory", native::kInvalidData);
    }
    if (const int error = platform::restrict_to_owner(chain.target(), true); error != 0) {
        storage_failed("storage.restrictDacl", error);
    }
    return chain;
}

std::optional<Bytes> read_plain_file(int folder, const std::string& name, std::uint64_t limit,
                                     bool missing_allowed) {
    UniqueFd file;
    const int error = platform::open_file_for_reading_at(folder, name, file);
    // Only a missing file is tolerated; any other open error still throws, even when
    // missing_allowed is set.
    if (error == ENOENT && missing_allowed) {
        return std::nullopt;
    }
    if (error != 0) {
        storage_failed("storage.openFile", error);
    }
    NodeInfo info;
    if (const int failure = platform::describe(file.get(), info); failure != 0) {
        storage_failed("storage.openFile", failure);
    }
    // A second hard link would let the same content be reached from outside the pinned folders, so
    // only single-link regular files owned by the user pass.
    if (!info.regular || info.links != 1 || !info.owned_by_user) {
        storage_failed("storage.openFile", native::kInvalidData);
    }
    if (info.size > limit) {
        storage_failed("storage.fileSize", native::kInvalidData);
    }
    // The buffer is sized from describe. If the file shrinks before the read, got stays short and
    // the read fails as invalid data, with the partial bytes wiped first.
    Bytes bytes(static_cast<std::size_t>(info.size));
    std::size_t got = 0;
    if (const int failure = platform::read_fully(file.get(), bytes, got); failure != 0) {
        platform::wipe(bytes);
        storage_failed("storage.readFile", failure);
    }
    if (got != bytes.size()) {
        platform::wipe(bytes);
        storage_failed("storage.readFile", native::kInvalidData);
    }
    return bytes;
}

void write_new_file(int folder, const std::string& name, std::span<const std::uint8_t> bytes) {
    UniqueFd file;
    if (const int error = platform::create_private_file_at(folder, name, file); error != 0) {
        storage_failed("storage.createFile", error);
    }
    NodeInfo info;
    if (const int error = platform::describe(file.get(), info); error != 0) {
        storage_failed("storage.createFile", error);
    }
    // The new file is checked before restricting it and writing, so the bytes only go into a plain
    // single-link file.
    if (!info.regular || info.links != 1) {
        storage_failed("storage.createFile", native::kInvalidData);
    }
    if (const int error = platform::restrict_to_owner(file.get(), false); error != 0) {
        storage_failed("storage.restrictDacl", error);
    }
    std::size_t written = 0;
    if (const int error = platform::write_fully(file.get(), bytes, written); error != 0) {
        storage_failed("storage.writeFile", error);
    }
    if (written != bytes.size()) {
        storage_failed("storage.writeFile", native::kWriteFault);
    }
    // Flushes the content before write_credential's rename, so the renamed file is never empty
    // after a crash.
    if (const int error = platform::sync_descriptor(file.get()); error != 0) {
        storage_failed("storage.flushFile", error);
    }
}

std::string new_uuid_string() {
    // Takes 16 random bytes, marks them as a random UUID, and writes them as upper-case text in
    // braces.
    std::array<std::uint8_t, 16> bytes{};
    if (!platform::random_bytes(bytes)) {
        storage_failed("storage.uuid", native::kInvalidData);
    }
    platform::mark_random_uuid(bytes);
    std::array<char, platform::kUuidTextSize> text{};
    platform::write_uuid_text(bytes, platform::HexCase::upper, text);
    return "{" + std::string(text.data(), text.size()) + "}";
}

std::string credential_file_name(const std::string& provider) {
    if (provider != "coros" && provider != "garmin") {
        storage_failed();
    }
    return provider + kCredentialSuffix;
}

std::string read_credential(const RuntimeState& state, const std::string& provider) {
    const std::string name = credential_file_name(provider);
    PinnedDirectoryChain root = create_protected_directory(state.data_folder, state.storage_root);
    std::optional<Bytes> sealed =
        read_plain_file(root.target(), name, kMaxCredentialFileBytes, true);
    // An empty sealed file counts as no credential, the same as a missing one, and needs no keys.
    if (!sealed || sealed->empty()) {
        return {};
    }
    if (!state.keys) {
        throw Error(keys::kActivityStorageFailed, "storage.unprotectCredential",
                    static_cast<std::uint32_t>(ENOKEY));
    }
    WipedBytes plain;
    unseal_credential(*state.keys, *sealed, provider, plain.bytes);
    // The size limit is checked on the unsealed text, since the sealed file's own limit (81920)
    // only bounds the input.
    if (plain.bytes.size() > kMaxCredentialBytes) {
        storage_failed("storage.credentialSize", native::kInvalidData);
    }
    return std::string(plain.bytes.begin(), plain.bytes.end());
}

bool write_credential(const RuntimeState& state, const std::string& provider,
                      const std::string& value, const std::function<void()>& check_cancelled) {
    // An oversized value is refused before any folder or file is touched.
    if (value.size() > kMaxCredentialBytes) {
        return false;
    }
    PinnedDirectoryChain root;
    bool holds_root = false;
    std::string temporary;
    WipedBytes sealed;
    try {
        const std::string name = credential_file_name(provider);
        root = create_protected_directory(state.data_folder, state.storage_root);
        holds_root = true;
        NodeInfo info;
        const int error = platform::describe_at(root.target(), name, info);
        if (error != 0 && error != ENOENT) {
            return false;
        }
        const bool exists = error == 0;
        // read_plain_file throws if the existing entry is not a plain user-owned file within the
        // limit. The catch below turns that into false, so such an entry is neither deleted nor
        // replaced.
        if (exists) {
            // A link, a folder or an oversized file in its place is left alone.
            std::optional<Bytes> previous =
                read_plain_file(root.target(), name, kMaxCredentialFileBytes, false);
            if (previous) {
                platform::wipe(*previous);
            }
        }
        // An empty value means deletion. A cancellation thrown here lands in the catch before the
        // file is removed, so the stored credential stays.
        if (value.empty()) {
            if (check_cancelled) {
                check_cancelled();
            }
            return !exists || platform::remove_file_at(root.target(), name) == 0;
        }
        if (!state.keys ||
            !seal_credential(
                *state.keys,
                std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()),
                provider, sealed.bytes)) {
            return false;
        }
        // The GUID makes the temporary name new each time, as write_new_file requires. The rename
        // then replaces the old credential in one step, so readers see either the old file or the
        // new one.
        temporary = "credential-" + new_uuid_string() + ".tmp";
        write_new_file(root.target(), temporary, sealed.bytes);
        if (check_cancelled) {
            check_cancelled();
        }
        if (platform::rename_at(root.target(), temporary, name) != 0) {
            platform::remove_file_at(root.target(), temporary);
            return false;
        }
        // The new name must survive a crash as well as the content.
        platform::sync_descriptor(root.target());
        return true;
    } catch (...) {
        // The temporary file is removed only when the root was opened and a temporary name was
        // chosen; failures before that leave nothing to remove.
        if (holds_root && !temporary.empty()) {
            platform::remove_file_at(root.target(), temporary);
        }
        return false;
    }
}

std::filesystem::path import_fit(const RuntimeState& state, const Bytes& fit,
                                 const FitValidator& validator) {
    check_cancelled(state);
    if (fit.size() > kMaxImportBytes) {
        throw Error(keys::kActivityTooLarge);
    }
    // A FIT file carries ".FIT" at bytes 8 to 11 of its header, so anything shorter than 12 bytes,
    // without that tag, or with no validator is rejected before storage is touched.
    if (fit.size() < 12 || fit[8] != '.' || fit[9] != 'F' || fit[10] != 'I' || fit[11] != 'T' ||
        !validator) {
        throw Error(keys::kActivityInvalidFit);
    }
    const std::filesystem::path imported = state.storage_root / kImportedActivitiesName;
    PinnedDirectoryChain parent = create_protected_directory(state.data_folder, imported);
    const std::string name = new_uuid_string();
    const std::filesystem::path folder = imported / name;
    const std::filesystem::path file = folder / kImportedFileName;
    // EEXIST is not tolerated here: the GUID folder must be new, so an import never writes into an
    // existing folder.
    if (const int error = platform::make_private_directory_at(parent.target(), name); error != 0) {
        storage_failed("storage.createImport", error);
    }
    PinnedDirectoryChain chain;
    bool pinned = false;
    try {
        chain = create_protected_directory(state.data_folder, folder);
        pinned = true;
        check_cancelled(state);
        write_new_file(chain.target(), kImportedFileName, fit);
        check_cancelled(state);
        bool accepted = false;
        // Errors of the import's own kind pass through unchanged; any other exception from the
        // validator is reported as an invalid FIT.
        try {
            accepted = validator(file);
        } catch (const Error&) {
            throw;
        } catch (...) {
            throw Error(keys::kActivityInvalidFit);
        }
        check_cancelled(state);
        if (!accepted) {
            throw Error(keys::kActivityInvalidFit);
        }
        // Reads the file again after validation, so it must still be a plain single-link
        // user-owned file within the limit; the bytes read are discarded.
        read_plain_file(chain.target(), kImportedFileName, kMaxImportBytes, false);
        return file;
    } catch (...) {
        // Removes the file if the folder was pinned, closes the chain's descriptors, then removes
        // the GUID folder through the parent before rethrowing the original error.
        if (pinned) {
            platform::remove_file_at(chain.target(), kImportedFileName);
        }
        chain.close();
        platform::remove_directory_at(parent.target(), name);
        throw;
    }
}

} // namespace vtc::activity
