#pragma once

#include <cstdint>
#include <string>

namespace vtc {

// One hourly weather record.
struct WeatherRecord {
    double time = 0.0;            // Unix seconds of the hour
    std::int32_t temperature = 0; // whole degrees Celsius
    std::int32_t humidity = 0;    // relative humidity, whole percent
    std::string condition;        // the provider's condition word; empty when none
};

} // namespace vtc
