/*
 * Keeps the per-user diagnostics state in small files under one folder: an opt-out marker whose
 * absence means consent, a UUID-shaped installation id written once, and one budget file per
 * stream that records the last day a send was allowed. Writes go through platform::open_locked, so
 * a second process that finds a file held or already created gets a plain false, or for the
 * marker, a report that the wanted state already holds. take_daily_budget reads consent, then the
 * budget file under its lock, then consent again before recording the day, so an opt-out written
 * in between stops the send. Each public function catches everything and answers false or empty.
 */
#include "diagnostics/files.h"

#include "platform/files/file.h"
#include "platform/files/folders.h"
#include "platform/files/small_file.h"
#include "platform/system/app_data.h"
#include "platform/system/system_info.h"

#include <charconv>

namespace vtc {

namespace {

using platform::EntryKind;
using platform::LockedOpenMode;
using platform::LockedOpenStatus;

// Any entry with this name, even an empty file or a directory, counts as an opt-out.
constexpr std::string_view consent_marker = "diagnostics-disabled";
constexpr std::string_view installation_id_file = "diagnostics-native-installation-id";
constexpr std::string_view budget_magic = "VTC-DIAGNOSTICS-1";
constexpr std::size_t installation_id_size = 36;
constexpr std::uint64_t max_budget_file = 127;
// 86400 seconds times 10,000,000 ticks of 100 ns per second.
constexpr std::uint64_t ticks_per_day = 864000000000;
constexpr std::uint64_t ticks_per_second = 10000000;

// Only decimal digits filling the whole text, with no leading zero except "0" itself: "42" gives
// 42, while "042", "", "4x" and values past uint64 give none.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Creates the folder and its parents (new ones owner-only); false unless a directory is there.
bool make_folders(const std::filesystem::path& folder) noexcept {
    std::error_code error;
    return platform::create_private_folders(folder, error);
}

// crash only chooses between the two manager streams; the plug-in uses one file for both.
const char* budget_file_name(bool manager, bool crash) {
    if (manager) {
        return crash ? "diagnostics-manager-crash-budget" : "diagnostics-manager-budget";
    }
    return "diagnostics-native-budget";
}

} // namespace

std::optional<std::filesystem::path> diagnostics_folder() {
    auto base = platform::app_data_folder();
    if (!base) {
        return std::nullopt;
    }
    return *base / "Velotrace";
}

bool diagnostics_consent_given(const std::filesystem::path& folder) noexcept {
    try {
        switch (platform::entry_kind(folder)) {
        // A folder not yet created counts as consent, so a first run opts in before anything is
        // written.
        case EntryKind::missing:
            return true;
        case EntryKind::directory:
            break;
        case EntryKind::regular:
        case EntryKind::other:
        case EntryKind::error:
            return false;
        }
        return platform::entry_kind(folder / consent_marker) == EntryKind::missing;
    } catch (...) {
        return false;
    }
}

bool write_diagnostics_consent(const std::filesystem::path& folder, bool enable) noexcept {
    try {
        auto marker = folder / consent_marker;
        if (enable) {
            // The re-check also fails when the folder path is not a directory, which consent
            // treats as an opt-out.
            return platform::remove_entry(marker) && diagnostics_consent_given(folder);
        }
        if (!make_folders(folder)) {
            return false;
        }
        if (platform::entry_kind(marker) != EntryKind::missing) {
            return true;
        }
        auto opened = platform::open_locked(marker, LockedOpenMode::create_new);
        // Another process creating the marker between the check and the open still leaves the
        // wanted state.
        if (opened.status == LockedOpenStatus::exists) {
            return true;
        }
        return opened.status == LockedOpenStatus::ok && platform::flush_to_disk(opened.fd.get());
    } catch (...) {
        return false;
    }
}

bool is_installation_id(std::string_view text) noexcept {
    if (text.size() != installation_id_size) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Hyphens at 8, 13, 18 and 23 give the 8-4-4-4-12 layout; every other position must be
        // lower-case hex, so upper-case UUIDs are refused.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') {
                return false;
            }
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

std::string read_installation_id(const std::filesystem::path& folder,
                                 std::string_view fresh_id) noexcept {
    try {
        if (!is_installation_id(fresh_id) || !make_folders(folder)) {
            return {};
        }
        auto path = folder / installation_id_file;
        auto opened = platform::open_locked(path, LockedOpenMode::read_shared);
        // Only a missing file is created; any status other than ok gives an empty result without a
        // second read.
        if (opened.status == LockedOpenStatus::not_found) {
            auto created = platform::open_locked(path, LockedOpenMode::create_new);
            if (created.status != LockedOpenStatus::ok ||
                !platform::write_all(created.fd.get(), fresh_id.data(), fresh_id.size()) ||
                !platform::flush_to_disk(created.fd.get())) {
                return {};
            }
            return std::string(fresh_id);
        }
        std::string id;
        // A file that is present but damaged, too long or unreadable gives an empty result and is
        // left untouched.
        if (opened.status != LockedOpenStatus::ok ||
            platform::read_small_file(opened.fd.get(), installation_id_size, id) !=
                platform::SmallFileStatus::ok ||
            !is_installation_id(id)) {
            return {};
        }
        return id;
    } catch (...) {
        return {};
    }
}

// "VTC-DIAGNOSTICS-1\n19700\n123\n" with today 19701: header is 18, second_end is 23, stored is
// 19700, rest is "123", and 19700 < 19701 allows the send.
bool read_budget_file(std::string_view content, std::uint64_t today) noexcept {
    if (content.empty()) {
        return true;
    }
    const std::size_t header = budget_magic.size() + 1;
    if (content.size() <= header || content.substr(0, budget_magic.size()) != budget_magic ||
        content[budget_magic.size()] != '\n' || content.back() != '\n') {
        return false;
    }
    auto second_end = content.find('\n', header);
    if (second_end == std::string_view::npos || second_end == content.size() - 1) {
        return false;
    }
    auto stored = parse_number(content.substr(header, second_end - header));
    auto rest = content.substr(second_end + 1, content.size() - second_end - 2);
    if (!stored || !parse_number(rest)) {
        return false;
    }
    // Strictly less, so a file already holding today, or a later day, refuses the send.
    return *stored < today;
}

bool take_daily_budget(const std::filesystem::path& folder, std::uint64_t day, std::uint64_t second,
                       bool manager, bool crash) noexcept {
    try {
        if (!diagnostics_consent_given(folder) || day == 0 || !make_folders(folder)) {
            return false;
        }
        // read_write_always opens or creates the file; while another process holds it the status
        // is not ok and no send is granted.
        auto opened = platform::open_locked(folder / budget_file_name(manager, crash),
                                            LockedOpenMode::read_write_always);
        if (opened.status != LockedOpenStatus::ok) {
            return false;
        }
        int fd = opened.fd.get();
        std::string content;
        if (platform::read_small_file(fd, max_budget_file, content) !=
                platform::SmallFileStatus::ok ||
            !read_budget_file(content, day) || !diagnostics_consent_given(folder)) {
            return false;
        }
        std::string next = std::string(budget_magic) + '\n' + std::to_string(day) + '\n' +
                           std::to_string(second) + '\n';
        return platform::rewrite_file(fd, next) && platform::flush_to_disk(fd);
    } catch (...) {
        return false;
    }
}

std::uint64_t day_from_ticks(std::uint64_t ticks) noexcept {
    // 2 * 864000000000 + 5 ticks gives day 2; anything below 10,000,000 ticks gives 0, which
    // take_daily_budget refuses.
    return ticks < ticks_per_second ? 0 : ticks / ticks_per_day;
}

std::uint64_t current_day() noexcept {
    return day_from_ticks(platform::unix_time_ns() / 100);
}

} // namespace vtc
