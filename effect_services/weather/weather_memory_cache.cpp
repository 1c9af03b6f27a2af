/*
 * Keeps a process-wide, mutex-guarded list of fetched weather sets, keyed by the exact position,
 * start, duration and language. When full it evicts the least recently used entry, judged by a
 * stamp drawn from a counter on each hit or store. It also picks the record nearest a time and
 * estimates the memory a set holds.
 */
#include "effect_services/weather/weather_memory_cache.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace vtc {

// Needs records sorted by ascending time for lower_bound. Example: records at 0 and 3600 with t =
// 1800 give after = 3600; 1800 >= 1800 picks 0, so ties go to the earlier record; a t past the
// last record picks the last.
const WeatherRecord* nearest_weather_record(const std::vector<WeatherRecord>& records,
                                            double t) noexcept {
    if (records.empty() || !std::isfinite(t)) {
        return nullptr;
    }
    const auto after =
        std::lower_bound(records.begin(), records.end(), t,
                         [](const WeatherRecord& r, double value) { return r.time < value; });
    auto pick = after;
    if (after != records.begin()) {
        const auto before = std::prev(after);
        if (after == records.end() || (after->time - t) >= (t - before->time)) {
            pick = before;
        }
    }
    // Even the nearest record is refused when it lies more than kWeatherReachSeconds away.
    if (std::fabs(pick->time - t) > kWeatherReachSeconds) {
        return nullptr;
    }
    return &*pick;
}

std::size_t weather_records_footprint(const std::vector<WeatherRecord>& records) noexcept {
    // Counts reserved capacity rather than size, for the vector and each condition string.
    std::size_t bytes = records.capacity() * sizeof(WeatherRecord);
    for (const WeatherRecord& record : records) {
        bytes += record.condition.capacity();
    }
    return bytes;
}

WeatherMemoryCache& WeatherMemoryCache::instance() {
    static WeatherMemoryCache cache;
    return cache;
}

WeatherMemoryCache::WeatherMemoryCache(std::size_t capacity) : capacity_(capacity) {}

bool WeatherMemoryCache::Entry::matches(const WeatherRequest& request) const noexcept {
    // Exact comparison: a NaN never matches, so it is never found again.
    return latitude == request.latitude && longitude == request.longitude &&
           start == request.start && duration == request.duration && language == request.language;
}

WeatherRecords WeatherMemoryCache::find(const WeatherRequest& request) {
    // A refresh bypasses lookup; the answer it brings is stored later.
    if (request.refresh) {
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    for (Entry& entry : entries_) {
        if (entry.matches(request)) {
            // Marks the entry as most recently used for eviction.
            entry.stamp = ++counter_;
            return entry.records;
        }
    }
    return nullptr;
}

void WeatherMemoryCache::store(const WeatherRequest& request, WeatherRecords records) {
    // Null or empty sets, sets over the size limit and a zero-capacity cache are never stored.
    if (!records || records->empty() ||
        weather_records_footprint(*records) > kWeatherCacheMaxSetBytes || capacity_ == 0) {
        return;
    }
    Entry fresh{request.latitude,
                request.longitude,
                request.start,
                request.duration,
                request.language,
                std::move(records),
                0};
    std::lock_guard lock(mutex_);
    for (Entry& entry : entries_) {
        if (entry.matches(request)) {
            // A matching key has its records replaced, so each key keeps one entry.
            entry.records = std::move(fresh.records);
            entry.stamp = ++counter_;
            return;
        }
    }
    // Example: capacity 2 with stamps 3 and 5 erases the stamp-3 entry before the new one is added
    // with the next stamp.
    if (entries_.size() >= capacity_) {
        // The first of the oldest; erasing keeps the order of the rest.
        const auto oldest =
            std::min_element(entries_.begin(), entries_.end(),
                             [](const Entry& a, const Entry& b) { return a.stamp < b.stamp; });
        entries_.erase(oldest);
    }
    fresh.stamp = ++counter_;
    entries_.push_back(std::move(fresh));
}

void WeatherMemoryCache::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

std::size_t WeatherMemoryCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

} // namespace vtc
