#pragma once

// One FIT file out of a downloaded body: a plain FIT file comes back as it is; a ZIP archive
// must hold exactly one entry whose name ends in ".fit" (any case). Failures throw Error with a
// "garmin." key and status 0, for both providers.

#include "activity_import/common/records.h"

#include <span>

namespace vtc::activity {

inline constexpr std::uint64_t kMaxFitBytes = 67108864;
inline constexpr std::uint64_t kMaxArchiveEntries = 256;
inline constexpr std::size_t kMaxEntryNameBytes = 4095;

// At least 12 bytes with ".FIT" at bytes 8 to 11 (the data type of the FIT file header).
bool looks_like_fit(std::span<const std::uint8_t> bytes) noexcept;

// The bytes of the one FIT file in `body`; see the keys in the implementation's table.
Bytes extract_fit(const Bytes& body);

} // namespace vtc::activity
