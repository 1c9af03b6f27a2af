/*
 * Pulls one FIT payload out of a downloaded body. A body that already carries the FIT header mark
 * is returned whole. Otherwise the body is opened as a ZIP with zip::Reader and the central
 * directory is screened entry by entry. The single ".fit" entry is then extracted into an
 * ExtractionSink, which enforces order and the size limit. Every refusal throws Error with a
 * message key, so the caller gets either FIT-marked bytes whose length and CRC-32 match the
 * directory, or an exception.
 */
#include "activity_import/fit/extraction.h"

#include "activity_import/common/error.h"
#include "activity_import/common/message_keys.h"
#include "activity_import/fit/zip_reader.h"

#include <algorithm>
#include <new>
#include <optional>

namespace vtc::activity {
namespace {

// The file-type bits of a Unix mode, which sits in the high 16 bits of the external attributes.
constexpr std::uint32_t kUnixTypeMask = 0xF000;
constexpr std::uint32_t kUnixDirectory = 0x4000;
constexpr std::uint32_t kUnixRegular = 0x8000;

[[noreturn]] void raise(const char* key) {
    throw Error(key);
}

// Where extracted bytes go: in order, never beyond the FIT limit.
struct ExtractionSink {
    Bytes bytes;
    bool failed = false;
    bool too_large = false;

    // Accepts only the next contiguous piece; a gap or overlap marks failure. Returning 0 stops
    // Reader::extract, and the two flags let extract_fit tell a size overflow apart from other
    // failures.
    std::size_t write(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
        if (offset != bytes.size()) {
            failed = true;
            return 0;
        }
        // Written as a subtraction so the sum cannot overflow. bytes.size() never passes the
        // limit, so the subtraction cannot wrap.
        if (kMaxFitBytes - bytes.size() < size) {
            too_large = true;
            return 0;
        }
        try {
            bytes.insert(bytes.end(), data, data + size);
        } catch (const std::bad_alloc&) {
            failed = true;
            return 0;
        }
        return size;
    }
};

// The text from the name's last '.' on, when that '.' comes after the last separator.
std::string lowered_extension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        return {};
    }
    const std::size_t separator = name.find_last_of("/\\");
    // In "a.b/c" the dot lies in a directory part, so the name has no extension.
    if (separator != std::string::npos && separator > dot) {
        return {};
    }
    std::string extension = name.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return extension;
}

} // namespace

bool looks_like_fit(std::span<const std::uint8_t> bytes) noexcept {
    return bytes.size() >= 12 && bytes[8] == '.' && bytes[9] == 'F' && bytes[10] == 'I' &&
           bytes[11] == 'T';
}

Bytes extract_fit(const Bytes& body) {
    // The check comes before the FIT test, so a plain FIT body over the limit is refused too.
    if (body.size() > kMaxFitBytes) {
        raise(keys::kGarminTooLarge);
    }
    if (looks_like_fit(body)) {
        return body;
    }
    zip::Reader archive;
    if (!archive.open(body)) {
        raise(keys::kGarminInvalidFit);
    }
    // The end record's count is refused before any entry is read.
    if (archive.entry_count() > kMaxArchiveEntries) {
        raise(keys::kGarminTooLarge);
    }
    std::vector<zip::Entry> entries;
    if (!archive.read_entries(entries)) {
        raise(keys::kGarminInvalidFit);
    }
    std::optional<zip::Entry> fit;
    for (const zip::Entry& entry : entries) {
        if (entry.encrypted) {
            raise(keys::kGarminInvalidFit);
        }
        const std::uint32_t type = (entry.external_attributes >> 16) & kUnixTypeMask;
        // A type of 0 means no Unix mode was stored.
        if (type != 0 && type != kUnixDirectory && type != kUnixRegular) {
            raise(keys::kGarminInvalidFit); // links and special files refuse the whole archive
        }
        if (entry.directory || type == kUnixDirectory) {
            continue;
        }
        if (entry.name.size() > kMaxEntryNameBytes || entry.name.find('\0') != std::string::npos) {
            raise(keys::kGarminInvalidFit);
        }
        // Entries with other names are skipped, but only after the checks above, so a bad one
        // still refuses the archive.
        if (lowered_extension(entry.name) != ".fit") {
            continue;
        }
        // A second ".fit" entry refuses the archive rather than either entry being chosen.
        if (fit) {
            raise(keys::kGarminMultipleFit);
        }
        if (entry.uncompressed_size > kMaxFitBytes) {
            raise(keys::kGarminTooLarge);
        }
        fit = entry;
    }
    if (!fit) {
        raise(keys::kGarminFitUnavailable);
    }
    ExtractionSink sink;
    const bool extracted =
        archive.extract(*fit, [&](std::uint64_t offset, const std::uint8_t* data,
                                  std::size_t size) { return sink.write(offset, data, size); });
    // Tested before the other failures, so an oversized stream is reported as too large rather
    // than invalid.
    if (sink.too_large) {
        raise(keys::kGarminTooLarge);
    }
    // Extraction only caps the stream at the stated size. A short stream, a CRC mismatch or
    // content without the FIT mark is caught here.
    if (!extracted || sink.failed || sink.bytes.size() != fit->uncompressed_size ||
        zip::crc32(sink.bytes) != fit->crc32 || !looks_like_fit(sink.bytes)) {
        raise(keys::kGarminInvalidFit);
    }
    return std::move(sink.bytes);
}

} // namespace vtc::activity
