/*
 * Pure helpers that turn host and session values into render inputs. compute_activity_window
 * places a host time inside the trimmed activity. make_gauge_sample and add_frame_sources build
 * the frame's sample and attach per-kind data: weather, clock zone offsets, and route and altitude
 * views. project_pixel_rect and make_image_view turn the project and the host image into bottom-up
 * integer rectangles and a y-flipped byte view. A thread-local scratch pool hands out reusable
 * buffers in stack order.
 */
#include "effect_services/render_road/render_road.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <ctime>
#include <limits>
#include <new>

#include "effect_services/params/base/kind_params.h"
#include "render/records/gauge_kinds.h"

namespace vtc {

namespace {

constexpr double kInt32Min = static_cast<double>(std::numeric_limits<std::int32_t>::min());
constexpr double kInt32Max = static_cast<double>(std::numeric_limits<std::int32_t>::max());

// NaN and infinities fail the isfinite test before the range comparisons.
bool fits_int32(double v) noexcept {
    return std::isfinite(v) && v >= kInt32Min && v <= kInt32Max;
}

bool fits_int32(std::int64_t v) noexcept {
    return v >= std::numeric_limits<std::int32_t>::min() &&
           v <= std::numeric_limits<std::int32_t>::max();
}

// The width and height are computed in 64 bits, so corners far apart do not overflow. Zero,
// negative and over-32-bit sizes all count as unusable.
bool empty_or_too_large(const RenderRect& r) noexcept {
    const std::int64_t w = std::int64_t{r.x2} - r.x1;
    const std::int64_t h = std::int64_t{r.y2} - r.y1;
    return w <= 0 || h <= 0 || w > std::numeric_limits<std::int32_t>::max() ||
           h > std::numeric_limits<std::int32_t>::max();
}

} // namespace

bool is_positive_finite(double value) noexcept {
    return std::isfinite(value) && value > 0.0;
}

ActivityWindow compute_activity_window(double time, double frame_rate, double host_time,
                                       double clip_start, double trim_start, double trim_end,
                                       double duration) noexcept {
    ActivityWindow out;
    // Any non-finite input returns the default window, which is not valid.
    for (double v : {time, frame_rate, host_time, clip_start, trim_start, trim_end, duration}) {
        if (!std::isfinite(v)) {
            return out;
        }
    }
    if (frame_rate <= 0.0 || duration < 0.0) {
        return out;
    }
    // A negative trim start counts as zero.
    const double start = std::max(trim_start, 0.0);
    double end = duration;
    // A trim end at or before the start means no end trim, so the window runs to the full
    // duration; otherwise it is capped at the duration.
    if (trim_end > start) {
        end = std::min(trim_end, duration);
    }
    if (start > end) {
        return out;
    }
    // Frames become seconds, then clip and host offsets move the time into the activity. For
    // example, frame 60 at 30 fps with clip_start 10 and host_time 0 gives a wall time of 12. With
    // a trim from 5 to 20, since_window_start is 7 and window_length is 15.
    const double wall = time / frame_rate + clip_start - host_time;
    if (!std::isfinite(wall) || wall < start || wall > end) {
        return out;
    }
    out.valid = true;
    out.wall = wall;
    out.since_window_start = wall - start;
    out.window_length = end - start;
    return out;
}

GaugeSample make_gauge_sample(const VTCSampleV6& s, double timeline_elapsed, double window_length,
                              std::optional<double> start_clock, double wall) noexcept {
    GaugeSample g;
    g.field_bits = s.fields;
    g.window_elapsed = timeline_elapsed;
    g.window_length = window_length;
    g.speed = s.speed;
    g.distance = s.distance;
    g.altitude = s.altitude;
    g.elevation_gain = s.elevation_gain;
    g.heart_rate = s.heart_rate;
    g.power = s.power;
    g.calories = s.calories;
    g.clock_time = s.clock_time;
    g.temperature = s.temperature;
    g.vertical_oscillation = s.vertical_oscillation;
    g.ground_contact_time = s.ground_contact_time;
    g.ground_contact_time_percent = s.ground_contact_time_percent;
    g.ground_contact_balance = s.ground_contact_time_balance;
    g.vertical_ratio = s.vertical_ratio;
    g.respiration_rate = s.respiration_rate;
    g.step_speed_loss = s.step_speed_loss;
    g.form_power = s.form_power;
    g.air_power = s.air_power;
    g.leg_spring_stiffness = s.leg_spring_stiffness;
    g.stride_length = s.stride_length;
    g.footpod_power = s.footpod_power;
    // The single cadence value goes to the cycling or the step field, chosen by the
    // cycling-cadence bit.
    if ((s.fields & sample_bits::kCyclingCadence) != 0) {
        g.cycling_cadence = s.cadence;
    } else {
        g.step_cadence = s.cadence;
    }
    // A known start clock replaces the sample's own clock time with the start plus the wall time
    // and marks the clock field as present.
    if (start_clock) {
        g.clock_time = *start_clock + wall;
        g.field_bits |= sample_bits::kClockTime;
    }
    return g;
}

double local_utc_offset_seconds(double x) noexcept {
    // Times outside this range give a zero offset instead of reaching localtime_r. The negated
    // comparison also sends NaN there.
    if (!(x > -62135596800.0 && x < 253402300800.0)) {
        return 0.0;
    }
    const auto t = static_cast<std::time_t>(std::trunc(x));
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) {
        return 0.0;
    }
    const std::time_t as_utc = timegm(&local);
    // timegm also returns -1 for the last second before the epoch, so -1 is taken as an error only
    // when the local year is not 1969.
    if (as_utc == static_cast<std::time_t>(-1) && local.tm_year != 69) {
        return 0.0;
    }
    return static_cast<double>(as_utc - t);
}

double clock_zone_offset_seconds(double x, int zone_option, int fixed_minutes,
                                 std::optional<std::int32_t> file_offset) noexcept {
    // The fixed offset is clamped to -12 h..+14 h; for example, 900 minutes becomes 840, or 50400
    // s.
    if (zone_option == 1) {
        return std::clamp(fixed_minutes, -720, 840) * 60.0;
    }
    // Options 3..40 look up a table offset; when the table has no answer, the option falls through
    // to the local offset at x.
    if (zone_option >= 3 && zone_option <= 40) {
        if (const auto minutes = clock_time_zone_offset_minutes(zone_option)) {
            return *minutes * 60.0;
        }
    }
    // The file's own offset is used only when present and within the same -12 h..+14 h bounds, in
    // seconds.
    if (zone_option == 2 && file_offset && *file_offset >= -43200 && *file_offset <= 50400) {
        return static_cast<double>(*file_offset);
    }
    // Any other option, or an unusable file offset, uses the machine's local offset at the
    // adjusted clock time.
    return local_utc_offset_seconds(x);
}

void add_frame_sources(GaugeSample& sample, GaugeRenderItem* items, std::size_t count,
                       const FrameSources& sources) noexcept {
    const SessionData& session = *sources.session;
    // The total distance is set only when it is known, finite and positive; otherwise its field
    // bit stays clear.
    if (session.total_distance && std::isfinite(*session.total_distance) &&
        *session.total_distance > 0) {
        sample.field_bits |= sample_bits::kTotalDistance;
        sample.total_distance = *session.total_distance;
    }
    // Read once, before the loop, so that weather items adding fields cannot change what the
    // clock-zone items see.
    const bool has_clock = (sample.field_bits & sample_bits::kClockTime) != 0;
    for (std::size_t i = 0; i < count; ++i) {
        GaugeRenderItem& item = items[i];
        // kGaugeKinds is indexed by the kind's value, so every kind must have an entry there.
        switch (kGaugeKinds[static_cast<std::size_t>(item.kind)].source) {
        case GaugeSource::sample:
        case GaugeSource::total_distance:
            break;
        case GaugeSource::weather:
            if (has_clock && sources.weather) {
                if (const WeatherRecord* r =
                        nearest_weather_record(*sources.weather, sample.clock_time)) {
                    sample.temperature = r->temperature;
                    sample.humidity = r->humidity;
                    item.style.weather_text = r->condition;
                    sample.field_bits |= sample_bits::kTemperature | sample_bits::kHumidity;
                }
            }
            break;
        case GaugeSource::clock_zone:
            if (has_clock) {
                // The zone is looked up at the adjusted clock, and the adjustment is then added to
                // the item's offset, so the gauge shows clock + adjust + zone.
                const double c = sources.clock_adjust;
                item.style.clock_offset_seconds =
                    clock_zone_offset_seconds(sample.clock_time + c, sources.zone_option,
                                              sources.fixed_minutes, session.file_utc_offset) +
                    c;
            }
            break;
        case GaugeSource::route:
            // The route and altitude views borrow the session's point storage; they stay valid
            // only while the session lives.
            item.route = route_view(session);
            break;
        case GaugeSource::altitude_profile:
            item.altitude = altitude_view(session);
            // The altitude profile is placed by the activity window's own position and length, not
            // by the sample's values.
            item.sample_override = SampleOverride{
                sources.timeline, sources.window.since_window_start, sources.window.window_length};
            break;
        }
    }
}

bool project_pixel_rect(double w, double h, double ox, double oy, double sx, double sy, double par,
                        RenderRect& out) noexcept {
    for (double v : {w, h, ox, oy, sx, sy, par}) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    if (w <= 0 || h <= 0 || sx <= 0 || sy <= 0 || par <= 0) {
        return false;
    }
    // x is divided by par. Starts are floored and ends ceiled, so partly covered pixels are
    // included. For example, ox 0, w 1920, sx 0.5 and par 1 give x 0..960.
    const double x1 = std::floor(ox * sx / par);
    const double y1 = std::floor(oy * sy);
    const double x2 = std::ceil((ox + w) * sx / par);
    const double y2 = std::ceil((oy + h) * sy);
    if (!fits_int32(x1) || !fits_int32(y1) || !fits_int32(x2) || !fits_int32(y2)) {
        return false;
    }
    // Besides the corners fitting 32 bits, the rectangle must be non-empty and its width and
    // height must fit as well.
    if (x1 >= x2 || y1 >= y2 || x2 - x1 > kInt32Max || y2 - y1 > kInt32Max) {
        return false;
    }
    out = RenderRect{static_cast<std::int32_t>(x1), static_cast<std::int32_t>(y1),
                     static_cast<std::int32_t>(x2), static_cast<std::int32_t>(y2)};
    return true;
}

bool make_image_view(void* data, std::int64_t row_bytes, const RenderRect& bounds,
                     const RenderRect& layout, const RenderRect& window, ImageView& out) noexcept {
    if (data == nullptr || empty_or_too_large(bounds) || empty_or_too_large(layout)) {
        return false;
    }
    if (window.x2 < window.x1 || window.y2 < window.y1 || window.x1 < bounds.x1 ||
        window.x2 > bounds.x2 || window.y1 < bounds.y1 || window.y2 > bounds.y2) {
        return false;
    }
    // The most negative row size is rejected because it cannot be negated.
    if (row_bytes == std::numeric_limits<std::int64_t>::min()) {
        return false;
    }
    const std::int64_t height = std::int64_t{bounds.y2} - bounds.y1;
    const std::int64_t stride = row_bytes < 0 ? -row_bytes : row_bytes;
    std::int64_t span = 0;
    // The distance between the first and last rows must fit 64 bits before the top row's address
    // is formed from it.
    if (__builtin_mul_overflow(height - 1, stride, &span)) {
        return false;
    }
    // Each y maps to mirror - y, which swaps a range's ends. For example, with layout 0..1080,
    // window y 500..600 becomes 480..580.
    const std::int64_t mirror = std::int64_t{layout.y1} + layout.y2;
    const std::int64_t b1 = mirror - bounds.y2;
    const std::int64_t b2 = mirror - bounds.y1;
    const std::int64_t w1 = mirror - window.y2;
    const std::int64_t w2 = mirror - window.y1;
    if (!fits_int32(b1) || !fits_int32(b2) || !fits_int32(w1) || !fits_int32(w2)) {
        return false;
    }
    // The view starts at the last row in host memory and steps back by row_bytes, so view row 0 is
    // the image's top row.
    const std::int64_t top_offset = (height - 1) * row_bytes;
    out.top = static_cast<std::uint8_t*>(data) + top_offset;
    out.stride = -row_bytes;
    out.bounds = RenderRect{bounds.x1, static_cast<std::int32_t>(b1), bounds.x2,
                            static_cast<std::int32_t>(b2)};
    out.window = RenderRect{window.x1, static_cast<std::int32_t>(w1), window.x2,
                            static_cast<std::int32_t>(w2)};
    return true;
}

RenderRect intersect_rects(const RenderRect& a, const RenderRect& b) noexcept {
    RenderRect r{std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2),
                 std::min(a.y2, b.y2)};
    // No overlap, or only touching edges, gives the default rectangle.
    if (r.x1 >= r.x2 || r.y1 >= r.y2) {
        return RenderRect{};
    }
    return r;
}

// The views read the session's points in place.
static_assert(sizeof(RoutePath::Point) == sizeof(RouteViewPoint) &&
              offsetof(RoutePath::Point, time) == offsetof(RouteViewPoint, time));
static_assert(sizeof(AltitudeSeries::Point) == sizeof(AltitudeViewPoint) &&
              offsetof(AltitudeSeries::Point, altitude) == offsetof(AltitudeViewPoint, altitude));

RouteView route_view(const SessionData& session) noexcept {
    // reinterpret_cast relies on the layout asserts above; the view holds a pointer into the
    // session, not a copy.
    return RouteView{reinterpret_cast<const RouteViewPoint*>(session.route.points.data()),
                     session.route.points.size(), session.route.width, session.route.height};
}

AltitudeView altitude_view(const SessionData& session) noexcept {
    const AltitudeSeries& series = session.altitude_series;
    return AltitudeView{reinterpret_cast<const AltitudeViewPoint*>(series.points.data()),
                        series.points.size(), series.min_altitude, series.max_altitude,
                        series.distance_span};
}

ScratchBufferPool& ScratchBufferPool::for_current_thread() {
    // One pool per thread, so the bands drawn on different host threads never share scratch
    // memory.
    thread_local ScratchBufferPool pool;
    return pool;
}

ScratchBufferPool::Buffer ScratchBufferPool::acquire(std::size_t size) {
    // A new slot is added only when every existing one is in use; otherwise the slot at the top is
    // resized and reused.
    if (top_ == buffers_.size()) {
        buffers_.emplace_back();
    }
    auto& buffer = buffers_[top_];
    buffer.resize(size);
    // The returned size is the requested size, and the slot index records its stack position.
    Buffer out{top_, buffer.data(), size};
    ++top_;
    return out;
}

// Releases the most recent buffer; calling it with nothing acquired does nothing.
void ScratchBufferPool::release() noexcept {
    if (top_ > 0) {
        --top_;
    }
}

} // namespace vtc
