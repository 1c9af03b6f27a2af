/*
 * Opens, identifies, reads and copies FIT source files while checking that the file does not
 * change during the work. open_source opens a regular file through links and takes its record from
 * the descriptor. After each read phase, the file is checked again by descriptor and by name
 * against that record, and every read is done twice and compared. collect_fit copies the source
 * into an exclusively created temporary beside the destination, verifies the copy against the
 * source, and only then moves it into place without replacing anything. Each function returns a
 * message view that is empty on success.
 */
#include "session/fit_source.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <system_error>

namespace vtc {
namespace {

constexpr std::size_t kBlockSize = 65536;

using platform::FileInfo;

bool valid_path_text(const std::string& path) {
    return !path.empty() && path.find('\0') == std::string::npos;
}

// Writes only the low 32 bits as decimal, so wider values are passed as separate high and low
// halves.
void append_u32_field(std::string& text, std::uint64_t value) {
    text += ':';
    text += std::to_string(static_cast<std::uint32_t>(value & 0xFFFFFFFFu));
}

// Opens a source as the probe does: a regular file that may be followed
// through links, its record taken from the open descriptor.
std::string_view open_source(const std::string& path, platform::UniqueFd& fd, FileInfo& record) {
    if (!valid_path_text(path)) {
        return kFitSourceUnavailable;
    }
    std::error_code error;
    fd =
        platform::open_regular_file(std::filesystem::path(path), platform::FollowLinks::yes, error);
    // The record comes from the open descriptor, not the name, so it describes exactly the file
    // that will be read.
    if (!fd || !platform::file_info(fd.get(), record) || record.directory) {
        return kFitSourceUnavailable;
    }
    if (record.size > kMaxFitSourceSize) {
        return kFitSourceTooLarge;
    }
    return {};
}

// True when a read at `offset` finds the end of the file.
bool at_end(int fd, std::uint64_t offset, bool& read_error) {
    std::uint8_t probe = 0;
    const std::int64_t got = platform::read_at(fd, offset, &probe, 1);
    read_error = got < 0;
    return got == 0;
}

} // namespace

std::string fit_source_identity(const std::filesystem::path& path, const FileInfo& record) {
    // canonical resolves links and throws when the path is gone; probe and read catch that. The
    // length prefix keeps a path containing colons separable, so "/d/a.fit" starts the identity as
    // "8:/d/a.fit" followed by seven ":number" fields.
    const std::string canonical = std::filesystem::canonical(path).string();
    const auto write_time = static_cast<std::uint64_t>(record.last_write);
    std::string identity = std::to_string(canonical.size());
    identity += ':';
    identity += canonical;
    // The device is folded to 32 bits by XOR of its halves, while index, size and write time keep
    // both halves.
    append_u32_field(identity, record.device ^ (record.device >> 32));
    append_u32_field(identity, record.file_index >> 32);
    append_u32_field(identity, record.file_index);
    append_u32_field(identity, record.size >> 32);
    append_u32_field(identity, record.size);
    append_u32_field(identity, write_time >> 32);
    append_u32_field(identity, write_time);
    return identity;
}

bool fit_source_unchanged(int fd, const std::filesystem::path& path,
                          const FileInfo& record) noexcept {
    FileInfo open_now;
    FileInfo named_now;
    // Both the open descriptor and the current name must still be the same unchanged file, so a
    // rename or replacement of the name fails the second check.
    return platform::file_info(fd, open_now) && platform::file_info(path, named_now) &&
           platform::same_unchanged_file(open_now, record) &&
           platform::same_unchanged_file(named_now, record);
}

std::string_view probe_fit_source(const std::string& path, std::string& identity) noexcept {
    try {
        identity.clear();
        platform::UniqueFd fd;
        FileInfo record;
        if (const auto message = open_source(path, fd, record); !message.empty()) {
            return message;
        }
        // The canonical path is resolved before the check, so a change during resolution is
        // caught.
        std::string probed = fit_source_identity(path, record);
        if (!fit_source_unchanged(fd.get(), path, record)) {
            return kFitSourceChanged;
        }
        identity = std::move(probed);
        return {};
    } catch (...) {
        identity.clear();
        return kFitSourceUnavailable;
    }
}

std::string_view read_fit_source(const std::string& path, std::vector<std::uint8_t>& bytes,
                                 std::string& identity) noexcept {
    try {
        bytes.clear();
        identity.clear();
        platform::UniqueFd fd;
        FileInfo record;
        if (const auto message = open_source(path, fd, record); !message.empty()) {
            return message;
        }
        std::string read_identity = fit_source_identity(path, record);
        const auto size = static_cast<std::size_t>(record.size);
        std::vector<std::uint8_t> data(size);

        const std::int64_t got = platform::read_at(fd.get(), 0, data.data(), size);
        if (got < 0) {
            return kFitSourceUnavailable;
        }
        // A short read means the file shrank after its size was recorded.
        if (static_cast<std::size_t>(got) != size) {
            return kFitSourceChanged;
        }
        bool read_error = false;
        if (!at_end(fd.get(), size, read_error)) {
            return read_error ? kFitSourceUnavailable : kFitSourceChanged;
        }
        if (!fit_source_unchanged(fd.get(), path, record)) {
            return kFitSourceChanged;
        }

        // Second pass: the bytes handed out must be what the file holds.
        std::vector<std::uint8_t> block(std::min(kBlockSize, std::max<std::size_t>(size, 1)));
        // Reads again in 64 KiB blocks and compares with the first read, which catches a change
        // that keeps the size and write time but alters bytes between the passes.
        for (std::size_t offset = 0; offset < size; offset += kBlockSize) {
            const std::size_t want = std::min(kBlockSize, size - offset);
            const std::int64_t again = platform::read_at(fd.get(), offset, block.data(), want);
            if (again < 0) {
                return kFitSourceUnavailable;
            }
            if (static_cast<std::size_t>(again) != want ||
                std::memcmp(block.data(), data.data() + offset, want) != 0) {
                return kFitSourceChanged;
            }
        }
        if (!at_end(fd.get(), size, read_error)) {
            return read_error ? kFitSourceUnavailable : kFitSourceChanged;
        }
        if (!fit_source_unchanged(fd.get(), path, record)) {
            return kFitSourceChanged;
        }
        // The outputs are set only here, so on any failure both stay empty.
        bytes = std::move(data);
        identity = std::move(read_identity);
        return {};
    } catch (...) {
        bytes.clear();
        identity.clear();
        return kFitSourceUnavailable;
    }
}

void CollectTempFile::close() noexcept {
    // The file at path_ is removed only while it is still the one this descriptor has open, so a
    // different file that took the name is left alone.
    if (fd_ && !path_.empty()) {
        FileInfo open_record;
        FileInfo named_record;
        if (platform::file_info(fd_.get(), open_record) &&
            platform::file_info(path_, named_record) &&
            platform::same_file(open_record, named_record)) {
            platform::remove_file(path_);
        }
    }
    fd_.reset();
    path_.clear();
}

bool create_collect_temp_file(const std::filesystem::path& folder, CollectTempFile& out) {
    out.close();
    std::random_device random;
    // Each of the 16 attempts draws two random 32-bit numbers. Exclusive creation makes a taken
    // name fail rather than be reused, and any failure just tries another name.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const auto first = static_cast<std::uint32_t>(random());
        const auto second = static_cast<std::uint32_t>(random());
        std::filesystem::path path =
            folder / (".vtc-fit-" + std::to_string(first) + "-" + std::to_string(second) + ".tmp");
        std::error_code error;
        platform::UniqueFd fd = platform::create_new_file(path, error);
        if (fd) {
            out.fd_ = std::move(fd);
            out.path_ = std::move(path);
            return true;
        }
    }
    return false;
}

std::string_view collect_fit(const std::string& source, const std::string& destination) noexcept {
    try {
        if (!valid_path_text(source)) {
            return kFitSourceUnavailable;
        }
        if (!valid_path_text(destination)) {
            return kFitSourceNotCollected;
        }
        platform::UniqueFd in;
        FileInfo record;
        if (const auto message = open_source(source, in, record); !message.empty()) {
            return message;
        }

        const std::filesystem::path target(destination);
        std::error_code status_error;
        // symlink_status does not follow links, so a dangling link at the destination counts as
        // existing. Any error other than not-found stops the collect.
        const auto status = std::filesystem::symlink_status(target, status_error);
        if (!status_error) {
            if (status.type() != std::filesystem::file_type::not_found) {
                return kFitSourceExists;
            }
        } else if (status_error != std::errc::no_such_file_or_directory) {
            return kFitSourceNotCollected;
        }

        std::filesystem::path folder = target.parent_path();
        if (folder.empty()) {
            folder = ".";
        }
        CollectTempFile temp;
        // The temporary is created in the destination's own folder, so the final move stays within
        // that folder.
        if (!create_collect_temp_file(folder, temp)) {
            return kFitSourceNotCollected;
        }

        std::array<std::uint8_t, kBlockSize> block{};
        std::array<std::uint8_t, kBlockSize> copy{};
        const std::uint64_t size = record.size;
        for (std::uint64_t offset = 0; offset < size;) {
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, size - offset));
            const std::int64_t got = platform::read_at(in.get(), offset, block.data(), want);
            if (got < 0) {
                return kFitSourceUnavailable;
            }
            // A 0 read before `size` bytes means the source shrank.
            if (got == 0) {
                return kFitSourceChanged;
            }
            if (!platform::write_all(temp.fd(), block.data(), static_cast<std::size_t>(got))) {
                return kFitSourceNotCollected;
            }
            offset += static_cast<std::uint64_t>(got);
        }
        bool read_error = false;
        if (!at_end(in.get(), size, read_error)) {
            return read_error ? kFitSourceUnavailable : kFitSourceChanged;
        }
        if (!fit_source_unchanged(in.get(), source, record)) {
            return kFitSourceChanged;
        }
        // The copy is flushed before it is verified and moved into place.
        if (!platform::flush_to_disk(temp.fd())) {
            return kFitSourceNotCollected;
        }

        for (std::uint64_t offset = 0; offset < size; offset += kBlockSize) {
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, size - offset));
            const std::int64_t a = platform::read_at(in.get(), offset, block.data(), want);
            // Both reads happen before any check. A failed read of the temporary gives b = -1,
            // which differs from a, so it is reported as a change.
            const std::int64_t b = platform::read_at(temp.fd(), offset, copy.data(), want);
            if (a < 0) {
                return kFitSourceUnavailable;
            }
            if (static_cast<std::size_t>(a) != want || b != a ||
                std::memcmp(block.data(), copy.data(), want) != 0) {
                return kFitSourceChanged;
            }
        }
        if (!at_end(in.get(), size, read_error)) {
            return read_error ? kFitSourceUnavailable : kFitSourceChanged;
        }
        if (!fit_source_unchanged(in.get(), source, record)) {
            return kFitSourceChanged;
        }

        std::error_code move_error;
        // If something took the destination after the status check, the move fails with
        // file_exists, which is reported as kFitSourceExists.
        if (!platform::rename_no_replace(temp.path(), target, move_error)) {
            return move_error == std::errc::file_exists ? kFitSourceExists : kFitSourceNotCollected;
        }
        return {};
    } catch (...) {
        return kFitSourceNotCollected;
    }
}

} // namespace vtc
