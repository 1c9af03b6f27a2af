/*
 * Builds ZIP archives in memory. For each entry plan, build_zip writes a local header and the
 * entry's data to the output, and appends the matching central directory record to a separate
 * buffer. It then places that directory after all entries and closes with the end-of-directory
 * record. The CRC-32 and the uncompressed size written can be overridden to lie, while the
 * compressed size always matches the bytes written. Plans come from zip_file and are adjusted
 * through chained with_ calls.
 */
#pragma once

// ZIP archives made at test time (zlib's deflate), with the knobs the extraction's refusals
// need: stated sizes and CRC-32 that lie, encryption flags, Unix file types.

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vtc::test {

struct ZipEntryPlan {
    std::string name;
    std::string data;
    bool deflate = true;
    std::uint32_t unix_mode = 0100644; // the file type bits go into the external attributes
    std::uint32_t dos_attributes = 0;
    std::uint16_t flags = 0;
    std::optional<std::uint32_t> stated_size; // default: the data's size
    std::optional<std::uint32_t> stated_crc;  // default: the data's CRC-32

    // Each setter returns the plan, so calls chain, as in zip_file("a",
    // "x").stored().with_flags(1).
    ZipEntryPlan& stored() {
        deflate = false;
        return *this;
    }
    ZipEntryPlan& with_mode(std::uint32_t mode) {
        unix_mode = mode;
        return *this;
    }
    ZipEntryPlan& with_dos(std::uint32_t attributes) {
        dos_attributes = attributes;
        return *this;
    }
    ZipEntryPlan& with_flags(std::uint16_t value) {
        flags = value;
        return *this;
    }
    ZipEntryPlan& with_size(std::uint32_t size) {
        stated_size = size;
        return *this;
    }
    ZipEntryPlan& with_crc(std::uint32_t crc) {
        stated_crc = crc;
        return *this;
    }
};

inline ZipEntryPlan zip_file(std::string name, std::string data) {
    ZipEntryPlan plan;
    plan.name = std::move(name);
    plan.data = std::move(data);
    return plan;
}

// Negative window bits make zlib write a raw deflate stream with no zlib header or checksum, the
// form ZIP method 8 holds. The buffer is sized by deflateBound, so one Z_FINISH call can complete
// it before it is trimmed to total_out.
inline std::string deflate_raw(const std::string& data) {
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

inline std::vector<std::uint8_t> build_zip(const std::vector<ZipEntryPlan>& entries) {
    std::string out;
    std::string directory;
    const auto put16 = [](std::string& s, std::uint32_t v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>((v >> 8) & 0xFF);
    };
    const auto put32 = [&](std::string& s, std::uint32_t v) {
        put16(s, v & 0xFFFF);
        put16(s, v >> 16);
    };
    for (const ZipEntryPlan& e : entries) {
        const std::string stored = e.deflate ? deflate_raw(e.data) : e.data;
        // The real CRC-32 is taken over the uncompressed data, as ZIP requires.
        const auto crc = e.stated_crc.value_or(static_cast<std::uint32_t>(crc32(
            0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))));
        const auto size = e.stated_size.value_or(static_cast<std::uint32_t>(e.data.size()));
        // Remembered so the central record can point back at this local header.
        const auto offset = static_cast<std::uint32_t>(out.size());
        const std::uint16_t method = e.deflate ? 8 : 0;
        put32(out, 0x04034b50);
        // Version 20, the plan's flags, the method, and a zero time and date.
        put16(out, 20);
        put16(out, e.flags);
        put16(out, method);
        put16(out, 0);
        put16(out, 0);
        put32(out, crc);
        // The compressed size is always the real one; only the uncompressed size can be stated.
        put32(out, static_cast<std::uint32_t>(stored.size()));
        put32(out, size);
        put16(out, static_cast<std::uint32_t>(e.name.size()));
        // No extra field in the local header.
        put16(out, 0);
        out += e.name;
        out += stored;

        put32(directory, 0x02014b50);
        put16(directory, 0x031E); // made by Unix
        put16(directory, 20);
        put16(directory, e.flags);
        put16(directory, method);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, crc);
        put32(directory, static_cast<std::uint32_t>(stored.size()));
        put32(directory, size);
        put16(directory, static_cast<std::uint32_t>(e.name.size()));
        // Extra field length, comment length, starting disk and internal attributes are all zero.
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        // File type and permissions go in the upper half, DOS attributes in the lower.
        put32(directory, (e.unix_mode << 16) | e.dos_attributes);
        put32(directory, offset);
        directory += e.name;
    }
    const auto directory_offset = static_cast<std::uint32_t>(out.size());
    out += directory;
    // End record: a single disk, the entry count twice, then the directory's size and offset, and
    // no comment; put16 keeps only the low 16 bits of the counts.
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put32(out, directory_offset);
    put16(out, 0);
    return {out.begin(), out.end()};
}

// Bytes that pass the FIT signature check: a 12-byte header with ".FIT" at 8, then a tail.
inline std::string fit_like(std::string tail = "records") {
    // The length is passed explicitly because the header holds zero bytes, which would end a C
    // string early.
    return std::string("\x0c\x10\x00\x00\x00\x00\x00\x00.FIT", 12) + tail;
}

} // namespace vtc::test
