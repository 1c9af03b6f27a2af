/*
 * Turns the outcome of a FIT load into translated status lines. Error messages are matched against
 * a fixed list of known English texts, so only those strings ever reach translation, and any other
 * message becomes the general failure text. The ready line is printed through a translated
 * printf-style format and gains a drop-frame warning when the frame rate lies within 0.005 of
 * 30000/1001 or 60000/1001.
 */
#include "effect_services/instance/fit_status.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace vtc {

namespace {

// The first entry doubles as the fallback for unrecognised messages, so it has to stay at index 0.
constexpr std::array<std::string_view, 11> kKnownLoadMessages{
    "FIT could not be loaded.",
    "FIT path is required.",
    "FIT file is unavailable.",
    "FIT file cannot be read.",
    "FIT file exceeds the size limit.",
    "FIT checksum validation failed.",
    "FIT contains no usable telemetry records.",
    "FIT validation failed.",
    "Embedded FIT from an older version is too large to restore.",
    "Embedded FIT data is invalid or damaged.",
    "FIT file differs from the data saved in this project.",
};

constexpr double kNtsc30 = 30000.0 / 1001.0;
constexpr double kNtsc60 = 60000.0 / 1001.0;

// The C formatting of a translated format into a 512-byte buffer, as the status line is shown.
template <typename... Args>
std::string format_status(std::string_view format, Args... args) {
    // Copied because a string_view need not be null-terminated, while snprintf needs a C string.
    const std::string fmt(format);
    std::array<char, 512> buffer{};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // Output past 511 characters is cut off, but snprintf still null-terminates it, so the buffer
    // always holds a valid string.
    const int n = std::snprintf(buffer.data(), buffer.size(), fmt.c_str(), args...);
#pragma GCC diagnostic pop
    // A negative result means a formatting error, which yields an empty status.
    if (n < 0) {
        return {};
    }
    return std::string(buffer.data());
}

} // namespace

std::string localize_fit_error(UiLanguage language, std::string_view message) {
    for (const auto known : kKnownLoadMessages) {
        if (message == known) {
            return std::string(translate(language, known));
        }
    }
    return std::string(translate(language, kKnownLoadMessages[0]));
}

std::string fit_error_status_text(UiLanguage language, std::string_view message) {
    std::string text(translate(language, "Error: "));
    text += localize_fit_error(language, message);
    text += ' ';
    text += translate(language, "Use Choose FIT File to relink this clip, then retry.");
    return text;
}

std::string fit_ready_status_text(UiLanguage language, double frame_rate, double duration) {
    // Example: 29.97 is about 0.00003 from 30000/1001 (about 29.97003), so it warns; 30.0 is 0.03
    // away, so it gets the plain ready line.
    if (std::isfinite(frame_rate) && frame_rate > 0 &&
        (std::fabs(frame_rate - kNtsc30) < 0.005 || std::fabs(frame_rate - kNtsc60) < 0.005)) {
        return format_status(
            translate(
                language,
                "Warning: %.2f fps may use Non-Drop Frame; confirm Drop Frame. Ready: %.1f s"),
            frame_rate, duration);
    }
    return format_status(translate(language, "Ready: %.1f s"), duration);
}

} // namespace vtc
