#pragma once

// A reader of ZIP archives held in memory: the end record, the central directory, and entries
// stored or compressed with deflate. Every offset and length is checked against the bytes
// that are left; nothing is copied out of the archive except the extracted data, which goes to
// a caller's sink in order. ZIP64 archives, archives spread over several disks and other
// compression methods are refused.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vtc::activity::zip {

struct Entry {
    std::string name; // the stored bytes, as they are (a zero byte included)
    bool encrypted = false;
    bool directory = false; // the name ends with '/' or the MS-DOS directory attribute is set
    std::uint32_t external_attributes = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_header_offset = 0;
};

// Takes the bytes at `offset` of the entry's data and answers how many it took; taking fewer
// than offered stops the extraction.
using Sink =
    std::function<std::size_t(std::uint64_t offset, const std::uint8_t* data, std::size_t size)>;

class Reader {
public:
    // Finds the end record (in the last 65,557 bytes) and checks that the central directory
    // lies before it. False for anything else, archives of 21 bytes or fewer included. The
    // bytes are not copied and must outlive the reader.
    bool open(std::span<const std::uint8_t> archive) noexcept;

    // The number of entries the end record states; 0 before a successful open().
    std::uint64_t entry_count() const noexcept { return count_; }

    // Reads every central directory entry into `out`. False when a header is damaged, runs
    // past the directory or needs ZIP64.
    bool read_entries(std::vector<Entry>& out) const;

    // Writes the entry's uncompressed bytes to `sink` in order. False when the local header is
    // damaged, the data lies outside the archive, the method is neither stored (0) nor deflate
    // (8), the stream is damaged or ends early, it yields more bytes than the entry states, or
    // the sink stops. The caller checks the length and CRC-32 of what it received.
    bool extract(const Entry& entry, const Sink& sink) const;

private:
    std::span<const std::uint8_t> archive_;
    std::uint64_t count_ = 0;
    std::uint64_t directory_offset_ = 0;
    std::uint64_t directory_size_ = 0;
};

// CRC-32 (ISO-HDLC, as ZIP uses it) of `data`, continuing from `crc`.
std::uint32_t crc32(std::span<const std::uint8_t> data, std::uint32_t crc = 0) noexcept;

} // namespace vtc::activity::zip
