#pragma once

// The activity import's files: the sealed provider credentials and the FIT files handed to the
// plug-in, all under the storage root (the parent of platform::imported_activities_folder(), the
// folder the plug-in's launcher accepts files from):
//
//   <root>/coros.sealed, <root>/garmin.sealed     sealed credentials (credential_seal.h)
//   <root>/credential-{GUID}.tmp                  a credential being written
//   <root>/ImportedActivities/{GUID}/activity.fit one imported activity
//
// The user's data folder above the storage root is the user's own configuration: it is opened
// once as configured, links on its path followed (platform::open_user_base_folder). Every folder
// below it is opened in turn without following a link and must be a folder; the work happens
// relative to those open folders. The storage root's folders and files are the user's own, 0700
// and 0600. Failures throw Error("activity.storageFailed") with the failed step as operation
// and its errno (or a marker of native_codes.h) as native code.

#include "activity_import/common/records.h"
#include "activity_import/runtime/runtime.h"
#include "platform/files/file.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vtc::activity {

inline constexpr std::size_t kMaxCredentialBytes = 65536;
inline constexpr std::uint64_t kMaxCredentialFileBytes = 81920;
inline constexpr std::uint64_t kMaxImportBytes = 67108864;
inline constexpr std::size_t kMaxStoragePathBytes = 240;
// The last name of platform::imported_activities_folder(), and the imported file's name.
inline constexpr const char* kImportedActivitiesName = "ImportedActivities";
inline constexpr const char* kImportedFileName = "activity.fit";

// The open folders from a base folder down to a target folder; closing the chain closes them
// all.
class PinnedDirectoryChain {
public:
    int target() const { return folders_.back().get(); }
    void push(platform::UniqueFd folder) { folders_.push_back(std::move(folder)); }
    void close() { folders_.clear(); }

private:
    std::vector<platform::UniqueFd> folders_;
};

// Opens `base`, a folder of the user's configuration, made when missing; then creates the
// folders of `path` below it that are missing (0700), opens each without following links, and
// makes the last one the user's alone. `path` is absolute, at most 240 bytes, and lies inside
// `base`; otherwise, or for a malformed component, "activity.storageFailed" without operation.
PinnedDirectoryChain create_protected_directory(const std::filesystem::path& base,
                                                const std::filesystem::path& path);

// The bytes of a plain file with one link, owned by the user, of at most `limit` bytes, inside
// an open folder. Nothing when the file is missing and `missing_allowed`.
std::optional<Bytes> read_plain_file(int folder, const std::string& name, std::uint64_t limit,
                                     bool missing_allowed);

// Creates the file (which must not exist), writes all bytes and flushes them to disk.
void write_new_file(int folder, const std::string& name, std::span<const std::uint8_t> bytes);

// A braced upper-case random GUID, "{XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX}".
std::string new_uuid_string();

// The credential file's name for "coros" or "garmin"; any other provider throws
// "activity.storageFailed" without operation.
std::string credential_file_name(const std::string& provider);

// The stored credential's text; empty when none is stored.
std::string read_credential(const RuntimeState& state, const std::string& provider);

// Stores the value sealed (an empty value deletes the credential). False on any failure,
// including a cancellation seen by `check_cancelled`; the previous credential then stays.
bool write_credential(const RuntimeState& state, const std::string& provider,
                      const std::string& value, const std::function<void()>& check_cancelled);

// Stores FIT bytes as a new imported activity and returns the file's path once `validator`
// accepted it. A failure leaves no new folder behind.
std::filesystem::path import_fit(const RuntimeState& state, const Bytes& fit,
                                 const FitValidator& validator);

} // namespace vtc::activity
