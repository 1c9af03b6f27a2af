#pragma once

// The per-user diagnostics files: the opt-out marker, the installation id and the daily budget
// files ("VTC-DIAGNOSTICS-1"), shared by the plug-in and the companion program and safe against
// two processes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vtc {

// <application-data folder>/Velotrace; none when the per-user folder is unknown.
std::optional<std::filesystem::path> diagnostics_folder();

// Consent is the absence of "diagnostics-disabled"; links, odd entries and errors count as an
// opt-out. A folder that does not exist yet gives consent.
bool diagnostics_consent_given(const std::filesystem::path& folder) noexcept;

// Removes (enable) or creates (disable) the marker; true when the wanted state holds.
bool write_diagnostics_consent(const std::filesystem::path& folder, bool enable) noexcept;

// Whether the text is a lower-case 8-4-4-4-12 UUID.
bool is_installation_id(std::string_view text) noexcept;

// The installation id stored in "diagnostics-native-installation-id", creating it with
// `fresh_id` when missing. Empty when the file is damaged or cannot be read (it is not
// repaired) or when `fresh_id` is not a valid id.
std::string read_installation_id(const std::filesystem::path& folder,
                                 std::string_view fresh_id) noexcept;

// Whether a budget file's content allows a send on `today`: empty allows; otherwise the magic
// line, the stored day and a second number, each line ended by LF, and stored day < today.
bool read_budget_file(std::string_view content, std::uint64_t today) noexcept;

// Spends the day of one stream: true once per day, then the file holds `day`. False while the
// user has opted out, for day 0, or when the file is unusable or held by another process.
bool take_daily_budget(const std::filesystem::path& folder, std::uint64_t day, std::uint64_t second,
                       bool manager, bool crash) noexcept;

// Days since 1970-01-01 UTC from 100-nanosecond ticks; 0 (no valid day) below one second.
std::uint64_t day_from_ticks(std::uint64_t ticks) noexcept;
std::uint64_t current_day() noexcept;

} // namespace vtc
