#pragma once

// The render road both effects share once a frame is worked out: the checks of the host's
// output image with their failure reports, and the image processor that draws the frame's
// gauges, the missing-telemetry notice or nothing into bands of whole rows on the host's threads.

#include <cstddef>
#include <cstdint>

#include "diagnostics/diagnostics.h"
#include "ofx/support.h"
#include "render/gauge_records.h"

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

// Draws into the destination image over the render window: the items over the layout rectangle
// (the project frame, or the image's bounds without one), the notice when there is no session,
// or a cleared band when there is nothing to draw. A renderer failure is reported and ends the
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

    void multiThreadProcessImages(OfxRectI band) override;

private:
    PlaceholderText placeholder_lines() const;

    OFX::ImageEffect* effect_;
};

} // namespace vtc
