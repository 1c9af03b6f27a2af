#pragma once

// The pure steps of rendering one overlay frame: activity time, the frame's sample, clock
// offsets, the project rectangle in render pixels, the y-flipped view of an OpenFX image and the
// per-thread scratch buffers of the tiles. The gauge effects share them. The weather record of a
// frame is nearest_weather_record (effect_services/weather/weather_memory_cache.h).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "core/vtc_core.h"
#include "effect_services/weather/weather_memory_cache.h"
#include "model/weather_record.h"
#include "render/records/gauge_records.h"
#include "session/session_data.h"

namespace vtc {

// The frame's place in the activity, in wall-clock seconds.
struct ActivityWindow {
    bool valid = false;
    double wall = 0.0;               // activity wall time at this frame
    double since_window_start = 0.0; // wall - window start
    double window_length = 0.0;
};

bool is_positive_finite(double value) noexcept;

// time in host frames; every other value in seconds. Invalid for non-finite input, a frame
// rate not above 0, a negative duration, or a frame outside the trimmed window.
ActivityWindow compute_activity_window(double time, double frame_rate, double host_time,
                                       double clip_start, double trim_start, double trim_end,
                                       double duration) noexcept;

// The frame's values from the core's sample: timeline_elapsed and window_length are the mapped
// timeline lengths from the window start to now and to its end; wall the activity wall time.
GaugeSample make_gauge_sample(const VTCSampleV6& sample, double timeline_elapsed,
                              double window_length, std::optional<double> start_clock,
                              double wall) noexcept;

// The UTC offset in seconds that a "data.clock_time_zone" option gives at Unix time x.
double clock_zone_offset_seconds(double x, int zone_option, int fixed_minutes,
                                 std::optional<std::int32_t> file_offset) noexcept;
// The computer's UTC offset at Unix time x; 0 outside the years 1 to 9999.
double local_utc_offset_seconds(double x) noexcept;

// The session's route and altitude profile as the renderer reads them; views into `session`.
RouteView route_view(const SessionData& session) noexcept;
AltitudeView altitude_view(const SessionData& session) noexcept;

// What the gauges of a frame read besides the fields of its sample.
struct FrameSources {
    const SessionData* session = nullptr;
    ActivityWindow window; // the frame's place in the activity
    // Whether the session's timeline drives the altitude chart's time window.
    bool timeline = false;
    WeatherRecords weather; // the records in use; may be null
    // The clock kinds': the FIT clock offset less the activity offset (seconds), the clock zone
    // option and the custom UTC offset (minutes).
    double clock_adjust = 0.0;
    int zone_option = 0;
    int fixed_minutes = 0;
};

// Completes a frame whose sample is taken: the session's total distance goes into the sample,
// which every gauge of the frame shares, and each item gets what its kind reads besides it
// (render/records/gauge_kinds.h): the route or the altitude profile with the activity window, the
// clock's zone offset, or the weather record nearest the sample's clock time, which also goes into
// the shared sample.
void add_frame_sources(GaugeSample& sample, GaugeRenderItem* items, std::size_t count,
                       const FrameSources& sources) noexcept;

// The project frame in pixels of a render at scale (sx, sy) with pixel aspect ratio par.
bool project_pixel_rect(double width, double height, double offset_x, double offset_y,
                        double scale_x, double scale_y, double par, RenderRect& out) noexcept;

// An OpenFX image (bottom row first) seen with y growing downwards from the top of the layout
// rectangle: rows are mirrored within it (y becomes ly1 + ly2 - y).
struct ImageView {
    std::uint8_t* top = nullptr; // the first byte of the view's first row
    std::int64_t stride = 0;     // bytes from one view row to the next
    RenderRect bounds;           // mirrored image bounds
    RenderRect window;           // mirrored tile window
};

bool make_image_view(void* data, std::int64_t row_bytes, const RenderRect& bounds,
                     const RenderRect& layout, const RenderRect& window, ImageView& out) noexcept;

// The intersection of two rectangles; empty (x1 >= x2 or y1 >= y2) when they do not meet.
RenderRect intersect_rects(const RenderRect& a, const RenderRect& b) noexcept;

// The calling thread's stack of scratch buffers. A tile acquires one and releases it before it
// ends; memory stays for the next tile of the thread and is freed when the thread ends.
class ScratchBufferPool {
public:
    struct Buffer {
        std::size_t index;
        std::uint8_t* data;
        std::size_t size;
    };

    static ScratchBufferPool& for_current_thread();

    // Grown bytes are zero; throws std::bad_alloc when the memory is not there.
    Buffer acquire(std::size_t size);
    void release() noexcept;

private:
    std::deque<std::vector<std::uint8_t>> buffers_;
    std::size_t top_ = 0;
};

} // namespace vtc
