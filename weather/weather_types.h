#pragma once

#include "model/weather_record.h"

#include <functional>
#include <string>
#include <vector>

namespace vtc {

// What a weather subscriber asks for. Accepted ranges: see validate_weather_request.
struct WeatherRequest {
    double latitude = 0.0;  // degrees
    double longitude = 0.0; // degrees
    double start = 0.0;     // Unix seconds (UTC) of the activity start
    std::string api_key;    // the user's OpenWeather key; a secret, never logged or reported
    std::string language = "en";
    bool refresh = false;  // only separates requests
    double duration = 0.0; // seconds of activity after start
};

// What a subscriber receives, once.
struct WeatherFetchResult {
    std::vector<WeatherRecord> records; // sorted by time, one per time; empty on failure
    std::string message;                // "Weather updated." or an English failure message
    bool from_cache = false;            // always false from the weather service
};

// Calling it ends the subscription; dropping it without a call leaves the subscription running.
using WeatherSubscription = std::function<void()>;

} // namespace vtc
