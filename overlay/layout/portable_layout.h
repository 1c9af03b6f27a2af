#pragma once

// The copy of an overlay's layout that travels inside the host project: "VTC_LAYOUT 1" text with
// the automatic gauge selection flag, cut into 16 hidden string parameters of at most 4 KiB.

#include <array>
#include <cstddef>
#include <string>

#include "overlay/layout/layout_preset.h"
#include "overlay/params/param_names.h"

namespace vtc {

inline constexpr std::size_t kPortableLayoutMaxBytes = 65536;
inline constexpr std::size_t kPortableLayoutChunkBytes = 4096;
inline constexpr int kPortableLayoutChunkCount = kParamPortableSnapshotChunks;
inline constexpr const char* kPortableLayoutOverflowMarker = "VTC_LAYOUT_OVERFLOW";

using PortableLayoutChunks = std::array<std::string, kPortableLayoutChunkCount>;

// The preset with "layout.auto_gauge_selection" set to the flag, as layout text. Entries with a
// number that is not finite are left out.
std::string serialize_portable_layout(LayoutPreset preset, bool auto_selection);

// Cuts the text into chunks without splitting a UTF-8 character; false (and 16 empty chunks)
// when it does not fit.
bool split_portable_layout(const std::string& text, PortableLayoutChunks& chunks,
                           std::string& message);
bool join_portable_layout(const PortableLayoutChunks& chunks, std::string& text,
                          std::string& message);
// Reads the text and takes the selection flag out of the preset.
bool parse_portable_layout(const std::string& text, LayoutPreset& preset, bool& auto_selection,
                           std::string& message);

} // namespace vtc
