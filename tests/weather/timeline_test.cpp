/*
 * Checks the OpenWeather One Call timeline code. It covers building the first page's URL without
 * regard to locale, vetting a pagination URL before it is followed, and parsing JSON pages into
 * WeatherRecord values merged with earlier pages. It also covers the string reader's escape
 * handling and the message shown for each HTTP status. Malformed JSON, a bad record or a bad next
 * link fails the whole page with one of a few fixed messages, and the records passed in stay as
 * they were.
 */
#include "weather/timeline.h"

#include <gtest/gtest.h>

#include <locale>
#include <string>
#include <vector>

namespace {

const std::string host(vtc::openweather_api_host);
const std::string no_records = "Weather response has no usable records.";
const std::string unparsable = "Weather response could not be parsed.";
const std::string bad_next = "Weather pagination URL is invalid.";

struct Page {
    bool ok = false;
    std::vector<vtc::WeatherRecord> records;
    std::string next;
    std::string error;
};

// next is preset to "stale" so each case proves the parse overwrites it, to empty when the page
// has no next link.
Page parse(const std::string& body, std::vector<vtc::WeatherRecord> records = {}) {
    Page page;
    page.records = std::move(records);
    page.next = "stale";
    page.ok = vtc::parse_timeline_page(body, page.records, page.next, page.error);
    return page;
}

// Builds a minimal valid record. dt is truncated to a whole number, and extra is placed inside the
// object.
std::string record(double dt, const std::string& extra = "") {
    return "{\"dt\":" + std::to_string(static_cast<long long>(dt)) +
           ",\"temp\":10,\"humidity\":50" + extra + "}";
}

// A decimal comma in the global C++ locale must not leak into URLs or parsed numbers.
struct CommaDecimal : std::numpunct<char> {
    // With this facet, 52.52 would print as "52,52" and 1500 as "1.500" in any code that follows
    // the global locale.
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

class GlobalLocale {
public:
    // std::locale::global returns the previous locale, which the destructor puts back so later
    // tests are unaffected.
    explicit GlobalLocale(const std::locale& locale) : old_(std::locale::global(locale)) {}
    ~GlobalLocale() { std::locale::global(old_); }

private:
    std::locale old_;
};

TEST(TimelineUrl, FirstPageUrlIsLocaleFreeAndEncoded) {
    GlobalLocale comma(std::locale(std::locale::classic(), new CommaDecimal));
    vtc::WeatherRequest request;
    request.latitude = 52.52;
    request.longitude = -0.1278;
    request.start = 1700000123.9;
    request.language = "zh_cn";
    request.api_key = "a b+\xC3\xA9";
    // lat and lon are printed with eight decimals. start is floored to the hour: 1700000123 minus
    // (1700000123 mod 3600, which is 923) gives 1699999200. In the key, a space becomes %20, "+"
    // becomes %2B, and each non-ASCII byte becomes its hex pair.
    EXPECT_EQ(vtc::build_timeline_url(request),
              "https://" + host +
                  "/data/4.0/onecall/timeline/1h?lat=52.52000000&lon=-0.12780000"
                  "&start=1699999200&units=metric&lang=zh_cn&appid=a%20b%2B%C3%A9");

    // The parse is also locale-free: 1.5e3 reads as 1500, and temp 12.5 rounds to 13.
    const Page page = parse("{\"data\":[{\"dt\":1.5e3,\"temp\":12.5,\"humidity\":40.25}]}");
    ASSERT_TRUE(page.ok) << page.error;
    EXPECT_EQ(page.records[0].time, 1500.0);
    EXPECT_EQ(page.records[0].temperature, 13);
}

// A URL passes only with a lowercase "https" scheme, the API host in any case and, at most, port
// 443. The path must match exactly, including case. There may be no user info, fragment, extra
// host suffix, space, backslash or raw non-ASCII byte.
TEST(TimelineUrl, CheckTable) {
    const std::string path = "/data/4.0/onecall/timeline/1h";
    const std::string query = "?lat=1&start=2&appid=k%20x";
    std::string upper = host;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    struct Case {
        std::string url;
        bool ok;
    };
    const Case cases[] = {
        {"https://" + host + path + query, true},
        {"https://" + host + path, true},
        {"https://" + upper + path + query, true},
        {"https://" + host + ":443" + path + query, true},
        {"https://" + host + ":8443" + path + query, false},
        {"https://" + host + ":" + path + query, false},
        {"http://" + host + path + query, false},
        {"HTTPS://" + host + path + query, false},
        {"https://" + host + path + query + "#frag", false},
        {"https://user@" + host + path + query, false},
        {"https://" + host + path + "/" + query, false},
        {"https://" + host + "/DATA/4.0/onecall/timeline/1h" + query, false},
        {"https://" + host + path + "?lat=1 2", false},
        {"https://" + host + path + "?lat=1\\2", false},
        {"https://" + host + path + "?lat=\xC3\xA9", false},
        {"https://" + host + ".evil.invalid" + path + query, false},
        {"https://evil.invalid" + path + "?host=" + host, false},
        {"https://" + path + query, false},
        {"https://" + host, false},
        {"https://", false},
    };
    for (const auto& c : cases) {
        // Preset so that an accepted URL is seen to overwrite target.
        std::string_view target = "unchanged";
        EXPECT_EQ(vtc::check_timeline_url(c.url, target), c.ok) << c.url;
        if (c.ok) {
            // On success, target views the URL from its path onward, query included.
            EXPECT_EQ(target, c.url.substr(c.url.find(path)));
        }
    }
}

TEST(TimelinePage, OutcomeTable) {
    const std::string one = "[" + record(3600) + "]";
    struct Case {
        std::string body;
        std::string error; // empty: accepted
        std::string next = "";
    };
    // Accepted bodies give exactly one record. When "next" repeats, the last one wins, and
    // whitespace and unknown keys are skipped. Refusals include a repeated "data" key, records
    // with a missing or out-of-range field, a temperature of 2147483648 that does not fit an int,
    // "+1" or "01" as numbers, and a weather entry that is not an object with a string "main". A
    // null or non-string next, or one with a bad escape, is a bad pagination URL.
    const Case cases[] = {
        {"{\"data\":" + one + "}", ""},
        {" \r\n\t{ \"lat\" : 1.5, \"data\" : " + one + " , \"next\" : \"\" } \n", ""},
        {"{\"data\":" + one + ",\"next\":\"https://x/a\"}", "", "https://x/a"},
        {"{\"next\":\"a\",\"data\":" + one + ",\"next\":\"b\"}", "", "b"},
        {"{\"x\":{\"a\":[true,false,null,\"s\",-1.5e-3,{}],\"b\":[]},\"data\":" + one + "}", ""},
        {"", "Weather response is empty or too large."},
        {"{}", "Weather response has no timeline data."},
        {" { } trailing", "Weather response has no timeline data."},
        {"{\"lat\":1}", no_records},
        {"{\"data\":[]}", no_records},
        {"{\"data\":" + one + ",\"data\":" + one + "}", no_records},
        {"{\"data\":[" + record(3600) + ",{}]}", no_records},
        {"{\"data\":[{\"dt\":3600,\"temp\":1}]}", no_records},
        {"{\"data\":[{\"dt\":3600,\"temp\":1,\"humidity\":100.4}]}", no_records},
        {"{\"data\":[{\"dt\":-1,\"temp\":1,\"humidity\":1}]}", no_records},
        {"{\"data\":[{\"dt\":253402300800,\"temp\":1,\"humidity\":1}]}", no_records},
        {"{\"data\":[{\"dt\":1,\"temp\":2147483648,\"humidity\":1}]}", no_records},
        {"{\"data\":[{\"dt\":1,\"temp\":1e400,\"humidity\":1}]}", no_records},
        {"{\"data\":[{\"dt\":1,\"temp\":+1,\"humidity\":1}]}", no_records},
        {"{\"data\":[{\"dt\":1,\"temp\":1,\"humidity\":1,\"weather\":[{\"main\":3}]}]}",
         no_records},
        {"{\"data\":[{\"dt\":1,\"temp\":1,\"humidity\":1,\"weather\":[\"Rain\"]}]}", no_records},
        {"{\"data\":[{\"dt\":01,\"temp\":1,\"humidity\":1}]}", no_records},
        {"{\"data\":" + one + "} x", no_records},
        {"{\"data\":" + one + "}}", no_records},
        {"{\"data\":" + one + ",\"next\":null}", bad_next},
        {"{\"data\":" + one + ",\"next\":7}", bad_next},
        {"{\"data\":" + one + ",\"next\":\"a\\qb\"}", bad_next},
        {"[" + one + "]", unparsable},
        {"{\"data\":" + one, unparsable},
        {"{\"data\":" + one + ",}", unparsable},
        {"{\"data\" " + one + "}", unparsable},
        {"{data:" + one + "}", unparsable},
        {"{\"data\":" + one + ",\"x\":tru}", unparsable},
        {"{\"data\":" + one + ",\"x\":\"a\nb\"}", unparsable},
        {"{\"data\":" + one + ",\"x\":\"\\u12G4\"}", unparsable},
        {"{\"data\":" + one + ",\"x\":-}", unparsable},
        {"{\"data\":" + one + ",\"x\":1.}", unparsable},
        {"{\"data\":" + one + ",\"x\":.5}", unparsable},
        {"{\"data\":" + one + ",\"x\":1e}", unparsable},
        {"{\"data\":" + one + ",\"x\":[1,]}", unparsable},
        {"{\"data\":" + one + ",\"x\":{\"a\"}}", unparsable},
    };
    for (const auto& c : cases) {
        const Page page = parse(c.body);
        EXPECT_EQ(page.ok, c.error.empty()) << c.body;
        EXPECT_EQ(page.error, c.error) << c.body;
        EXPECT_EQ(page.next, c.next) << c.body;
        // Each parse starts from no records, so a refused page must leave none.
        EXPECT_EQ(page.records.size(), page.ok ? 1u : 0u) << c.body;
    }
}

TEST(TimelinePage, OversizedBodyIsRefusedBeforeParsing) {
    std::string body = "{\"data\":[" + record(3600) + "]}";
    // Padding with spaces to exactly the limit is still accepted. One more byte is refused with
    // the size message.
    body.resize(vtc::timeline_max_page_bytes, ' ');
    EXPECT_TRUE(parse(body).ok);
    body.push_back(' ');
    EXPECT_EQ(parse(body).error, "Weather response is empty or too large.");
}

TEST(TimelinePage, RecordValues) {
    // Key order doesn't matter, unknown keys such as feels_like and icon are ignored, and a
    // repeated key takes its last value. So humidity ends at 20 and condition at "Clouds".
    // Temperatures round half away from zero: -0.5 becomes -1 and -7.5 becomes -8. Humidity 99.5
    // becomes 100.
    const Page page = parse(
        "{\"data\":["
        "{\"dt\":1700000000.5,\"temp\":-0.5,\"humidity\":99.5,\"weather\":[{\"main\":\"Rain\"}]},"
        "{\"dt\":1700003600,\"temp\":2.5,\"humidity\":0,\"weather\":[]},"
        "{\"dt\":1700007200,\"temp\":2.49,\"humidity\":100,"
        "\"weather\":[{\"id\":500},{\"main\":\"Snow\"}]},"
        "{\"temp\":-7.5,\"dt\":1700010800,\"humidity\":1e-400,\"humidity\":20,\"feels_like\":0,"
        "\"weather\":[{\"main\":\"Clear\",\"main\":\"Clouds\",\"icon\":\"04d\"}]}]}");
    ASSERT_TRUE(page.ok) << page.error;
    ASSERT_EQ(page.records.size(), 4u);
    const auto& r = page.records;
    EXPECT_EQ(r[0].time, 1700000000.5);
    EXPECT_EQ(r[0].temperature, -1);
    EXPECT_EQ(r[0].humidity, 100);
    EXPECT_EQ(r[0].condition, "Rain");
    EXPECT_EQ(r[1].temperature, 3);
    EXPECT_EQ(r[1].humidity, 0);
    EXPECT_EQ(r[1].condition, "");
    EXPECT_EQ(r[2].temperature, 2);
    EXPECT_EQ(r[2].condition, ""); // only the first element's "main" counts
    EXPECT_EQ(r[3].temperature, -8);
    EXPECT_EQ(r[3].humidity, 20);
    EXPECT_EQ(r[3].condition, "Clouds");
}

TEST(TimelinePage, PagesMergeSortedWithOneRecordPerHour) {
    const Page first = parse("{\"data\":[" + record(7200) + "," + record(3600) + "]}");
    ASSERT_TRUE(first.ok);
    const Page second = parse(
        "{\"data\":[" + record(7200) + "," + record(10800) + "," + record(0) + "]}", first.records);
    ASSERT_TRUE(second.ok) << second.error;
    std::vector<double> times;
    for (const auto& r : second.records) {
        times.push_back(r.time);
    }
    EXPECT_EQ(times, (std::vector<double>{0, 3600, 7200, 10800}));

    // A refused page leaves the earlier pages' records as they were.
    const Page refused = parse("{\"data\":[" + record(14400) + ",{}]}", second.records);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.records.size(), 4u);
}

TEST(TimelinePage, IgnoredValuesNestTwelveDeep) {
    const auto nested = [](int depth) {
        return "{\"x\":" + std::string(depth, '[') + "1" + std::string(depth, ']') + ",\"data\":[" +
               record(3600) + "]}";
    };
    // Twelve nested arrays inside an ignored value are accepted, and a thirteenth makes the body
    // unparsable.
    EXPECT_TRUE(parse(nested(12)).ok);
    EXPECT_EQ(parse(nested(13)).error, unparsable);
}

TEST(TimelineStrings, Escapes) {
    struct Case {
        std::string json;
        std::string text;
    };
    // Escapes are decoded to UTF-8, and a high half followed by a low half forms one code point. A
    // lone half of either kind yields the same three bytes, and the character that follows it is
    // still read.
    const Case cases[] = {
        {R"("plain")", "plain"},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u00e9\u00E9")", "\xC3\xA9\xC3\xA9"},
        {R"("\u0041\u4e2d")", "A\xE4\xB8\xAD"},
        {"\"raw \xC3\xA9\"", "raw \xC3\xA9"},
        {R"("\ud83c\udf27")", "\xF0\x9F\x8C\xA7"}, // one U+1F327, not two halves
        {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"}, // U+10FFFF
        {R"("\ud83c")", "\xEF\xBF\xBD"},           // lone high half
        {R"("\udf27x")", "\xEF\xBF\xBDx"},         // lone low half
        {R"("\ud83c\u0041")", "\xEF\xBF\xBD"
                              "A"}, // high half, then a plain escape
        {R"("\ud83c\ud83c\udf27")", "\xEF\xBF\xBD\xF0\x9F\x8C\xA7"},
        {R"("\ud83cA\udf27")", "\xEF\xBF\xBD"
                               "A\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        vtc::TimelineReader reader(c.json);
        std::string text;
        EXPECT_TRUE(reader.read_string(text)) << c.json;
        EXPECT_EQ(text, c.text) << c.json;
        // at_end shows that the reader consumed exactly the quoted string.
        EXPECT_TRUE(reader.at_end()) << c.json;
    }
    for (const std::string bad :
         {R"("\x")", R"("\u12")", R"("\ud83c\u12")", "\"open", "\"a\\", "\"tab\there\"", "nope"}) {
        vtc::TimelineReader reader(bad);
        std::string text;
        EXPECT_FALSE(reader.read_string(text)) << bad;
    }
}

TEST(TimelineStatus, Messages) {
    const std::string no_access = "API key cannot access OpenWeather One Call 4.0.";
    // 401 and 403 share one message, and statuses not given their own message, such as 404 and
    // 503, get the generic one.
    EXPECT_EQ(vtc::http_status_message(401), no_access);
    EXPECT_EQ(vtc::http_status_message(403), no_access);
    EXPECT_EQ(vtc::http_status_message(429), "OpenWeather request limit reached.");
    EXPECT_EQ(vtc::http_status_message(404), "OpenWeather request failed.");
    EXPECT_EQ(vtc::http_status_message(503), "OpenWeather request failed.");
}

} // namespace
