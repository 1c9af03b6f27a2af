// The weather the effects share: the record a time uses, the memory cache of finished fetches,
// the request an activity makes and the hand-over of an answer from the weather worker.

#include "effect_services/weather/effect_weather.h"
#include "effect_services/weather/weather_memory_cache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "i18n/ui_language.h"
#include "weather/weather_service.h"

namespace vtc {
namespace {

constexpr double kTenOClock = 1716026400; // 2024-05-18 10:00:00 UTC
constexpr double kHour = 3600;

WeatherRecord record(double time, int temperature, std::string condition = {}) {
    WeatherRecord r;
    r.time = time;
    r.temperature = temperature;
    r.humidity = 50;
    r.condition = std::move(condition);
    return r;
}

WeatherRecords records_of(std::vector<WeatherRecord> list) {
    return std::make_shared<const std::vector<WeatherRecord>>(std::move(list));
}

WeatherRequest request_at(double start, std::string language = "en", std::string key = "k1") {
    WeatherRequest r;
    r.latitude = 52.5;
    r.longitude = 13.4;
    r.start = start;
    r.duration = 3720;
    r.language = std::move(language);
    r.api_key = std::move(key);
    return r;
}

TEST(NearestWeatherRecord, ReachTiesAndHalfHours) {
    const std::vector<WeatherRecord> records{record(kTenOClock, 10),
                                             record(kTenOClock + kHour, 11)};
    struct Case {
        double t;
        int expected; // temperature, -1 for none
    };
    const Case cases[] = {
        {kTenOClock + 1800, 10},          // 10:30: as far from both; the earlier wins
        {kTenOClock + 1860, 11},          // 10:31
        {kTenOClock - 21600, 10},         // exactly six hours before the first
        {kTenOClock - 21600.5, -1},       // half a second more
        {kTenOClock + kHour + 21600, 11}, // exactly six hours after the last
        {kTenOClock + kHour + 21600.5, -1},
        {std::numeric_limits<double>::quiet_NaN(), -1},
        {std::numeric_limits<double>::infinity(), -1},
    };
    for (const Case& c : cases) {
        const WeatherRecord* found = nearest_weather_record(records, c.t);
        EXPECT_EQ(found ? found->temperature : -1, c.expected) << std::fixed << c.t;
    }
    EXPECT_EQ(nearest_weather_record({}, kTenOClock), nullptr);
}

TEST(WeatherMemoryCache, KeyIsPlaceTimeDurationAndLanguage) {
    WeatherMemoryCache cache;
    const WeatherRecords stored = records_of({record(kTenOClock, 10)});
    cache.store(request_at(kTenOClock), stored);

    EXPECT_EQ(cache.find(request_at(kTenOClock, "en", "another key")), stored);
    EXPECT_EQ(cache.find(request_at(kTenOClock, "de")), nullptr);
    EXPECT_EQ(cache.find(request_at(kTenOClock + 1)), nullptr);
    WeatherRequest longer = request_at(kTenOClock);
    longer.duration += 1;
    EXPECT_EQ(cache.find(longer), nullptr);
    // A refresh never reads, but its answer replaces the entry of its key.
    WeatherRequest refresh = request_at(kTenOClock);
    refresh.refresh = true;
    EXPECT_EQ(cache.find(refresh), nullptr);
    const WeatherRecords fresh = records_of({record(kTenOClock, 20)});
    cache.store(refresh, fresh);
    EXPECT_EQ(cache.find(request_at(kTenOClock)), fresh);
    EXPECT_EQ(cache.size(), 1u);

    // Nothing to keep: no set, an empty set; a NaN key is stored but never found.
    cache.store(request_at(kTenOClock + 5), nullptr);
    cache.store(request_at(kTenOClock + 6), records_of({}));
    EXPECT_EQ(cache.size(), 1u);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    cache.store(request_at(nan), fresh);
    EXPECT_EQ(cache.find(request_at(nan)), nullptr);
}

TEST(WeatherMemoryCache, TheSixtyFifthSetEvictsTheLeastRecentlyUsed) {
    WeatherMemoryCache cache;
    for (int i = 0; i < 64; ++i) {
        cache.store(request_at(kTenOClock + i), records_of({record(kTenOClock, i)}));
    }
    ASSERT_EQ(cache.size(), 64u);
    // Finding set 0 makes set 1 the oldest.
    ASSERT_NE(cache.find(request_at(kTenOClock)), nullptr);
    cache.store(request_at(kTenOClock + 64), records_of({record(kTenOClock, 64)}));
    EXPECT_EQ(cache.size(), 64u);
    EXPECT_NE(cache.find(request_at(kTenOClock)), nullptr);
    EXPECT_EQ(cache.find(request_at(kTenOClock + 1)), nullptr);
    EXPECT_NE(cache.find(request_at(kTenOClock + 2)), nullptr);
    EXPECT_NE(cache.find(request_at(kTenOClock + 64)), nullptr);
}

TEST(WeatherMemoryCache, ASetOverOneMebibyteIsNotKept) {
    // n records with room for exactly n, their conditions empty but the first, whose capacity
    // fills the set up to 1 MiB plus `over` bytes: the footprint is n x sizeof(WeatherRecord)
    // plus every condition's capacity.
    const std::size_t n = 16000;
    const auto set_of = [&](std::size_t over) {
        std::vector<WeatherRecord> list;
        list.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            list.push_back(record(kTenOClock + static_cast<double>(i) * kHour, 1));
        }
        std::size_t others = 0;
        for (std::size_t i = 1; i < n; ++i) {
            others += list[i].condition.capacity();
        }
        list[0].condition.reserve(1048576 - n * sizeof(WeatherRecord) - others + over);
        EXPECT_EQ(weather_records_footprint(list), 1048576u + over);
        // Moved, not copied: a copy would not keep the capacities.
        return std::make_shared<const std::vector<WeatherRecord>>(std::move(list));
    };
    WeatherMemoryCache cache;
    cache.store(request_at(kTenOClock), set_of(0));
    EXPECT_NE(cache.find(request_at(kTenOClock)), nullptr);
    cache.store(request_at(kTenOClock + 1), set_of(1));
    EXPECT_EQ(cache.find(request_at(kTenOClock + 1)), nullptr);
}

TEST(WeatherRequest, AnActivityAsksInTheInterfaceLanguagesCode) {
    SessionData session;
    session.first_position = SessionData::PositionFix{52.5, 13.4, 1716010200};
    session.duration = 3600;
    session.wall_duration = 3720;
    const std::pair<UiLanguage, const char*> codes[] = {
        {kUiEnglish, "en"},
        {kUiSimplifiedChinese, "zh_cn"},
        {kUiTraditionalChinese, "zh_tw"},
        {kUiJapanese, "ja"},
        {kUiGerman, "de"},
        {kUiFrench, "fr"},
        {kUiItalian, "it"},
        {kUiKorean, "kr"},
        {42, "en"},
    };
    for (const auto& [language, code] : codes) {
        const auto request = make_weather_request(session, " key\r\n", language, false);
        ASSERT_TRUE(request) << language;
        EXPECT_EQ(request->language, code);
        EXPECT_EQ(request->api_key, "key");
        EXPECT_TRUE(validate_weather_request(*request)) << code;
    }
    const auto request = make_weather_request(session, "key", kUiEnglish, true);
    EXPECT_EQ(request->start, 1716010200);
    EXPECT_EQ(request->duration, 3720); // the wall duration, pauses included
    EXPECT_TRUE(request->refresh);
    session.wall_duration = 0;
    EXPECT_EQ(make_weather_request(session, "key", kUiEnglish, false)->duration, 3600);
    session.first_position.reset();
    EXPECT_FALSE(make_weather_request(session, "key", kUiEnglish, false));
}

TEST(WeatherStatus, RecordLinesAndFailures) {
    EXPECT_EQ(weather_record_status(kUiEnglish, record(kTenOClock, -3), false),
              "Updated: -3\u00b0C, 50%.");
    EXPECT_EQ(weather_record_status(kUiEnglish, record(kTenOClock, 21), true),
              "Loaded: 21\u00b0C, 50%.");
    EXPECT_EQ(weather_record_status(kUiGerman, record(kTenOClock, 21), true),
              "Geladen: 21\u00b0C, 50%.");
    EXPECT_EQ(weather_error_status(kUiEnglish, "Weather request timed out."),
              "Error: Weather request timed out.");
    // Untranslated messages fall back to the general failure; translated ones stay themselves.
    EXPECT_EQ(weather_error_status(kUiGerman, "Weather request timed out."),
              "Fehler: Wetteraktualisierung fehlgeschlagen.");
    EXPECT_EQ(translate_or_fallback(kUiFrench, "Weather updated.", "Weather update failed."),
              "Météo mise à jour.");
    EXPECT_EQ(translate_or_fallback(kUiKorean, "Weather loaded from memory cache.",
                                    "Weather update failed."),
              "메모리 캐시에서 날씨를 불러왔습니다.");
}

// The worker's half of the hand-over: only the current generation of a live owner gets through.
// A fetch that brought no record never hides the project's records: frames draw them and the
// project keeps them.
TEST(WeatherInUse, TheFetchedRecordsWhenTheyHoldARecordElseTheProjects) {
    const auto project = std::make_shared<const std::vector<WeatherRecord>>(
        std::vector<WeatherRecord>{{1000, 10, 50, "project"}});
    const auto fetched = std::make_shared<const std::vector<WeatherRecord>>(
        std::vector<WeatherRecord>{{1000, 20, 60, "fetched"}});
    const auto none = std::make_shared<const std::vector<WeatherRecord>>();
    EXPECT_EQ(weather_records_in_use(fetched, project), fetched);
    EXPECT_EQ(weather_records_in_use(nullptr, project), project);
    EXPECT_EQ(weather_records_in_use(none, project), project);
    EXPECT_EQ(weather_records_in_use(none, nullptr), nullptr);
}

TEST(WeatherHandOver, AnswersOfOldGenerationsOrGoneOwnersAreDropped) {
    int owner_stand_in = 0;
    EffectWeatherState state;
    state.owner = reinterpret_cast<OFX::ImageEffect*>(&owner_stand_in);
    state.generation = 3;
    const auto update_for = [](double start, int temperature) {
        WeatherUpdate update;
        update.message = "Weather updated.";
        update.request = request_at(start);
        update.records = records_of({record(start, temperature)});
        return update;
    };

    EXPECT_FALSE(accept_weather_update(state, 2, update_for(kTenOClock + 100, 1)));
    EXPECT_FALSE(state.pending);
    EXPECT_EQ(std::atomic_load(&state.records), nullptr);
    EXPECT_EQ(WeatherMemoryCache::instance().find(request_at(kTenOClock + 100)), nullptr);

    ASSERT_TRUE(accept_weather_update(state, 3, update_for(kTenOClock + 200, 2)));
    ASSERT_TRUE(state.pending);
    EXPECT_EQ(state.pending->records->front().temperature, 2);
    EXPECT_EQ(std::atomic_load(&state.records), state.pending->records);
    EXPECT_NE(WeatherMemoryCache::instance().find(request_at(kTenOClock + 200)), nullptr);

    // A failed fetch clears the records the renders see; it is not cached.
    WeatherUpdate failed;
    failed.message = "Weather request timed out.";
    failed.request = request_at(kTenOClock + 300);
    ASSERT_TRUE(accept_weather_update(state, 3, failed));
    EXPECT_EQ(std::atomic_load(&state.records), nullptr);
    EXPECT_EQ(state.pending->message, "Weather request timed out.");

    state.owner = nullptr;
    EXPECT_FALSE(accept_weather_update(state, 3, update_for(kTenOClock + 400, 4)));
    EXPECT_EQ(state.pending->message, "Weather request timed out.");
}

} // namespace
} // namespace vtc
