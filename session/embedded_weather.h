// Weather records carried inside the project as a "VTC-WEATHER-1" chunk list,
// bound to the SHA-256 of the FIT they belong to.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/weather_record.h"

namespace vtc {

inline constexpr std::size_t kMaxWeatherRecords = 2048;
inline constexpr std::size_t kMaxWeatherConditionBytes = 1024;
inline constexpr std::size_t kMaxWeatherPayloadBytes = 49152;

// 1 to 2048 records, times finite in [0, 253402300799] and strictly rising,
// temperature -100..100, humidity 0..100, condition <= 1024 bytes of UTF-8
// without control characters.
bool validate_weather_records(const std::vector<WeatherRecord>& records);

// On true `chunks` holds the list and `error` is empty; on false `chunks` is
// empty and `error` holds the reason. Never throws.
bool embed_weather(const std::vector<WeatherRecord>& records, const std::string& fit_sha256,
                   std::vector<std::string>& chunks, std::string& error) noexcept;

// On true `out` holds the records (shared, immutable); on false `out` is null
// and `error` holds the reason. Never throws.
bool restore_weather_chunks(const std::vector<std::string>& chunks, const std::string& fit_sha256,
                            std::shared_ptr<const std::vector<WeatherRecord>>& out,
                            std::string& error) noexcept;

} // namespace vtc
