/*
 * Works out where an overlay's gauges land over a whole activity, using the renderer's own layout
 * of each gauge. selection_frame turns the project's size into a pixel frame in which gauges draw
 * at their reference scale. activity_gauge_boxes samples the session at evenly spaced wall times
 * through sample_moment, attaches each moment's sources to a fresh copy of the items, and widens
 * each item's box by the box the renderer draws it in. Moments the session cannot sample are
 * skipped, so they add nothing to any box.
 */
#include "overlay/render_road/gauge_boxes.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "effect_services/render_road/render_road.h"
#include "render/canvas/canvas.h"
#include "render/frame/gauge_frame.h"
#include "session/session_repository.h"

namespace vtc {

namespace {

// The reference size at which a gauge's scale is 1.
constexpr double kReferenceWidth = 1920.0;
constexpr double kReferenceHeight = 1080.0;

// The frame's sample and what its gauges read besides it, at a wall time of the activity
// (seconds from its start), as a clip covering the whole activity renders it.
bool sample_moment(const SessionData& session, const WeatherRecords& weather, double wall,
                   double duration, GaugeSample& sample, FrameSources& sources) {
    const TimelineWindow mapped =
        map_timeline_window(session.altitude_points, TimelineWindow{true, wall, wall, duration});
    VTCSampleV6 core_sample{};
    VTCError error{};
    // A failed core sample makes the whole moment unusable, and the caller skips it.
    if (!vtc_session_sample_v6(session.session.get(), mapped.now, &core_sample, &error)) {
        return false;
    }
    sample = make_gauge_sample(core_sample, mapped.elapsed, mapped.length, session.start_clock_time,
                               wall);
    sources.session = &session;
    sources.window = ActivityWindow{true, wall, wall, duration};
    // Timeline sources are only offered when the session has altitude points and a positive wall
    // duration.
    sources.timeline = !session.altitude_points.empty() && session.wall_duration > 0;
    sources.weather = weather;
    return true;
}

} // namespace

RenderRect selection_frame(double project_width, double project_height,
                           double pixel_aspect) noexcept {
    RenderRect pixels;
    // The 1920x1080 shape is used when the project's pixel rectangle cannot be worked out.
    double shape = kReferenceWidth / kReferenceHeight;
    if (project_pixel_rect(project_width, project_height, 0.0, 0.0, 1.0, 1.0, pixel_aspect,
                           pixels)) {
        shape = static_cast<double>(pixels.x2 - pixels.x1) / (pixels.y2 - pixels.y1);
    }
    // The gauges' scale is the smaller of width / 1920 and height / 1080: 1 here.
    const double width = std::max(kReferenceWidth, std::round(kReferenceHeight * shape));
    // For a 1080x1920 portrait project the shape is 0.5625, so the width is max(1920, 608) = 1920
    // and the height is max(1080, 3413) = 3413. The height over 1080 is about 3.16, so the smaller
    // ratio stays 1.
    const double height = std::max(kReferenceHeight, std::round(kReferenceWidth / shape));
    // The negated form also rejects NaN. A zero-height or zero-width pixel rectangle gives an
    // infinite side, which fails here and falls back to the reference project's frame.
    if (!(width <= 1e6 && height <= 1e6)) {
        return selection_frame(kReferenceWidth, kReferenceHeight, 1.0);
    }
    return RenderRect{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

void activity_gauge_boxes(const SessionData& session, const WeatherRecords& weather,
                          const RenderRect& frame, const GaugeRenderItem* items, std::size_t count,
                          RenderRect* boxes) {
    // Boxes start empty, so items with no session or no usable moment keep an empty box.
    for (std::size_t i = 0; i < count; ++i) {
        boxes[i] = RenderRect{};
    }
    if (!session.session) {
        return;
    }
    // The wall duration is preferred, and the session duration is used when it is not positive.
    const double duration = session.wall_duration > 0 ? session.wall_duration : session.duration;
    std::vector<GaugeRenderItem> moment;
    for (int k = 0; k < kGaugeBoxMoments; ++k) {
        // With 9 moments over 3600 s, the wall times are 0, 450, 900, and so on up to 3600. Both
        // ends of the activity are included.
        const double wall = duration * k / (kGaugeBoxMoments - 1);
        GaugeSample sample;
        FrameSources sources;
        if (!sample_moment(session, weather, wall, duration, sample, sources)) {
            continue;
        }
        // The caller's items are copied afresh for each moment, so one moment's sources never
        // carry over into the next, and the input stays untouched.
        moment.assign(items, items + count);
        add_frame_sources(sample, moment.data(), moment.size(), sources);
        for (std::size_t i = 0; i < count; ++i) {
            boxes[i] = rect_union(boxes[i], gauge_drawn_box(frame, sample, moment[i]));
        }
    }
}

} // namespace vtc
