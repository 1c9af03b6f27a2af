#pragma once

// The hosts the activity providers talk to, as tables over the build settings of net/hosts.h
// (whose defaults lie under ".invalid", so an unconfigured build reaches no host at all).

#include "activity_import/common/records.h"
#include "net/hosts.h"

#include <array>
#include <cstddef>

namespace vtc::activity {

// The maker's COROS relay; every relay path lies under "/velotrace/coros/".
inline constexpr const char* kCorosRelayHost = VTC_COROS_RELAY_HOST;
// The two COROS authorize pages (production and test environment) the relay may send the
// browser to.
inline constexpr std::array<const char*, 2> kCorosAuthorizeHosts = {VTC_COROS_AUTHORIZE_HOST,
                                                                    VTC_COROS_TEST_AUTHORIZE_HOST};
inline constexpr const char* kCorosAuthorizePath = "/oauth2/authorize";

// The endpoints of one Garmin account region.
struct GarminEndpoints {
    const char* domain;      // compared with a cookie's domain attribute
    const char* sso_host;    // sign-in and verification code; the Origin header
    const char* token_host;  // ticket exchange and refresh
    const char* api_host;    // activity list and download
    const char* mobile_host; // only inside the service URL, never contacted
};

// One row per GarminRegion value, in its order.
inline constexpr std::array<GarminEndpoints, 2> kGarminEndpoints = {{
    {VTC_GARMIN_DOMAIN, VTC_GARMIN_SSO_HOST, VTC_GARMIN_TOKEN_HOST, VTC_GARMIN_API_HOST,
     VTC_GARMIN_MOBILE_HOST},
    {VTC_GARMIN_CHINA_DOMAIN, VTC_GARMIN_CHINA_SSO_HOST, VTC_GARMIN_CHINA_TOKEN_HOST,
     VTC_GARMIN_CHINA_API_HOST, VTC_GARMIN_CHINA_MOBILE_HOST},
}};

inline const GarminEndpoints& garmin_endpoints(GarminRegion region) {
    return kGarminEndpoints[region == GarminRegion::China ? 1 : 0];
}

} // namespace vtc::activity
