// The render action of both effects: the frame's place in the activity, one core sample shared
// by every gauge of the frame, the gauges the effect reads from its parameters with what each
// kind reads besides the sample, and bands of whole rows drawn on the host's threads.

#include <algorithm>
#include <memory>

#include "diagnostics/diagnostics.h"
#include "effect_services/instance/activity_effect.h"
#include "effect_services/render_road/band_processor.h"
#include "effect_services/render_road/render_road.h"
#include "session/session_repository.h"

namespace vtc {

namespace {

// Whether the window lies inside the image's bounds and is not empty.
bool inside(const OfxRectI& w, const OfxRectI& bounds) {
    return w.x1 < w.x2 && w.y1 < w.y2 && w.x1 >= bounds.x1 && w.y1 >= bounds.y1 &&
           w.x2 <= bounds.x2 && w.y2 <= bounds.y2;
}

} // namespace

// What one render call works out before the bands are drawn.
struct ActivityEffect::RenderFrame : RenderFrameBase {
    explicit RenderFrame(ActivityEffect& effect) : RenderFrameBase(effect) {}

    FrameGauges gauges;
    ActivityWindow window;
    // Whether the session's timeline drives the altitude gauge's time window.
    bool timeline = false;
};

void ActivityEffect::render(const OFX::RenderArguments& args) {
    RenderFrame frame(*this);
    frame.report.gauge_kind = settings_.report_kind;
    PixelDepth depth = kPixelDepth8;
    const std::unique_ptr<OFX::Image> image =
        frame.start(*this, *output_clip_, args, session_, depth);
    if (!image) {
        return;
    }
    if (frame.session && frame.session->session) {
        sample_activity(args, frame);
        if (frame.processor.draw_gauges) {
            add_frame_gauges(args.time, frame.gauges);
            add_frame_sources(frame.processor.sample, frame.gauges.items.data(), frame.gauges.count,
                              frame_sources(args.time, frame));
        }
    } else {
        frame.mark_no_session(!fit_path_->getValue().empty());
    }
    draw_bands(args, *image, depth, frame);
}

// The frame's place in the activity and the core's sample there. Without a usable frame rate an
// interactive render draws no gauges and a final render fails; nothing is drawn outside the
// activity's window.
void ActivityEffect::sample_activity(const OFX::RenderArguments& args, RenderFrame& frame) const {
    const SessionData& session = *frame.session;
    GaugeSample& sample = frame.processor.sample;
    const double rate = frame.usable_frame_rate(*this, *output_clip_, args);
    if (rate != 0.0) {
        frame.timeline = !session.altitude_points.empty() && session.wall_duration > 0;
        const double t = args.time;
        const ActivityPlacement place = placement(t);
        const int offset_ms = std::clamp(activity_offset_ms_->getValueAtTime(t), -999, 999);
        const double clip_start = activity_clip_start_seconds(t) + offset_ms / 1000.0;
        const double duration =
            session.wall_duration > 0 ? session.wall_duration : session.duration;
        frame.window = compute_activity_window(t, rate, place.host_time, clip_start,
                                               place.trim_start, place.trim_end, duration);
        if (frame.window.valid) {
            frame.processor.draw_gauges = true;
            const TimelineWindow mapped = map_timeline_window(
                session.altitude_points,
                TimelineWindow{true, frame.window.wall, frame.window.since_window_start,
                               frame.window.window_length});
            VTCSampleV6 core_sample{};
            VTCError error{};
            if (vtc_session_sample_v6(session.session.get(), mapped.now, &core_sample, &error)) {
                sample = make_gauge_sample(core_sample, mapped.elapsed, mapped.length,
                                           session.start_clock_time, frame.window.wall);
            } else if (!args.interactiveRenderStatus) {
                frame.report.send(DiagnosticError::core_sample, error.code);
                fail_render(kOfxStatFailed);
            }
        }
    }
}

// What the frame's gauges read besides its sample. The clock zone and its custom offset do not
// animate: their current values are the ones they have.
FrameSources ActivityEffect::frame_sources(double time, const RenderFrame& frame) const {
    FrameSources sources;
    sources.session = frame.session.get();
    sources.window = frame.window;
    sources.timeline = frame.timeline;
    sources.weather = weather_records();
    if (clock_time_zone_ != nullptr) {
        const int a = std::clamp(activity_offset_ms_->getValueAtTime(time), -999, 999);
        const int b = std::clamp(fit_clock_offset_ms_->getValueAtTime(time), -999, 999);
        sources.clock_adjust = b / 1000.0 - a / 1000.0;
        sources.zone_option = clock_time_zone_->getValue();
        sources.fixed_minutes = clock_utc_offset_minutes_->getValue();
    }
    return sources;
}

// Hands the frame to the processor, which draws it in bands of whole rows.
void ActivityEffect::draw_bands(const OFX::RenderArguments& args, OFX::Image& image,
                                PixelDepth depth, RenderFrame& frame) {
    GaugeBandProcessor& processor = frame.processor;
    processor.setDstImg(&image);
    processor.items = frame.gauges.items.data();
    processor.item_count = frame.gauges.count;
    processor.depth = depth;
    const OfxPointD size = getProjectSize();
    const OfxPointD offset = getProjectOffset();
    if (!project_pixel_rect(size.x, size.y, offset.x, offset.y, args.renderScale.x,
                            args.renderScale.y, image.getPixelAspectRatio(), processor.project)) {
        frame.report.send(DiagnosticError::render_project_bounds, 5);
        fail_render(kOfxStatErrUnsupported);
    }
    const OfxRectI bounds = image.getBounds();
    const OfxRectI& window = args.renderWindow;
    // A window that reaches past the host's image is a host's mistake: the image stays as the
    // host delivered it, and the render succeeds.
    if (!inside(window, bounds)) {
        return;
    }
    processor.setRenderWindow(window);
    processor.draw(layers_);
}

} // namespace vtc
