#pragma once

// The user's regional settings as Windows reports them, worked out from the POSIX environment.

#include "platform/system/app_data.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vtc::platform {

// The Windows key name of the local time zone (GetDynamicTimeZoneInformation's
// TimeZoneKeyName), from TZ, /etc/timezone or the /etc/localtime link. IANA zones without a
// known Windows key are given by their IANA name. False when no zone can be found
// (TIME_ZONE_ID_INVALID).
bool time_zone_key_name(std::wstring& key);

// The Windows key for an IANA zone name; the name itself when it has no known key.
std::wstring windows_time_zone_key(std::string_view iana_zone);

// The user's nation as a Windows GeoID (GetUserGeoID(GEOCLASS_NATION)), from the territory of
// LC_ALL, LC_MESSAGES or LANG ("zh_CN.UTF-8" gives 45); -1 when not available.
std::int32_t user_geo_id();

// The GeoID of a locale name's territory; -1 when it has none or it is not known.
std::int32_t geo_id_from_locale(std::string_view locale);

// The user's first preferred interface language as a locale name without codeset or modifier
// ("zh_TW", "de", "pt_BR") (GetUserPreferredUILanguages): the first entry of LANGUAGE, else
// LC_ALL, LC_MESSAGES or LANG, the first that is set and not empty. "C" and "POSIX" give "".
std::string user_preferred_ui_language();
std::string user_preferred_ui_language(const EnvironmentLookup& lookup);

} // namespace vtc::platform
