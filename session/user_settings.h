// Small per-user settings files in the "Velotrace" folder of the per-user
// application-data folder, and the writer that replaces a file in one step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vtc {

// Path (UTF-8) of the settings file `name`; empty when the per-user folder is
// unknown. Nothing is created.
std::optional<std::string> user_settings_path(const std::string& name) noexcept;
std::optional<std::string> plugin_update_cache_path() noexcept;
std::optional<std::string> openweather_api_key_path() noexcept;

// The stored OpenWeather API key: 1 to 4096 bytes, trimmed, without line
// breaks; empty when there is none or the file is unusable. The key is a
// secret: its file is owner-only (a file others may read is made so, or
// refused when it belongs to someone else) and nothing here logs it.
std::optional<std::string> read_openweather_api_key() noexcept;
// Stores the trimmed key, or removes the file when the key trims to nothing.
// On false `error` holds the reason; on true it is emptied.
bool write_openweather_api_key(const std::string& key, std::string& error) noexcept;
// The key as it is stored and sent: without leading and trailing white space.
std::string trimmed_openweather_api_key(std::string_view key);

bool read_hide_composite_performance_tip() noexcept;
bool write_hide_composite_performance_tip() noexcept;

// Who may use the file that write_file_atomically puts in place of an existing
// one: whoever the replaced file's permission bits let (kept), or its owner
// alone (owner_only, for secrets). A new file is the owner's alone either way.
enum class ReplacedFileAccess { kept, owner_only };

// Replaces the file at `path` with `size` bytes through a new owner-only
// temporary file in the same folder and one rename: a reader sees the old
// file or the new one, also when this process dies midway. A writer that
// died leaves its temporary file; the next write to that folder removes it,
// and a write that fails removes its own. The parent folder must exist.
// Refuses a target that is a symbolic link. Never throws.
bool write_file_atomically(const std::filesystem::path& path, const std::uint8_t* data,
                           std::size_t size,
                           ReplacedFileAccess access = ReplacedFileAccess::kept) noexcept;

// Creates `folder` and its missing parents as owner-only folders; existing
// folders keep their permissions. Throws std::filesystem::filesystem_error.
void create_private_folders(const std::filesystem::path& folder);

} // namespace vtc
