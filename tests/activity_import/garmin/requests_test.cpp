// Garmin requests: encodings, the mobile headers, executing through the runtime, JSON answers,
// the cookie jar, and the activity page and download requests.

#include "activity_import/common/provider_hosts.h"
#include "activity_import/garmin/client.h"
#include "tests/activity_import/scripted_runtime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

using namespace vtc::activity;
using vtc::test::answer;
using vtc::test::error_of;
using vtc::test::header;
using vtc::test::ScriptedRuntime;

// The tests take host names from these table entries instead of spelling them out; entry 0 serves
// International requests and entry 1 serves China requests.
const GarminEndpoints& kIntl = kGarminEndpoints[0];
const GarminEndpoints& kChina = kGarminEndpoints[1];

// Puts depth opening brackets around a single 1, so nested_arrays(3) gives "[[[1]]]"; this probes
// the JSON nesting limit.
std::string nested_arrays(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + "1" +
           std::string(static_cast<std::size_t>(depth), ']');
}

// utc_seconds reads a std::tm as UTC fields. The cases fix the epoch at zero, give a negative
// value before it, and check a leap day and the normalisation of an out-of-range day.
TEST(GarminEncodings, DatesAndSpaces) {
    // The lambda takes a full year and a calendar month from 1 to 12. It converts them to the
    // std::tm offsets (year minus 1900, month minus 1) before calling utc_seconds.
    const auto utc = [](int year, int month, int day, int hour, int minute, int second) {
        std::tm fields{};
        fields.tm_year = year - 1900;
        fields.tm_mon = month - 1;
        fields.tm_mday = day;
        fields.tm_hour = hour;
        fields.tm_min = minute;
        fields.tm_sec = second;
        return utc_seconds(fields);
    };
    EXPECT_EQ(utc(1970, 1, 1, 0, 0, 0), 0);
    // One day before the epoch gives minus 86400, so the result is signed and not clamped at zero.
    EXPECT_EQ(utc(1969, 12, 31, 0, 0, 0), -86400);
    EXPECT_EQ(utc(2024, 3, 1, 0, 0, 0), 19783LL * 86400);
    // 29 February 2000 is accepted because 2000 is a leap year; it is 11016 days after the epoch.
    EXPECT_EQ(utc(2000, 2, 29, 0, 0, 0), 11016LL * 86400);
    // 30 February 2024 becomes 1 March, which is day 19783. The time 1:02:03 adds 3600 + 120 + 3 =
    // 3723 seconds.
    EXPECT_EQ(utc(2024, 2, 30, 1, 2, 3), 19783LL * 86400 + 3723); // runs on into March
    // Spaces, CR, LF and tabs are removed only at the ends; the inner space between x and y stays.
    EXPECT_EQ(trim_space(" \r\n\tx y\t\n"), "x y");
    // A two-byte UTF-8 sequence counts as printable, while a tab and the DEL byte 0x7F do not.
    EXPECT_TRUE(is_printable("caf\xC3\xA9"));
    EXPECT_FALSE(is_printable("a\tb"));
    EXPECT_FALSE(is_printable("a\x7F"));
}

TEST(GarminEncodings, RequestsCarryTheMobileHeaders) {
    const Request token = garmin_token_request(GarminRegion::China, "PELTRO_HUSKAVY_QUIBEX_ZAV_OT",
                                               "grant_type=x", true);
    EXPECT_EQ(token.method, "POST");
    EXPECT_EQ(token.url,
              std::string("https://") + kChina.token_host + "/di-oauth2-service/oauth/token");
    // The twelve headers must appear in exactly this order, so the check walks them by index
    // instead of looking them up by name.
    const std::vector<std::string> names = {"User-Agent",
                                            "X-Garmin-User-Agent",
                                            "X-Garmin-Paired-App-Version",
                                            "X-Garmin-Client-Platform",
                                            "X-App-Ver",
                                            "X-Lang",
                                            "X-GCExperience",
                                            "Accept-Language",
                                            "Authorization",
                                            "Accept",
                                            "Content-Type",
                                            "Cache-Control"};
    ASSERT_EQ(token.headers.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(token.headers[i].first, names[i]);
    }
    EXPECT_EQ(token.headers[0].second, "GCM-Android-5.23");
    // Index 8 is Authorization, which carries a Basic credential on the token request and not a
    // bearer token.
    EXPECT_EQ(token.headers[8].second, "Basic UEVMVFJPX0hVU0tBVllfUVVJQkVYX1pBVl9PVDo=");
    // With the last argument true, Accept also admits HTML; with false, as checked just below, it
    // is plain application/json.
    EXPECT_EQ(token.headers[9].second, "application/json,text/html;q=0.9,*/*;q=0.8");
    EXPECT_EQ(token.headers[10].second, "application/x-www-form-urlencoded");
    EXPECT_EQ(vtc::test::text(token.body), "grant_type=x");
    // Token answers are capped at 2097152 bytes (2 MiB), and the request gives up after 30
    // seconds.
    EXPECT_EQ(token.max_response_bytes, 2097152u);
    EXPECT_EQ(token.timeout_seconds, 30);
    EXPECT_EQ(garmin_token_request(GarminRegion::China, "X", "", false).headers[9].second,
              "application/json");

    // The path and query are appended unchanged to the region's API host.
    const Request api = garmin_api_request(GarminRegion::International, "/p?q=1", "tok");
    EXPECT_EQ(api.method, "GET");
    EXPECT_EQ(api.url, std::string("https://") + kIntl.api_host + "/p?q=1");
    EXPECT_EQ(header(api, "Authorization"), "Bearer tok");
    EXPECT_EQ(header(api, "Accept"), "application/json");
    // The API request carries ten headers, against the token request's twelve.
    EXPECT_EQ(api.headers.size(), 10u);
    // The China service URL is built from the mobile host, not the API host.
    EXPECT_EQ(garmin_service_url(GarminRegion::China),
              std::string("https://") + kChina.mobile_host + "/gcm/ios");
    // garmin_grant_uri takes no region and uses the international API host.
    EXPECT_EQ(garmin_grant_uri(), std::string("https://") + kIntl.api_host +
                                      "/di-oauth2-service/oauth/grant/service_ticket");
}

// parse_json_body enforces a nesting depth of 64, a whole document with no trailing data or
// comments, and a size cap. parse_garmin_response also turns a 429 status-code marker into a
// rate-limit error.
TEST(GarminJson, LimitsAndTheRateLimitMarker) {
    EXPECT_NO_THROW(parse_json_body(nested_arrays(64), false));
    // One bracket deeper than 64 is refused as unsupported instead of being parsed.
    EXPECT_EQ(error_of([] { parse_json_body(nested_arrays(65), false); })->key,
              "garmin.unsupported");
    EXPECT_EQ(error_of([] { parse_json_body("[1] x", false); })->key, "garmin.unsupported");
    EXPECT_EQ(error_of([] { parse_json_body("/* c */ {}", false); })->key, "garmin.unsupported");
    // With the second argument true, a top-level array is refused.
    EXPECT_EQ(error_of([] { parse_json_body("[1]", true); })->key, "garmin.unsupported");
    // Two quotes around 2097150 letters make exactly 2097152 bytes, the cap. One more trailing
    // space makes 2097153 bytes and gives tooLarge.
    const std::string limit = "\"" + std::string(2097150, 'x') + "\"";
    EXPECT_EQ(parse_json_body(limit, false).get_ref<const std::string&>().size(), 2097150u);
    EXPECT_EQ(error_of([&] { parse_json_body(limit + " ", false); })->key, "garmin.tooLarge");

    // The marker is recognised whether status-code is the string "429", the integer 429 or the
    // float 429.0.
    for (const char* marker :
         {R"({"error":{"status-code":"429"}})", R"({"error":{"status-code":429}})",
          R"({"error":{"status-code":429.0}})"}) {
        const auto error = error_of([&] { parse_garmin_response(marker, false); });
        ASSERT_TRUE(error) << marker;
        EXPECT_EQ(error->key, "garmin.rateLimited") << marker;
        // The status stays 0 because the limit comes from the body, not from an HTTP status.
        EXPECT_EQ(error->status, 0) << marker;
    }
    // Only the value 429 matches. "4290", and an error that is a plain string and not an object,
    // pass through.
    EXPECT_NO_THROW(parse_garmin_response(R"({"error":{"status-code":"4290"}})", true));
    EXPECT_NO_THROW(parse_garmin_response(R"({"error":"429"})", true));

    // Keys come out sorted by byte value, so "B" comes before "a" and "b". The UTF-8 é is written
    // raw, not escaped.
    EXPECT_EQ(dump_json(Json{{"b", 1}, {"a", "\xC3\xA9"}, {"B", Json::array()}}),
              "{\"B\":[],\"a\":\"\xC3\xA9\",\"b\":1}");
    // A lone 0xFF byte is not valid UTF-8, so dumping it fails as unsupported.
    EXPECT_EQ(error_of([] { dump_json(Json("\xFF")); })->key, "garmin.unsupported");
    // response_status_type returns the nested type string, and the empty string when
    // responseStatus is not an object.
    EXPECT_EQ(response_status_type(Json::parse(R"({"responseStatus":{"type":"X"}})")), "X");
    EXPECT_EQ(response_status_type(Json::parse(R"({"responseStatus":"X"})")), "");
}

// Each scripted error or answer feeds one execute call. Runtime keys under activity are renamed to
// garmin keys, while status, operation and native code are carried over.
TEST(GarminExecute, RuntimeFailuresBecomeGarminKeys) {
    ScriptedRuntime script;
    GarminClient client(script.runtime());
    const auto run = [&] {
        return client.execute(garmin_api_request(GarminRegion::International, "/x", "t"));
    };
    // The status 200 on the runtime error survives the renaming to garmin.tooLarge.
    Error too_large("activity.tooLarge", 200);
    script.push_error(too_large);
    auto error = error_of(run);
    EXPECT_EQ(error->key, "garmin.tooLarge");
    EXPECT_EQ(error->status, 200);
    script.push_error(Error("activity.failed", "winhttp.read", 12030));
    error = error_of(run);
    EXPECT_EQ(error->key, "garmin.failed");
    EXPECT_EQ(error->operation, "winhttp.read");
    EXPECT_EQ(error->native_code, 12030u);
    // Cancellation keeps its activity key, so callers can tell it apart from a failure.
    script.push_error(Error("activity.cancelled"));
    EXPECT_EQ(error_of(run)->key, "activity.cancelled");
    // An error already under a garmin key passes through with its status, here 7.
    script.push_error(Error("garmin.tooLarge", 7));
    EXPECT_EQ(error_of(run)->status, 7);
    // A body beyond the request's own limit, whatever the runtime let through.
    script.push(answer(500, std::string(2097153, 'x')));
    error = error_of(run);
    EXPECT_EQ(error->key, "garmin.tooLarge");
    EXPECT_EQ(error->status, 500);
    // A small body with status 503 is neither too large nor an error for execute, which hands it
    // back unchanged.
    script.push(answer(503, "fine"));
    EXPECT_EQ(run().status, 503); // every status comes back
    // With the script's cancelled flag set, execute throws activity.cancelled. The count of six
    // below shows that this seventh call added no request to the script.
    script.cancelled = true;
    EXPECT_EQ(error_of(run)->key, "activity.cancelled");
    EXPECT_EQ(script.requests().size(), 6u);

    // With a default-constructed Runtime, execute fails with garmin.failed.
    GarminClient without_http(Runtime{});
    EXPECT_EQ(error_of([&] {
                  without_http.execute(garmin_api_request(GarminRegion::International, "/", "t"));
              })->key,
              "garmin.failed");
}

// Fixture around one client's cookie jar. Each after call stores a fake answer's Set-Cookie
// headers and returns what would be sent for a path, so the steps in a test build on the jar the
// earlier steps left.
class CookieJar : public ::testing::Test {
protected:
    // Stores one answer's Set-Cookie values and gives the Cookie value for a path.
    std::string after(std::vector<std::string> set_cookies,
                      std::string_view path = "/mobile/api/login",
                      GarminRegion region = GarminRegion::International) {
        // The strings are taken by value so each can be moved into the response headers.
        Response response;
        for (auto& value : set_cookies) {
            response.headers.emplace_back("Set-Cookie", std::move(value));
        }
        // store_cookies gets the answer's region, which decides which Domain attributes are
        // accepted and whether the jar is cleared first.
        client.store_cookies(response, region);
        return client.cookie_header(path);
    }

    ScriptedRuntime script;
    GarminClient client{script.runtime()};
};

// A cookie is sent when its path equals the request path or is a prefix of it that ends at a slash
// boundary.
TEST_F(CookieJar, PathsAndDefaults) {
    EXPECT_EQ(after({"a=1"}, "/mobile/api/mfa/verifyCode"), "a=1"); // default /mobile/api
    // store_cookies is not given the request path, so the default /mobile/api does not depend on
    // the path asked for later.
    EXPECT_EQ(client.cookies()[0].path, "/mobile/api");
    // b is scoped to /mobile/api/login, so the verifyCode path gets only a.
    EXPECT_EQ(after({"b=2; Path=/mobile/api/login"}, "/mobile/api/mfa/verifyCode"), "a=1");
    // The header lists cookies in the order they were stored, joined with "; ".
    EXPECT_EQ(client.cookie_header("/mobile/api/login"), "a=1; b=2");
    EXPECT_EQ(after({"c=3; Path=/mobile"}, "/mobile/api/login"), "a=1; b=2; c=3");
    // /mob is a string prefix of /mobile but not at a slash boundary, so d is not sent here.
    EXPECT_EQ(after({"d=4; Path=/mob"}, "/mobile/api/login"), "a=1; b=2; c=3");
    // A path ending in a slash matches /mobile/x, while a and b at /mobile/api do not.
    EXPECT_EQ(after({"e=5; Path=/mobile/"}, "/mobile/x"), "c=3; e=5");
    // A Path that does not start with a slash is replaced by the default, so f is sent to the
    // login path.
    EXPECT_EQ(after({"f=6; Path=relative"}), "a=1; b=2; c=3; e=5; f=6");
    // Spaces around the name and value are trimmed, and HttpOnly and Secure do not stop the cookie
    // being sent.
    EXPECT_EQ(after({" g = 7 ; HttpOnly; Secure"}), "a=1; b=2; c=3; e=5; f=6; g=7");
}

// Expiry comes from a valid Max-Age when present, otherwise from Expires; relative times use the
// script's clock.
TEST_F(CookieJar, ExpiryRules) {
    const std::int64_t now = script.now;
    // Max-Age 1000000 is capped to one day, 86400 seconds past now.
    after({"m=1; Max-Age=1000000"});
    EXPECT_EQ(*client.cookies().back().expires, now + 86400);
    // A Max-Age with trailing letters is ignored entirely, leaving the cookie without an expiry.
    after({"n=1; Max-Age=10abc"});
    EXPECT_FALSE(client.cookies().back().expires);
    after({"o=1; Expires=Wed, 01 Jan 2031 00:00:00 GMT; Max-Age=60"});
    EXPECT_EQ(*client.cookies().back().expires, now + 60); // max-age wins
    after({"p=1; Max-Age=60; Expires=Wed, 01 Jan 2031 00:00:00 GMT"});
    EXPECT_EQ(*client.cookies().back().expires, now + 60); // a later expires is ignored
    // A valid Expires on its own sets an absolute time.
    after({"q=1; Expires=Wed, 01 Jan 2031 00:00:00 GMT"});
    EXPECT_EQ(*client.cookies().back().expires, 1924992000); // 2031-01-01
    // An unparseable Expires also leaves the cookie without an expiry.
    after({"r=1; Expires=not a date"});
    EXPECT_FALSE(client.cookies().back().expires);
    // Max-Age 0 (or less) removes the namesake of the same path and adds nothing.
    const std::size_t before = client.cookies().size();
    // m and n sit at the default path and are removed. o with Path=/other matches no stored
    // cookie, so nothing is removed or added for it, and the jar shrinks by two.
    EXPECT_EQ(after({"m=gone; Max-Age=0", "n=gone; Max-Age=-5", "o=1; Max-Age=0; Path=/other"}),
              "o=1; p=1; q=1; r=1");
    EXPECT_EQ(client.cookies().size(), before - 2);
    // An expired cookie stays in the jar but is not sent.
    after({"s=1; Max-Age=30"});
    script.now += 30;
    EXPECT_EQ(client.cookie_header("/mobile/api/login"), "o=1; p=1; q=1; r=1");
}

// A Domain must belong to the answer's region. Bad names or values and oversized cookies are
// dropped without an error, leaving the jar as it was.
TEST_F(CookieJar, RefusedAndSkippedCookies) {
    const std::string domain = kIntl.domain;
    // A leading dot on the region's own domain is accepted.
    EXPECT_EQ(after({"a=1; Domain=." + domain}), "a=1");
    // The sign-in host of the same region is accepted as a Domain.
    EXPECT_EQ(after({"b=1; Domain=" + std::string(kIntl.sso_host)}), "a=1; b=1");
    // The China domain is refused for an international answer.
    EXPECT_EQ(after({"c=1; Domain=" + std::string(kChina.domain)}), "a=1; b=1");
    EXPECT_EQ(after({"d=1; Domain=example.invalid"}), "a=1; b=1");
    // An empty Domain attribute refuses the cookie instead of falling back to no Domain.
    EXPECT_EQ(after({"e=1; Domain="}), "a=1; b=1");
    // Refused in turn: a space in the name, an empty name, no equals sign, an empty header, and a
    // tab before the equals sign.
    EXPECT_EQ(after({"f g=1", "=1", "h", "", "i\t=1"}), "a=1; b=1");
    // A tab in the value is refused, and so is a one-letter name with 8191 value bytes.
    EXPECT_EQ(after({"j=1\tx", "k=" + std::string(8191, 'v')}), "a=1; b=1");
    EXPECT_EQ(client.cookies().size(), 2u);
    // With 8190 value bytes the cookie fits, so the limit falls between these two lengths.
    EXPECT_EQ(after({"l=" + std::string(8190, 'v')}), "a=1; b=1; l=" + std::string(8190, 'v'));
}

// The jar holds at most 64 cookies and 32768 bytes of names plus values. A cookie past either
// limit is dropped; no room is made for it.
TEST_F(CookieJar, LimitsAndRegions) {
    std::vector<std::string> many;
    for (int i = 0; i < 65; ++i) {
        many.push_back("c" + std::to_string(i) + "=v");
    }
    after(many);
    // The 65th cookie, c64, is the one dropped; c0 to c63 stay.
    EXPECT_EQ(client.cookies().size(), 64u);
    EXPECT_EQ(client.cookies().back().name, "c63");

    // Names and values together at most 32,768 bytes: 4 x (2 + 8000) leaves 760.
    after({"c0=1; Max-Age=-1"});
    for (int i = 1; i < 64; ++i) {
        after({"c" + std::to_string(i) + "=; Max-Age=0"});
    }
    ASSERT_TRUE(client.cookies().empty());
    after({"v0=" + std::string(8000, 'a'), "v1=" + std::string(8000, 'b'),
           "v2=" + std::string(8000, 'c'), "v3=" + std::string(8000, 'd')});
    // "w" plus 760 value bytes is 761 bytes, one over the 760 left, so w is refused and four
    // cookies remain.
    after({"w=" + std::string(760, 'e')});
    EXPECT_EQ(client.cookies().size(), 4u);
    // "w" plus 759 bytes is exactly 760 and fits.
    after({"w=" + std::string(759, 'e')});
    EXPECT_EQ(client.cookies().size(), 5u);

    // An answer of the other region clears the jar first.
    EXPECT_EQ(after({"china=1"}, "/mobile/api/login", GarminRegion::China), "china=1");
    EXPECT_EQ(client.cookies().size(), 1u);
}

// parse_garmin_time returns Unix seconds, or 0 for the values it cannot read. With local true,
// text without a zone is read in the process time zone.
TEST(GarminTimes, StartTimes) {
    struct Case {
        Json value;
        bool local;
        std::int64_t expected;
    };
    // An explicit offset or Z overrides the local flag, and fractions of a second are dropped.
    // Offsets must use the colon form and stay within range. Numbers are truncated to whole
    // seconds and must fit in 64 bits; for example, 08:15 at +01:00 is 07:15 UTC, which is
    // 1709280900 - 3600.
    const Case cases[] = {
        {"2024-03-01 08:15:00", false, 1709280900},
        {"2024-03-01T08:15:00", false, 1709280900},
        {"2024-03-01T08:15:00.000+01:00", false, 1709277300},
        {"2024-03-01T08:15:00Z", true, 1709280900},
        {"2024-03-01T08:15:00.5z", false, 1709280900},
        {"2024-03-01T08:15:00-05:30", false, 1709280900 + 19800},
        {"2024-03-01T08:15:00+0100", false, 0},
        {"2024-03-01T08:15:00+01:00x", false, 0},
        {"2024-03-01T08:15:00+24:00", false, 0},
        {"2024-13-01 08:15:00", false, 0},
        {"2024-03-01 24:00:00", false, 0},
        {"2024-03-01 08:15", false, 0},
        {1709280900, false, 1709280900},
        {1709280900.9, false, 1709280900},
        {-5, false, -5},
        {1e19, false, 0},
        {nullptr, false, 0},
        {true, false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_garmin_time(c.value, c.local), c.expected) << c.value.dump();
    }
}

// Sets a fixed POSIX rule for Central European time so the summer offset is known, then restores
// TZ.
TEST(GarminTimes, LocalTimesFollowSummerTime) {
    const char* saved = std::getenv("TZ");
    // The value is copied because setenv may overwrite the storage that getenv pointed to.
    const std::string previous = saved != nullptr ? saved : "";
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    // 10:00 in Berlin is 08:00 UTC in July and 09:00 UTC in January.
    EXPECT_EQ(parse_garmin_time("2024-07-01 10:00:00", true), 1719820800);
    EXPECT_EQ(parse_garmin_time("2024-01-15 10:00:00", true), 1705309200);
    // Without the local flag, 10:00 is read as UTC: 1719828000, which is 7200 seconds after the
    // July local result.
    EXPECT_EQ(parse_garmin_time("2024-07-01 10:00:00", false), 1719828000);
    // TZ is restored, or removed if it was unset, and tzset is applied again so later tests see
    // the old zone.
    if (saved != nullptr) {
        ::setenv("TZ", previous.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

// positive_number_member accepts numbers or numeric strings above zero and returns 0 otherwise.
// is_garmin_activity_id accepts 1 to 20 decimal digits that are not all zero.
TEST(GarminNumbers, PositiveNumbersAndIds) {
    const Json entry = Json::parse(R"({"a":12.5,"b":"1234.5","c":-1,"d":"12abc","e":"inf",
        "f":0,"g":" +3","h":"0x10","i":[1]})");
    EXPECT_EQ(positive_number_member(entry, "a"), 12.5);
    EXPECT_EQ(positive_number_member(entry, "b"), 1234.5);
    EXPECT_EQ(positive_number_member(entry, "c"), 0);
    EXPECT_EQ(positive_number_member(entry, "d"), 0);
    EXPECT_EQ(positive_number_member(entry, "e"), 0);
    EXPECT_EQ(positive_number_member(entry, "f"), 0);
    // A string may have a leading space and a plus sign, and "0x10" is read as hexadecimal 16.
    // Trailing letters or "inf" give 0.
    EXPECT_EQ(positive_number_member(entry, "g"), 3);
    EXPECT_EQ(positive_number_member(entry, "h"), 16);
    EXPECT_EQ(positive_number_member(entry, "i"), 0);
    EXPECT_EQ(positive_number_member(entry, "missing"), 0);
    // Length, not value, bounds the id: twenty nines exceed the 64-bit maximum yet pass, and
    // leading zeros are allowed.
    for (const char* id : {"1", "00012", "18446744073709551615", "99999999999999999999"}) {
        EXPECT_TRUE(is_garmin_activity_id(id)) << id;
    }
    // Twenty-one digits, any sign, letter or space, and an all-zero id are refused.
    for (const char* id : {"", "0", "000", "12a", "-5", "123456789012345678901", " 1"}) {
        EXPECT_FALSE(is_garmin_activity_id(id)) << id;
    }
}

// The fixture has a session holding an access token and a client id. page_error pushes one answer
// and returns the error from fetching the first 20 activities, or nothing.
class GarminActivityRequests : public ::testing::Test {
protected:
    GarminActivityRequests() {
        session.access_token = "access";
        session.client_id = "X";
    }
    std::optional<Error> page_error(std::string body, int status = 200) {
        script.push(answer(status, std::move(body)));
        return error_of([&] { client.fetch_activity_page(session, 0, 20); });
    }

    ScriptedRuntime script;
    GarminClient client{script.runtime()};
    GarminSession session;
};

// Each entry becomes one activity. Fields are read leniently: a bad optional member becomes empty
// or zero instead of failing the page.
TEST_F(GarminActivityRequests, APageOfActivities) {
    script.push(answer(200, R"([
        {"activityId":123,"activityName":"Morning run","startTimeGMT":"2024-03-01 08:15:00",
         "distance":"1234.5","duration":3725.9,"activityType":{"typeKey":"running"}},
        {"activityId":"456","startTimeGMT":"bad","startTimeLocal":"2024-03-01T08:15:00Z",
         "distance":-1,"duration":"x","activityType":"cycling"},
        {"activityId":18446744073709551615}
    ])"));
    const auto page = client.fetch_activity_page(session, 40, 20);
    ASSERT_EQ(page.size(), 3u);
    // A numeric id is turned into its decimal string.
    EXPECT_EQ(page[0].id, "123");
    EXPECT_EQ(page[0].name, "Morning run");
    EXPECT_EQ(page[0].start, 1709280900);
    EXPECT_EQ(page[0].distance, 1234.5);
    EXPECT_EQ(page[0].duration, 3725.9);
    EXPECT_EQ(page[0].type_key, "running");
    EXPECT_EQ(page[1].id, "456");
    EXPECT_EQ(page[1].name, "");
    // The invalid startTimeGMT falls back to startTimeLocal, and its Z keeps it at the UTC value.
    EXPECT_EQ(page[1].start, 1709280900);
    EXPECT_EQ(page[1].distance, 0);
    EXPECT_EQ(page[1].duration, 0);
    // An activityType given as a plain string, not an object, yields no type key.
    EXPECT_EQ(page[1].type_key, "");
    // The largest 64-bit id comes back with all its digits.
    EXPECT_EQ(page[2].id, "18446744073709551615");
    const Request& sent = script.requests().at(0);
    // start and limit from the call go into the query string unchanged.
    EXPECT_EQ(sent.url, std::string("https://") + kIntl.api_host +
                            "/activitylist-service/activities/search/activities?start=40&limit=20");
    EXPECT_EQ(header(sent, "Authorization"), "Bearer access");
}

// Unlike optional members, any of these fails the whole page: a bad id, a non-object entry, a
// non-array body, more than 1000 entries, or a rate-limit marker.
TEST_F(GarminActivityRequests, PagesThatFailWhole) {
    // Builds a JSON array of 1001 entries with ids 1 to 1001, one over the page limit.
    std::string thousand = "[";
    for (int i = 1; i <= 1001; ++i) {
        thousand += (i > 1 ? "," : "") + std::string("{\"activityId\":") + std::to_string(i) + "}";
    }
    const std::pair<std::string, const char*> cases[] = {
        {R"([{"activityId":0}])", "garmin.unsupported"},
        {R"([{"activityId":-5}])", "garmin.unsupported"},
        {R"([{"activityId":"000"}])", "garmin.unsupported"},
        {R"([{"activityId":"12a"}])", "garmin.unsupported"},
        {R"([{"activityId":"123456789012345678901"}])", "garmin.unsupported"},
        {R"([{"activityId":1},{"activityId":1.5}])", "garmin.unsupported"},
        {R"([{"activityId":1}, 5])", "garmin.unsupported"},
        {R"({"activities":[]})", "garmin.unsupported"},
        {thousand + "]", "garmin.unsupported"},
        {"not json", "garmin.unsupported"},
        {R"({"error":{"status-code":429}})", "garmin.rateLimited"},
    };
    for (const auto& [body, key] : cases) {
        EXPECT_EQ(page_error(body)->key, key) << body.substr(0, 60);
    }
    // Cutting at the last comma drops entry 1001, leaving exactly 1000 entries, which is accepted.
    thousand.resize(thousand.rfind(','));
    EXPECT_FALSE(page_error(thousand + "]"));

    // Each status maps to a fixed key, and 201 counts as a failure, so only 200 is accepted. The
    // thrown HTTPFailure keeps the status.
    const std::pair<int, const char*> statuses[] = {
        {401, "garmin.reconnect"}, {403, "garmin.blocked"},     {404, "garmin.fitUnavailable"},
        {413, "garmin.tooLarge"},  {429, "garmin.rateLimited"}, {500, "garmin.failed"},
        {201, "garmin.failed"}};
    for (const auto& [status, key] : statuses) {
        script.push(answer(status, "[]"));
        try {
            client.fetch_activity_page(session, 0, 20);
            ADD_FAILURE() << status;
        } catch (const HTTPFailure& failure) {
            EXPECT_EQ(failure.key, key) << status;
            EXPECT_EQ(failure.status, status);
        }
    }
}

// The download asks for any content type, allows up to 67108864 bytes (64 MiB) and returns the
// body as received.
TEST_F(GarminActivityRequests, Downloads) {
    script.push(answer(200, "PK-body"));
    EXPECT_EQ(vtc::test::text(client.fetch_activity_file(session, "987")), "PK-body");
    const Request& sent = script.requests().at(0);
    EXPECT_EQ(sent.url,
              std::string("https://") + kIntl.api_host + "/download-service/files/activity/987");
    EXPECT_EQ(header(sent, "Accept"), "*/*");
    EXPECT_EQ(header(sent, "X-Lang"), "en");
    EXPECT_EQ(sent.headers.size(), 10u);
    EXPECT_EQ(sent.max_response_bytes, 67108864u);
    EXPECT_EQ(sent.timeout_seconds, 30);
    // An empty 200 body counts as no FIT file.
    script.push(answer(200, ""));
    EXPECT_EQ(error_of([&] { client.fetch_activity_file(session, "987"); })->key,
              "garmin.fitUnavailable");
    // A 404 gives the same key but keeps the status 404.
    script.push(answer(404, "missing"));
    const auto error = error_of([&] { client.fetch_activity_file(session, "987"); });
    EXPECT_EQ(error->key, "garmin.fitUnavailable");
    EXPECT_EQ(error->status, 404);
}

} // namespace
