#pragma once

// The render road both effects share once a frame is worked out: the checks of the host's
// output image with their failure reports, and the image processor that lays the frame's gauges
// out once and draws them, the missing-telemetry notice or nothing into bands of whole rows on
// the host's threads.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "diagnostics/diagnostics.h"
#include "effect_services/render_road/render_road.h"
#include "ofx/support.h"
#include "render/frame/gauge_frame.h"
#include "render/records/gauge_records.h"
#include "session/session_data.h"

namespace vtc {

// Ends a render with an OpenFX status.
[[noreturn]] void fail_render(OfxStatus status);

// The host's abort flag for an OFX::ImageEffect; false when the host cannot answer.
bool host_aborted(void* effect);

// What a render failure report tells about the frame; filled as the render learns it.
struct RenderReport {
    OfxRectI window{0, 0, 0, 0};
    bool interactive = false;
    std::int32_t gauge_kind = -1;
    double frame_rate = 0.0;
    std::uint32_t point_count = 0;
    std::uint64_t field_mask = 0;
    std::int32_t components = -1;
    std::int32_t depth = -1;

    // Queues one "render" report, without the call stack; never throws.
    void send(DiagnosticError error, std::int32_t core_code) const noexcept;
};

// The output image's pixel depth. Reports and fails the render when the host handed no image
// (kOfxStatFailed), one that is not RGBA or not 8-bit or float (kOfxStatErrUnsupported).
PixelDepth checked_output_depth(const OFX::Image* image, RenderReport& report);

// Draws into the destination image over the render window: the items laid out once over the
// layout rectangle (the project frame, or the image's bounds without one) through the owner's
// layers, the notice when there is no session, or cleared bands when there is nothing to draw.
// Every band is written whole or not at all: a band that stops (the host aborted, a drawing step
// failed) leaves the host's pixels as they were. A renderer failure is reported and ends the
// render: 2 and 3 with kOfxStatErrUnsupported, 4 with kOfxStatFailed, 5 as out of memory; a band
// that stopped early fails a delivery render unless the host aborted it.
class GaugeBandProcessor : public OFX::ImageProcessor {
public:
    explicit GaugeBandProcessor(OFX::ImageEffect& effect);

    GaugeSample sample;
    const GaugeRenderItem* items = nullptr; // borrowed for the render
    std::size_t item_count = 0;
    PixelDepth depth = kPixelDepth8;
    RenderRect project{};
    bool no_session = false;
    bool fit_path_set = false;
    bool draw_gauges = false;
    bool interactive = false;

    // Lays the frame out once for the render window, draws its bands on the host's threads and
    // ends the frame (a layer keeps it only when every band was drawn).
    void draw(GaugeLayerCache& layers);

    void multiThreadProcessImages(OfxRectI band) override;

private:
    RenderRect layout() const;
    // The destination seen with y growing downwards over `window`; fails the render when the
    // image cannot be seen so.
    ImageView view_of(const OfxRectI& window) const;
    PlaceholderText placeholder_lines() const;

    OFX::ImageEffect* effect_;
    GaugeFrame frame_;
};

// What both render actions work out before the bands are drawn; each effect's frame adds its
// own to it.
struct RenderFrameBase {
    explicit RenderFrameBase(OFX::ImageEffect& effect) : processor(effect) {}

    RenderReport report;
    GaugeBandProcessor processor;
    std::shared_ptr<const SessionData> session;

    // The start of a render: the report's window and mode, the output image and its checked
    // depth, the session from `slot` (an atomic load: the UI thread replaces it) with its
    // figures in the report, and the processor's mode. Null when the host aborted before or
    // after handing the image; a missing or unusable image fails the render.
    std::unique_ptr<OFX::Image> start(OFX::ImageEffect& effect, OFX::Clip& output,
                                      const OFX::RenderArguments& args,
                                      const std::shared_ptr<const SessionData>& slot,
                                      PixelDepth& depth);
    // A frame without a loaded activity draws the notice; a set FIT path is reported.
    void mark_no_session(bool fit_path_set);
    // The frame rate to place the frame by: the effect's, else the output clip's, kept in the
    // report. Zero when neither is usable; a delivery render is then reported and fails.
    double usable_frame_rate(const OFX::ImageEffect& effect, OFX::Clip& output,
                             const OFX::RenderArguments& args);
};

// Both effects' region of definition: the project's rectangle in canonical coordinates. False
// when the host's project size or offset is unusable (not finite, or an empty size).
bool project_region_of_definition(const OFX::ImageEffect& effect, OfxRectD& rod);

} // namespace vtc
