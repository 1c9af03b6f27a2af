#include "platform/regional.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

namespace vtc::platform {
namespace {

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

constexpr TerritoryGeo kGeoIds[] = {
    {"CN", 45},  {"HK", 104}, {"MO", 151}, {"TW", 237}, {"JP", 122}, {"KR", 134},
    {"SG", 215}, {"US", 244}, {"GB", 242}, {"DE", 94},  {"FR", 84},  {"IT", 118},
};

std::string zone_from_environment() {
    if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
        std::string zone = tz;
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

struct LanguageId {
    std::string_view language;
    std::uint16_t primary;
};

constexpr std::uint16_t kLangEnglish = 0x09;
constexpr std::uint16_t kLangChinese = 0x04;
constexpr std::uint16_t kSublangDefault = 1;

constexpr LanguageId kLanguageIds[] = {
    {"zh", kLangChinese}, {"de", 0x07}, {"fr", 0x0C},         {"it", 0x10},
    {"ja", 0x11},         {"ko", 0x12}, {"en", kLangEnglish},
};

// Chinese sublanguages by territory; zh without one is taken as mainland China.
struct TerritorySublanguage {
    std::string_view territory;
    std::uint16_t sub;
};

constexpr TerritorySublanguage kChineseSublanguages[] = {
    {"TW", 1}, {"CN", 2}, {"HK", 3}, {"SG", 4}, {"MO", 5},
};
constexpr std::uint16_t kSublangChineseSimplified = 2;

constexpr std::uint16_t make_language_id(std::uint16_t primary, std::uint16_t sub) {
    return static_cast<std::uint16_t>(primary | (sub << 10));
}

} // namespace

std::uint16_t ui_language_id_from_locale(std::string_view locale) {
    const auto name_end = locale.find_first_of(".@");
    const std::string_view name = locale.substr(0, name_end);
    const auto underscore = name.find('_');
    const std::string_view language = name.substr(0, underscore);
    const std::string_view territory =
        underscore == std::string_view::npos ? std::string_view() : name.substr(underscore + 1);
    for (const auto& entry : kLanguageIds) {
        if (entry.language != language) {
            continue;
        }
        if (entry.primary != kLangChinese) {
            return make_language_id(entry.primary, kSublangDefault);
        }
        for (const auto& sub : kChineseSublanguages) {
            if (sub.territory == territory) {
                return make_language_id(kLangChinese, sub.sub);
            }
        }
        return make_language_id(kLangChinese, kSublangChineseSimplified);
    }
    return make_language_id(kLangEnglish, kSublangDefault);
}

std::uint16_t user_ui_language_id(const EnvironmentLookup& lookup) {
    if (const char* list = lookup("LANGUAGE"); list != nullptr && *list != '\0') {
        const std::string_view entries(list);
        return ui_language_id_from_locale(entries.substr(0, entries.find(':')));
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = lookup(name); value != nullptr && *value != '\0') {
            return ui_language_id_from_locale(value);
        }
    }
    return make_language_id(kLangEnglish, kSublangDefault);
}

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

std::string user_preferred_ui_language() {
    return user_preferred_ui_language(
        [](const char* name) -> const char* { return std::getenv(name); });
}

std::uint16_t user_ui_language_id() {
    return user_ui_language_id([](const char* name) -> const char* { return std::getenv(name); });
}

std::wstring windows_time_zone_key(std::string_view iana_zone) {
    for (const auto& entry : kZoneKeys) {
        if (entry.iana == iana_zone) {
            return entry.windows;
        }
    }
    return std::wstring(iana_zone.begin(), iana_zone.end());
}

bool time_zone_key_name(std::wstring& key) {
    const std::string zone = zone_from_environment();
    if (zone.empty()) {
        return false;
    }
    key = windows_time_zone_key(zone);
    return true;
}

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

std::int32_t user_geo_id() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            return geo_id_from_locale(value);
        }
    }
    return -1;
}

} // namespace vtc::platform
