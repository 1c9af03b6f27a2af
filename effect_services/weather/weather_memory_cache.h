#pragma once

// What the overlay and the weather gauge effect share of fetched weather: the record a time of
// interest uses, and the process-wide memory cache of finished fetches, so that a second
// instance of the same activity needs no request.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/weather_record.h"
#include "weather/weather_types.h"

namespace vtc {

// Record lists are immutable once published: render threads read them lock-free.
using WeatherRecords = std::shared_ptr<const std::vector<WeatherRecord>>;

// How far from a time of interest a record may lie and still be used (six hours).
inline constexpr double kWeatherReachSeconds = 21600.0;
inline constexpr std::size_t kWeatherCacheCapacity = 64;         // result sets
inline constexpr std::size_t kWeatherCacheMaxSetBytes = 1048576; // per result set

// The record nearest to Unix time t (the earlier one on a tie) when it lies within
// kWeatherReachSeconds; null otherwise, also for an empty list or a non-finite t. `records`
// are sorted by time, as the weather service delivers them.
const WeatherRecord* nearest_weather_record(const std::vector<WeatherRecord>& records,
                                            double t) noexcept;

// The bytes a record list takes as the cache counts them: the list's capacity in records plus
// the capacity of each condition text.
std::size_t weather_records_footprint(const std::vector<WeatherRecord>& records) noexcept;

// Finished fetches by position, start, duration and language; the API key and the refresh flag
// are no part of the key. At most `capacity` sets, the least recently found or stored one
// evicted first; a set over kWeatherCacheMaxSetBytes is not kept. Thread-safe; never cleared.
class WeatherMemoryCache {
public:
    // The process-wide cache, made on first use.
    static WeatherMemoryCache& instance();

    explicit WeatherMemoryCache(std::size_t capacity = kWeatherCacheCapacity);
    WeatherMemoryCache(const WeatherMemoryCache&) = delete;
    WeatherMemoryCache& operator=(const WeatherMemoryCache&) = delete;

    // The records stored under the request's key; null for a refresh request or a miss.
    WeatherRecords find(const WeatherRequest& request);
    // Keeps a non-empty set within the budget; replaces the set of an equal key. May throw
    // std::bad_alloc.
    void store(const WeatherRequest& request, WeatherRecords records);

    std::size_t size() const;
    // Forgets every set, as in a new process (tests).
    void clear();

private:
    struct Entry {
        double latitude = 0.0;
        double longitude = 0.0;
        double start = 0.0;
        double duration = 0.0;
        std::string language;
        WeatherRecords records;
        std::uint64_t stamp = 0;

        bool matches(const WeatherRequest& request) const noexcept;
    };

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_; // guarded by mutex_
    std::uint64_t counter_ = 0;  // guarded by mutex_
};

} // namespace vtc
