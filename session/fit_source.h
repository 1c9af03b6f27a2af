// Careful reading of a FIT source file: the file must be a regular file of at
// most 128 MiB and must not change, grow or be replaced while it is read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/file.h"

namespace vtc {

inline constexpr std::uint64_t kMaxFitSourceSize = 134217728; // 128 MiB

inline constexpr std::string_view kFitSourceUnavailable =
    "FIT source is unavailable or unreadable.";
inline constexpr std::string_view kFitSourceTooLarge = "FIT source exceeds the 128 MiB limit.";
inline constexpr std::string_view kFitSourceChanged =
    "FIT source changed during collection. Try again.";
inline constexpr std::string_view kFitSourceExists =
    "Choose a new destination. Existing files cannot be replaced.";
inline constexpr std::string_view kFitSourceNotCollected =
    "Could not collect the FIT file. Check the destination and try again.";

// The operations below return one of the messages above, or an empty view on
// success, and never throw.

// Identifies the file at `path` (UTF-8) without reading its content.
std::string_view probe_fit_source(const std::string& path, std::string& identity) noexcept;

// Reads the whole file and proves the bytes are the file's: read once, check
// the end and the file record, read again in blocks and compare. On failure
// both outputs are empty. A file of 0 bytes passes with no bytes.
std::string_view read_fit_source(const std::string& path, std::vector<std::uint8_t>& bytes,
                                 std::string& identity) noexcept;

// "<length of canonical path>:<canonical path>" and seven ":<u32>" fields:
// device, file index high/low, size high/low, last-write time high/low.
// Throws std::filesystem::filesystem_error when the path has no canonical form.
std::string fit_source_identity(const std::filesystem::path& path,
                                const platform::FileInfo& record);

// True when both the open file and whatever `path` names now are the file of
// `record`, with its size and last-write time.
bool fit_source_unchanged(int fd, const std::filesystem::path& path,
                          const platform::FileInfo& record) noexcept;

// Copies `source` to `destination`, which must not exist, through a verified
// temporary file in the destination's folder; never overwrites anything.
std::string_view collect_fit(const std::string& source, const std::string& destination) noexcept;

// A temporary file of the collect operation. Closing it removes the file while
// its path still names the open file (that is, unless it was moved away).
class CollectTempFile {
public:
    CollectTempFile() = default;
    ~CollectTempFile() { close(); }
    CollectTempFile(const CollectTempFile&) = delete;
    CollectTempFile& operator=(const CollectTempFile&) = delete;

    int fd() const noexcept { return fd_.get(); }
    const std::filesystem::path& path() const noexcept { return path_; }
    void close() noexcept;

private:
    friend bool create_collect_temp_file(const std::filesystem::path& folder, CollectTempFile& out);
    platform::UniqueFd fd_;
    std::filesystem::path path_;
};

// Creates ".vtc-fit-<u32>-<u32>.tmp" in `folder`, never opening an existing
// file; up to 16 attempts.
bool create_collect_temp_file(const std::filesystem::path& folder, CollectTempFile& out);

} // namespace vtc
