/*
 * Keeps small per-user settings as files in one subfolder of the application-data folder: an
 * OpenWeather API key kept owner-only and a flag that hides the composite performance tip. A
 * single process-wide mutex serialises the key and tip functions. The public functions report
 * failure as nullopt or false instead of throwing. write_file_atomically writes a uniquely named
 * temporary beside the target, flushes it and renames it over the target, retrying transient
 * rename errors with growing pauses.
 */
#include "session/user_settings.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>

#include "platform/crypto/crypto.h"
#include "platform/files/file.h"
#include "platform/files/folders.h"
#include "platform/files/small_file.h"
#include "platform/system/app_data.h"
#include "platform/system/system_info.h"

namespace vtc {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxKeyBytes = 4096;
constexpr const char* kApiKeyFile = "openweather-api-key";
constexpr const char* kTipFile = "hide-composite-performance-tip";

// A function-local static gives every settings function the same mutex, built on first use.
std::mutex& settings_mutex() {
    static std::mutex mutex;
    return mutex;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Only ASCII whitespace at either end is stripped; whitespace inside the text stays.
std::string trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_space(text[begin])) {
        ++begin;
    }
    while (end > begin && is_space(text[end - 1])) {
        --end;
    }
    return std::string(text.substr(begin, end - begin));
}

bool has_line_break(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// Reads a whole regular file of at most `limit` bytes; empty on any failure. With `secret`, a
// file that others may read is made owner-only first, and refused when that cannot be done.
std::optional<std::string> read_small_file(const fs::path& path, std::size_t limit,
                                           bool secret = false) {
    std::error_code error;
    const platform::UniqueFd fd =
        platform::open_regular_file(path, platform::FollowLinks::yes, error);
    std::string text;
    // A missing file, one over the limit, and a secret file that cannot be made owner-only all
    // return nullopt, so callers cannot tell them apart.
    if (!fd || (secret && !platform::keep_file_private(fd.get())) ||
        platform::read_small_file(fd.get(), limit, text) != platform::SmallFileStatus::ok) {
        return std::nullopt;
    }
    return text;
}

// Closes the temporary file and removes it unless it was moved into place.
struct TemporaryFileGuard {
    platform::UniqueFd fd;
    fs::path path;
    // The descriptor is closed before the removal; an empty path means the rename succeeded and
    // nothing is removed.
    ~TemporaryFileGuard() {
        fd.reset();
        if (!path.empty()) {
            platform::remove_file(path);
        }
    }
};

} // namespace

std::optional<std::string> user_settings_path(const std::string& name) noexcept {
    try {
        const auto folder = platform::app_data_folder();
        if (!folder) {
            return std::nullopt;
        }
        // nullopt when the app-data folder is unknown or building the path throws.
        return (*folder / "Velotrace" / name).string();
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> plugin_update_cache_path() noexcept {
    return user_settings_path("plugin-update-cache-v1");
}

std::optional<std::string> openweather_api_key_path() noexcept {
    return user_settings_path(kApiKeyFile);
}

void create_private_folders(const fs::path& folder) {
    std::error_code error;
    if (!platform::create_private_folders(folder, error)) {
        // The thrown error is caught by the noexcept callers and reported there as a plain
        // failure.
        throw fs::filesystem_error("create folder", folder, error);
    }
}

std::optional<std::string> read_openweather_api_key() noexcept {
    try {
        std::lock_guard lock(settings_mutex());
        const auto path = openweather_api_key_path();
        if (!path) {
            return std::nullopt;
        }
        const auto text = read_small_file(*path, kMaxKeyBytes, true);
        if (!text || text->empty()) {
            return std::nullopt;
        }
        // Surrounding whitespace such as a trailing newline is dropped; a key that still holds a
        // line break inside is refused.
        std::string key = trim(*text);
        if (key.empty() || has_line_break(key)) {
            return std::nullopt;
        }
        return key;
    } catch (...) {
        return std::nullopt;
    }
}

std::string trimmed_openweather_api_key(std::string_view key) {
    return trim(key);
}

bool write_openweather_api_key(const std::string& key, std::string& error) noexcept {
    try {
        std::lock_guard lock(settings_mutex());
        const auto path = openweather_api_key_path();
        if (!path) {
            error = "User settings location is unavailable.";
            return false;
        }
        const std::string trimmed = trim(key);
        // The written text never exceeds the read limit, so any accepted key can be read back.
        if (has_line_break(trimmed) || trimmed.size() > kMaxKeyBytes) {
            error = "OpenWeather API key is invalid.";
            return false;
        }
        // A blank key clears the setting by deleting the file; fs::remove reports no error when
        // the file is already absent.
        if (trimmed.empty()) {
            std::error_code remove_error;
            fs::remove(*path, remove_error);
            if (remove_error) {
                error = "OpenWeather API key could not be cleared.";
                return false;
            }
            error.clear();
            return true;
        }
        create_private_folders(fs::path(*path).parent_path());
        if (!write_file_atomically(*path, reinterpret_cast<const std::uint8_t*>(trimmed.data()),
                                   trimmed.size(), ReplacedFileAccess::owner_only)) {
            error = "OpenWeather API key could not be written.";
            return false;
        }
        error.clear();
        return true;
    } catch (...) {
        try {
            error = "OpenWeather API key could not be saved.";
        } catch (...) {
        }
        return false;
    }
}

bool read_hide_composite_performance_tip() noexcept {
    try {
        std::lock_guard lock(settings_mutex());
        const auto path = user_settings_path(kTipFile);
        if (!path) {
            return false;
        }
        // Only a file holding exactly "1" hides the tip; per the helper, a file over one byte
        // fails to read and gives false.
        const auto text = read_small_file(*path, 1);
        return text && *text == "1";
    } catch (...) {
        return false;
    }
}

bool write_hide_composite_performance_tip() noexcept {
    try {
        std::lock_guard lock(settings_mutex());
        const auto path = user_settings_path(kTipFile);
        if (!path) {
            return false;
        }
        create_private_folders(fs::path(*path).parent_path());
        std::error_code error;
        // Unlike the key, the flag is written in place, without a temporary file or rename.
        const platform::UniqueFd fd = platform::open_for_overwrite(*path, error);
        if (!fd) {
            return false;
        }
        const std::uint8_t one = '1';
        return platform::write_all(fd.get(), &one, 1);
    } catch (...) {
        return false;
    }
}

bool write_file_atomically(const fs::path& path, const std::uint8_t* data, std::size_t size,
                           ReplacedFileAccess access) noexcept {
    try {
        const fs::path target = fs::absolute(path).lexically_normal();
        std::error_code status_error;
        // A target that is a symbolic link is refused rather than replaced.
        if (fs::is_symlink(fs::symlink_status(target, status_error))) {
            return false;
        }
        // A preset saved over one in a shared folder stays readable to those it was shared with.
        unsigned permissions = 0600;
        // Only a mode other than 0600 is applied to the temporary below, so owner_only leaves it
        // as created.
        if (access == ReplacedFileAccess::kept) {
            platform::regular_file_permissions(target, permissions);
        }
        const fs::path folder = target.parent_path();
        platform::remove_dead_writer_temporaries(folder);

        TemporaryFileGuard temp;
        // Up to 16 names are tried: a name equal to the target or already taken moves on to the
        // next, while any other creation error ends the write.
        for (int attempt = 0; attempt < 16 && !temp.fd; ++attempt) {
            const std::string name = platform::new_writer_temporary_name();
            if (name.empty()) {
                return false;
            }
            fs::path candidate = folder / name;
            if (candidate == target) {
                continue;
            }
            std::error_code error;
            temp.fd = platform::create_new_file(candidate, error);
            if (temp.fd) {
                temp.path = std::move(candidate);
            } else if (error != std::errc::file_exists) {
                return false;
            }
        }
        if (!temp.fd) {
            return false;
        }
        // The data reaches the disk before the rename, so the target name only ever points at
        // fully written content.
        if ((permissions != 0600 && !platform::set_permissions(temp.fd.get(), permissions)) ||
            !platform::write_all(temp.fd.get(), data, size) ||
            !platform::flush_to_disk(temp.fd.get())) {
            return false;
        }
        // After closing, the guard still owns the path and removes the temporary if every rename
        // fails.
        temp.fd.reset();

        // Transient errors are retried with pauses of 1, 2, 4 up to 64 ms, 127 ms in all; the
        // eighth failure or any other error gives up.
        for (int move = 0; move < 8; ++move) {
            std::error_code error;
            if (platform::rename_replace(temp.path, target, error)) {
                temp.path.clear();
                return true;
            }
            if (!platform::is_transient_rename_error(error) || move == 7) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1 << move));
        }
        return false;
    } catch (...) {
        return false;
    }
}

} // namespace vtc
