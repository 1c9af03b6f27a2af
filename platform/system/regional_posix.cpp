/*
 * Derives Windows-style regional settings on a POSIX system from the environment and the system's
 * time zone files. It produces a UI language from the locale variables, a Windows time zone key
 * name from the IANA zone, and a geo id from a locale's territory. Zone names are looked up in a
 * fixed table and passed through unchanged when absent, while territories missing from their table
 * give -1. Nothing keeps state, so each call reads the environment and files again.
 */
#include "platform/system/regional.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

namespace vtc::platform {
namespace {

// One IANA zone name and the Windows key name it maps to; both point to static literals, so
// entries never own memory.
struct ZoneKey {
    std::string_view iana;
    const wchar_t* windows;
};

// The zones of the Windows "China Standard Time" key and a few neighbours that must not be
// mistaken for it (CLDR windowsZones).
constexpr ZoneKey kZoneKeys[] = {
    {"Asia/Shanghai", L"China Standard Time"},
    {"Asia/Chongqing", L"China Standard Time"},
    {"Asia/Chungking", L"China Standard Time"},
    {"Asia/Harbin", L"China Standard Time"},
    {"PRC", L"China Standard Time"},
    {"Asia/Hong_Kong", L"China Standard Time"},
    {"Hongkong", L"China Standard Time"},
    {"Asia/Macau", L"China Standard Time"},
    {"Asia/Macao", L"China Standard Time"},
    {"Asia/Taipei", L"Taipei Standard Time"},
    {"ROC", L"Taipei Standard Time"},
    {"Asia/Tokyo", L"Tokyo Standard Time"},
    {"Asia/Seoul", L"Korea Standard Time"},
    {"Asia/Singapore", L"Singapore Standard Time"},
    {"Asia/Urumqi", L"Central Asia Standard Time"},
    {"UTC", L"UTC"},
    {"Etc/UTC", L"UTC"},
    {"Etc/GMT", L"UTC"},
    {"Europe/London", L"GMT Standard Time"},
    {"Europe/Berlin", L"W. Europe Standard Time"},
    {"America/New_York", L"Eastern Standard Time"},
};

struct TerritoryGeo {
    std::string_view territory;
    std::int32_t geo_id;
};

// Two-letter territory codes, as they follow the underscore of a locale name, with the id
// geo_id_from_locale reports for each.
constexpr TerritoryGeo kGeoIds[] = {
    {"CN", 45},  {"HK", 104}, {"MO", 151}, {"TW", 237}, {"JP", 122}, {"KR", 134},
    {"SG", 215}, {"US", 244}, {"GB", 242}, {"DE", 94},  {"FR", 84},  {"IT", 118},
};

// Tries three sources in turn and returns the first that yields a name: TZ, then the first line of
// /etc/timezone, then the part of the /etc/localtime link target after "zoneinfo/". Returns an
// empty string when none does.
std::string zone_from_environment() {
    if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
        std::string zone = tz;
        // A leading colon is accepted, as in TZ=:Asia/Tokyo, and a full path such as
        // /usr/share/zoneinfo/Asia/Tokyo is cut to Asia/Tokyo; any other TZ value, such as a rule
        // string, is returned as it is.
        if (zone.front() == ':') {
            zone.erase(0, 1);
        }
        const std::string_view prefix = "/usr/share/zoneinfo/";
        if (zone.rfind(prefix, 0) == 0) {
            zone.erase(0, prefix.size());
        }
        return zone;
    }
    std::ifstream file("/etc/timezone");
    std::string zone;
    if (file && std::getline(file, zone) && !zone.empty()) {
        return zone;
    }
    std::error_code error;
    // The marker is searched anywhere in the target, so a relative link such as
    // ../usr/share/zoneinfo/Europe/Berlin still yields Europe/Berlin.
    const auto target = std::filesystem::read_symlink("/etc/localtime", error);
    if (!error) {
        const std::string text = target.string();
        const std::string_view marker = "zoneinfo/";
        const auto at = text.find(marker);
        if (at != std::string::npos) {
            return text.substr(at + marker.size());
        }
    }
    return {};
}

} // namespace

// LANGUAGE wins when set and non-empty, and its first colon-separated entry is taken; otherwise
// the first non-empty of LC_ALL, LC_MESSAGES and LANG is used. An encoding or modifier suffix is
// cut, so "de_DE.UTF-8@euro" gives "de_DE". The C and POSIX locales, and no variable at all, give
// an empty string.
std::string user_preferred_ui_language(const EnvironmentLookup& lookup) {
    std::string_view chosen;
    if (const char* list = lookup("LANGUAGE"); list != nullptr && *list != '\0') {
        const std::string_view entries(list);
        chosen = entries.substr(0, entries.find(':'));
    } else {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            if (const char* value = lookup(name); value != nullptr && *value != '\0') {
                chosen = value;
                break;
            }
        }
    }
    chosen = chosen.substr(0, chosen.find_first_of(".@"));
    if (chosen == "C" || chosen == "POSIX") {
        return {};
    }
    return std::string(chosen);
}

// Reads the real process environment through the lookup overload.
std::string user_preferred_ui_language() {
    return user_preferred_ui_language(
        [](const char* name) -> const char* { return std::getenv(name); });
}

// Unknown zones fall back to the IANA name with each byte widened to one wide character.
std::wstring windows_time_zone_key(std::string_view iana_zone) {
    for (const auto& entry : kZoneKeys) {
        if (entry.iana == iana_zone) {
            return entry.windows;
        }
    }
    return std::wstring(iana_zone.begin(), iana_zone.end());
}

// Leaves key untouched and returns false when no zone name can be found.
bool time_zone_key_name(std::wstring& key) {
    const std::string zone = zone_from_environment();
    if (zone.empty()) {
        return false;
    }
    key = windows_time_zone_key(zone);
    return true;
}

// Takes the two characters after the first underscore, so "zh_CN.UTF-8" gives CN. A locale without
// an underscore, one with fewer than two characters after it, or an unlisted territory gives -1.
std::int32_t geo_id_from_locale(std::string_view locale) {
    const auto underscore = locale.find('_');
    if (underscore == std::string_view::npos || locale.size() < underscore + 3) {
        return -1;
    }
    const std::string_view territory = locale.substr(underscore + 1, 2);
    for (const auto& entry : kGeoIds) {
        if (entry.territory == territory) {
            return entry.geo_id;
        }
    }
    return -1;
}

// Only the first non-empty of the three variables is consulted, and LANGUAGE plays no part. A
// value that yields no territory gives -1 without trying the next variable.
std::int32_t user_geo_id() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            return geo_id_from_locale(value);
        }
    }
    return -1;
}

} // namespace vtc::platform
