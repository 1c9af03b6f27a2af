/*
 * Reads ZIP archives in place. open scans backwards for the end record and remembers where the
 * central directory lies. read_entries walks that directory into Entry values. extract finds an
 * entry's data through its local header, then copies it with copy_stored or inflates it with zlib,
 * feeding the caller's Sink in order. open must succeed first, because the other two return false
 * while archive_ is empty. Multi-byte fields are read little-endian through read16 and read32, and
 * each length is compared with the bytes left before pointer arithmetic uses it.
 */
#include "activity_import/fit/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>

namespace vtc::activity::zip {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kDirectorySignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndBytes = 22;
constexpr std::size_t kDirectoryEntryBytes = 46;
constexpr std::size_t kLocalHeaderBytes = 30;
constexpr std::size_t kMaxCommentBytes = 65535;
// A 32-bit field with all bits set means the real value lives in a ZIP64 extra field, which this
// reader does not parse.
constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;
constexpr std::uint16_t kEncryptedFlags = 0x0001 | 0x0040; // traditional and strong encryption
constexpr std::uint32_t kDosDirectoryAttribute = 0x10;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::size_t kInflateChunk = 65536;

std::uint16_t read16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t read32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Stored data: the sink gets it in pieces, as an inflated stream would arrive.
bool copy_stored(std::span<const std::uint8_t> data, const Entry& entry, const Sink& sink) {
    // Stored data longer than the stated size is refused. Shorter data passes here and is left to
    // the caller's length check.
    if (data.size() > entry.uncompressed_size) {
        return false;
    }
    std::uint64_t offset = 0;
    while (offset < data.size()) {
        // The data goes out in pieces of at most 65536 bytes: 150000 bytes go as 65536, 65536 and
        // 18928, at offsets 0, 65536 and 131072.
        const std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(kInflateChunk, data.size() - offset));
        if (sink(offset, data.data() + offset, piece) != piece) {
            return false;
        }
        offset += piece;
    }
    return true;
}

bool inflate_raw(std::span<const std::uint8_t> data, const Entry& entry, const Sink& sink) {
    // avail_in is a uInt, so larger input could not be handed to zlib in one call.
    if (data.size() > UINT_MAX) {
        return false;
    }
    z_stream stream{};
    // Negative window bits select raw deflate with no zlib header, which is how ZIP stores it.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        return false;
    }
    // Frees the zlib state on every return path.
    struct End {
        z_stream& s;
        ~End() { inflateEnd(&s); }
    } end{stream};
    // zlib reads through a non-const pointer but never writes the input.
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    std::array<std::uint8_t, kInflateChunk> out{};
    std::uint64_t produced = 0;
    for (;;) {
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        const int status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            return false; // damaged data, or the input ended before the stream did
        }
        const std::size_t got = out.size() - stream.avail_out;
        // The subtraction cannot wrap, since produced only grows by amounts that passed this
        // check.
        if (got > entry.uncompressed_size - produced) {
            return false; // a stream longer than the entry states
        }
        if (got != 0 && sink(produced, out.data(), got) != got) {
            return false;
        }
        produced += got;
        if (status == Z_STREAM_END) {
            return true;
        }
        // A call that yields nothing with no input left cannot make progress, so it ends the loop
        // as a failure.
        if (got == 0 && stream.avail_in == 0) {
            return false;
        }
    }
}

} // namespace

bool Reader::open(std::span<const std::uint8_t> archive) noexcept {
    archive_ = {};
    count_ = 0;
    if (archive.size() < kEndBytes) {
        return false;
    }
    // The end record is 22 bytes plus a comment of at most 65535 bytes, so it starts no earlier
    // than first. Scanning down from last finds the candidate nearest the end first.
    const std::size_t last = archive.size() - kEndBytes;
    const std::size_t first = last > kMaxCommentBytes ? last - kMaxCommentBytes : 0;
    // at-- > first tests before decrementing, so at = first is still visited and the loop does not
    // wrap when first is 0.
    for (std::size_t at = last + 1; at-- > first;) {
        const std::uint8_t* end = archive.data() + at;
        if (read32(end) != kEndSignature) {
            continue;
        }
        const std::uint16_t disk = read16(end + 4);
        const std::uint16_t directory_disk = read16(end + 6);
        const std::uint16_t on_disk = read16(end + 8);
        const std::uint16_t total = read16(end + 10);
        const std::uint32_t size = read32(end + 12);
        const std::uint32_t offset = read32(end + 16);
        const std::uint16_t comment = read16(end + 20);
        // Only single-disk archives pass. The comment must fit after the record, and the directory
        // must lie wholly before it. With the record at 1000 and an offset of 900, the size may be
        // at most 100.
        if (disk != 0 || directory_disk != 0 || on_disk != total ||
            comment > archive.size() - at - kEndBytes || offset > at || size > at - offset) {
            return false;
        }
        archive_ = archive;
        count_ = total;
        directory_offset_ = offset;
        directory_size_ = size;
        return true;
    }
    return false;
}

bool Reader::read_entries(std::vector<Entry>& out) const {
    out.clear();
    if (archive_.empty()) {
        return false;
    }
    const std::uint8_t* at = archive_.data() + directory_offset_;
    std::uint64_t left = directory_size_;
    for (std::uint64_t i = 0; i < count_; ++i) {
        if (left < kDirectoryEntryBytes || read32(at) != kDirectorySignature) {
            return false;
        }
        const std::uint16_t flags = read16(at + 8);
        Entry entry;
        entry.method = read16(at + 10);
        entry.crc32 = read32(at + 16);
        const std::uint32_t compressed = read32(at + 20);
        const std::uint32_t uncompressed = read32(at + 24);
        const std::uint16_t name_length = read16(at + 28);
        const std::uint16_t extra_length = read16(at + 30);
        const std::uint16_t comment_length = read16(at + 32);
        const std::uint16_t start_disk = read16(at + 34);
        entry.external_attributes = read32(at + 38);
        const std::uint32_t local = read32(at + 42);
        // The sum is taken in 64 bits so the three 16-bit lengths cannot wrap.
        const std::uint64_t total =
            kDirectoryEntryBytes + std::uint64_t{name_length} + extra_length + comment_length;
        // total > left keeps the name read, and the step to the next header, inside the directory.
        if (total > left || start_disk != 0 || compressed == kZip64Marker ||
            uncompressed == kZip64Marker || local == kZip64Marker) {
            return false;
        }
        entry.compressed_size = compressed;
        entry.uncompressed_size = uncompressed;
        entry.local_header_offset = local;
        entry.name.assign(reinterpret_cast<const char*>(at + kDirectoryEntryBytes), name_length);
        entry.encrypted = (flags & kEncryptedFlags) != 0;
        entry.directory = (!entry.name.empty() && entry.name.back() == '/') ||
                          (entry.external_attributes & kDosDirectoryAttribute) != 0;
        out.push_back(std::move(entry));
        at += total;
        left -= total;
    }
    return true;
}

bool Reader::extract(const Entry& entry, const Sink& sink) const {
    // The first test keeps the subtraction in the second from wrapping.
    if (archive_.empty() || entry.local_header_offset > archive_.size() ||
        archive_.size() - entry.local_header_offset < kLocalHeaderBytes) {
        return false;
    }
    const std::uint8_t* local = archive_.data() + entry.local_header_offset;
    if (read32(local) != kLocalSignature) {
        return false;
    }
    // Data begins after the local header's own name and extra lengths, which need not match the
    // central directory's.
    const std::uint64_t start = entry.local_header_offset + kLocalHeaderBytes + read16(local + 26) +
                                std::uint64_t{read16(local + 28)};
    // compressed_size is compared with the remaining bytes instead of added to start, so nothing
    // can overflow.
    if (start > archive_.size() || entry.compressed_size > archive_.size() - start) {
        return false;
    }
    const std::span<const std::uint8_t> data = archive_.subspan(
        static_cast<std::size_t>(start), static_cast<std::size_t>(entry.compressed_size));
    switch (entry.method) {
    case kStored:
        return copy_stored(data, entry, sink);
    case kDeflated:
        return inflate_raw(data, entry, sink);
    default:
        return false;
    }
}

std::uint32_t crc32(std::span<const std::uint8_t> data, std::uint32_t crc) noexcept {
    uLong value = crc;
    std::size_t done = 0;
    while (done < data.size()) {
        // zlib's crc32 takes a uInt length, so large spans go in pieces. Continuing from value
        // keeps a single running CRC.
        const std::size_t piece = std::min<std::size_t>(data.size() - done, UINT_MAX);
        value = ::crc32(value, data.data() + done, static_cast<uInt>(piece));
        done += piece;
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace vtc::activity::zip
