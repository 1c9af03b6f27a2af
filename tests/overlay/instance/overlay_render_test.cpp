// The overlay's render action as a host sees it: each way a frame can fail, with the OpenFX
// status the host gets and the diagnostics report the effect files.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/overlay/overlay_seams_fixture.h"

namespace vtc {
namespace {

using namespace vtc::devhost;

struct Expected {
    DiagnosticError error;
    std::int32_t core_code;
};

struct Case {
    const char* name;
    std::string fit_path;   // empty: no activity
    double frame_rate = 25; // the effect's and the output clip's
    double pixel_aspect_ratio = 1;
    RenderRequest request;
    std::vector<bool> abort_answers; // the host's answers to the effect's abort queries
    OfxStatus status;
    std::optional<Expected> report;
    bool cleared = false; // a successful frame with nothing drawn
};

RenderRequest request(const std::string& depth = "OfxBitDepthFloat", bool interactive = false,
                      bool image = true) {
    RenderRequest r;
    r.time = 250; // 10 s into the activity at 25 fps
    r.depth = depth;
    r.interactive = interactive;
    r.provide_image = image;
    return r;
}

int drawn_pixels(const RenderedImage& image) {
    int n = 0;
    for (int y = image.bounds().y1; y < image.bounds().y2; ++y) {
        for (int x = image.bounds().x1; x < image.bounds().x2; ++x) {
            n += image.pixel(x, y)[3] > 0.0f ? 1 : 0;
        }
    }
    return n;
}

class OverlayRender : public test::OverlaySeamsTest {};

TEST_F(OverlayRender, FailureTable) {
    const std::string fit = sample_activity();
    // A 64 x 64 frame is drawn in one band on one thread, so the abort queries come in a fixed
    // order: before the image fetch, after it, then the renderer's first poll.
    const std::vector<bool> renderer_stops{false, false, true};
    const Case cases[] = {
        {"no output image",
         "",
         25,
         1,
         request("OfxBitDepthFloat", false, false),
         {},
         kOfxStatFailed,
         Expected{DiagnosticError::render_output_unavailable, 1}},
        {"16-bit output",
         "",
         25,
         1,
         request("OfxBitDepthShort"),
         {},
         kOfxStatErrUnsupported,
         Expected{DiagnosticError::render_image_depth, 5}},
        {"frame rate 0, delivery",
         fit,
         0,
         1,
         request(),
         {},
         kOfxStatFailed,
         Expected{DiagnosticError::render_frame_rate, 1}},
        {"frame rate 0, interactive",
         fit,
         0,
         1,
         request("OfxBitDepthFloat", true),
         {},
         kOfxStatOK,
         std::nullopt,
         true},
        {"pixel aspect ratio 0",
         fit,
         25,
         0,
         request(),
         {},
         kOfxStatErrUnsupported,
         Expected{DiagnosticError::render_project_bounds, 5}},
        {"renderer stopped, host did not abort, delivery", fit, 25, 1, request(), renderer_stops,
         kOfxStatFailed, Expected{DiagnosticError::render_renderer, 1}},
        {"renderer stopped, host did not abort, interactive", fit, 25, 1,
         request("OfxBitDepthFloat", true), renderer_stops, kOfxStatOK, std::nullopt},
        {"host aborts after the image fetch",
         fit,
         25,
         1,
         request(),
         {false, true},
         kOfxStatOK,
         std::nullopt,
         true},
        {"activity file gone",
         "/nonexistent/activity.fit",
         25,
         1,
         request(),
         {},
         kOfxStatOK,
         Expected{DiagnosticError::render_missing_session, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstanceOptions options;
        options.project_size = {64, 64};
        options.frame_rate = options.output_frame_rate = c.frame_rate;
        options.pixel_aspect_ratio = c.pixel_aspect_ratio;
        std::vector<ParamAssignment> values;
        if (!c.fit_path.empty()) {
            values.push_back({"data.fit_path", std::nullopt, c.fit_path});
        }
        auto instance = make_with(options, values);
        ASSERT_TRUE(instance);
        reports();
        host_->script_abort_answers(c.abort_answers);
        const RenderResult result = instance->render(c.request);
        host_->script_abort_answers({});
        EXPECT_EQ(result.status, c.status);
        const std::vector<DiagnosticReport> filed = reports();
        if (c.report) {
            ASSERT_EQ(filed.size(), 1u);
            EXPECT_EQ(filed[0].operation, DiagnosticOperation::render);
            EXPECT_EQ(filed[0].error, c.report->error);
            EXPECT_EQ(filed[0].core_code, c.report->core_code);
        } else {
            EXPECT_TRUE(filed.empty());
        }
        if (c.cleared) {
            ASSERT_TRUE(result.image);
            EXPECT_EQ(drawn_pixels(*result.image), 0);
        }
    }
}

TEST_F(OverlayRender, ReportsSayWhatTheOutputImageWas) {
    InstanceOptions options;
    options.project_size = {64, 64};
    auto instance = make_with(options);
    RenderRequest shorts = request("OfxBitDepthShort");
    shorts.window = {0, 0, 40, 30};
    EXPECT_EQ(instance->render(shorts).status, kOfxStatErrUnsupported);
    const auto filed = reports();
    ASSERT_EQ(filed.size(), 1u);
    EXPECT_EQ(filed[0].output_components, 4);
    EXPECT_EQ(filed[0].output_depth, 16);
    EXPECT_EQ(filed[0].render_width, 40);
    EXPECT_EQ(filed[0].render_height, 30);
    EXPECT_EQ(filed[0].gauge_kind, -1);
}

// Hosts of its own, one after the other: what a host allows is read when the plug-in loads.
TEST(OverlayClipPreferences, DepthIsChosenOnlyWhereTheHostAllowsIt) {
    test::TempDir settings;
    ::setenv("APPDATA", settings.path().c_str(), 1);
    for (const bool choosing : {false, true}) {
        HostOptions host_options;
        host_options.multiple_clip_depths = choosing;
        Host host(host_options);
        Binary binary(host, VTC_SEAMS_BUNDLE);
        InstanceOptions bytes;
        bytes.output_depth = "OfxBitDepthByte";
        auto instance = binary.plugin(0).create_instance(bytes);
        ASSERT_TRUE(instance);
        // A host that keeps one depth for all clips goes on giving 8-bit frames.
        EXPECT_EQ(instance->clip_preferences().depth,
                  choosing ? "OfxBitDepthFloat" : "OfxBitDepthByte");
    }
}

} // namespace
} // namespace vtc
