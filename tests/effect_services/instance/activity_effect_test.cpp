// What the effect core does alike for the overlay and a gauge effect, seen through the Velotrace
// bundle in the development host: a host abort leaves the host's image as it was, whether the
// frame is drawn whole or through the layers; the clock zone's custom offset is read as it stands;
// an activity offset beyond its range counts as its limit; a render window that reaches past the
// image leaves it alone; and a broken FIT after a good one shows the notice.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ofx/ofx_names.h"
#include "overlay/params/gauge_catalogue.h"
#include "tests/core/fit_activity_builder.h"
#include "tests/support/temp_dir.h"
#include "tools/dev_host.h"

namespace vtc {
namespace {

using namespace vtc::devhost;

constexpr double kTenMinutes = 600.0 * 25.0; // host frames at 25 fps
// Its text changes with every second, so that two frames always differ.
constexpr const char* kTimeEffect = "com.vantomel.Velotrace.ActivityTime";
constexpr const char* kClockEffect = "com.vantomel.Velotrace.ClockTime";

std::string sample_activity() {
    return (test::source_dir() / "tests/data/fit/run_1h.fit").string();
}

std::vector<std::uint8_t> bytes_of(const RenderedImage& image) {
    const auto* data = static_cast<const std::uint8_t*>(const_cast<RenderedImage&>(image).data());
    return std::vector<std::uint8_t>(data, data + static_cast<std::size_t>(image.row_bytes()) *
                                                      image.height());
}

// The overlay with only the catalogue's gauge of `kind` on (every gauge with kind -1), and the
// values given.
std::vector<ParamAssignment> overlay_values(std::int32_t kind, std::vector<ParamAssignment> more) {
    std::vector<ParamAssignment> values{{"data.fit_path", std::nullopt, sample_activity()},
                                        {"layout.auto_gauge_selection", std::nullopt, "false"}};
    for (const auto& row : kGaugeCatalogue) {
        values.push_back({gauge_param_name(row, "enabled"), std::nullopt,
                          kind < 0 || row.kind == kind ? "true" : "false"});
    }
    values.insert(values.end(), more.begin(), more.end());
    return values;
}

class ActivityEffectTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("APPDATA", settings_.path().c_str(), 1);
        ::unsetenv("VTC_RESOLVE_LANGUAGE");
    }

    test::TempDir settings_;
};

// One band a frame (one CPU), taller than the 256 rows between two of the renderer's abort
// queries, so that a band stopped halfway would show.
struct OneBandHost {
    OneBandHost() : host(options()), binary(host, VTC_VELOTRACE_BUNDLE) {}

    static HostOptions options() {
        HostOptions o;
        o.cpu_count = 1;
        return o;
    }

    std::unique_ptr<Instance> make(const char* identifier, std::vector<ParamAssignment> values) {
        InstanceOptions options;
        options.project_size = {640, 360};
        options.saved_values = std::move(values);
        Plugin* plugin = identifier != nullptr ? binary.find(identifier) : &binary.plugin(0);
        return plugin != nullptr ? plugin->create_instance(options) : nullptr;
    }

    Host host;
    Binary binary;
};

RenderResult render_at(Instance& instance, double time, const char* depth) {
    RenderRequest request;
    request.time = time;
    request.depth = depth;
    return instance.render(request);
}

// Renders a frame (`to`) into the image that still holds another (`from`), with the host
// answering the first `polls` abort queries "go on" and every later one "abort". Every band is all
// or nothing: the image holds either frame `from` or frame `to`, whole. Answers whether the frame
// completed.
bool stop_after(Host& host, int polls, const std::function<RenderResult()>& from,
                const std::function<RenderResult()>& to,
                const std::vector<std::uint8_t>& to_frame) {
    SCOPED_TRACE(polls);
    std::vector<std::uint8_t> from_frame;
    {
        const RenderResult r = from();
        EXPECT_EQ(r.status, kOfxStatOK);
        from_frame = bytes_of(*r.image);
    } // the image goes back to the host, holding frame `from`
    EXPECT_NE(from_frame, to_frame);
    host.script_abort_answers(std::vector<bool>(static_cast<std::size_t>(polls), false));
    host.set_abort(true);
    const RenderResult stopped = to();
    host.set_abort(false);
    host.script_abort_answers({});
    EXPECT_EQ(stopped.status, kOfxStatOK);
    const std::vector<std::uint8_t> left = bytes_of(*stopped.image);
    if (left == to_frame) {
        return true;
    }
    EXPECT_EQ(left, from_frame) << "a band was left half drawn";
    return false;
}

// Stops the frame at ever later abort queries until it completes; finds the first count of
// queries that lets it complete and stops it at each of the eight before, where the band is
// written out. Answers how many renders stopped inside the bands (after the two queries before
// and after the image fetch), leaving the image alone.
int abort_anywhere(Host& host, const std::function<RenderResult()>& from,
                   const std::function<RenderResult()>& to,
                   const std::vector<std::uint8_t>& to_frame) {
    int stopped = 0;
    int stopping = -1; // the most polls known to stop the frame
    int polls = 0;
    for (; polls < 100000 && !stop_after(host, polls, from, to, to_frame);
         polls = polls < 12 ? polls + 1 : polls * 3 / 2) {
        stopped += polls >= 2 ? 1 : 0;
        stopping = polls;
    }
    // One more "go on" never stops a frame earlier: the first count that completes is found by
    // halving.
    while (polls - stopping > 1) {
        const int middle = stopping + (polls - stopping) / 2;
        (stop_after(host, middle, from, to, to_frame) ? polls : stopping) = middle;
    }
    for (int last = std::max(2, polls - 8); last < polls; ++last) {
        EXPECT_FALSE(stop_after(host, last, from, to, to_frame)) << last;
        ++stopped;
    }
    return stopped;
}

// A frame ten seconds later, drawn whole by a new instance for every render or through the layers
// of one instance that plays on.
TEST_F(ActivityEffectTest, AHostAbortLeavesTheImageAsItWasDrawnWholeOrThroughTheLayers) {
    OneBandHost h;
    struct Case {
        const char* name;
        const char* identifier;
        std::vector<ParamAssignment> values;
    };
    const std::vector<Case> cases{
        {"overlay", nullptr, overlay_values(-1, {})},
        {"activity time", kTimeEffect, {{"data.fit_path", std::nullopt, sample_activity()}}},
    };
    constexpr double kFrom = kTenMinutes;
    constexpr double kTo = kTenMinutes + 250.0;
    for (const Case& c : cases) {
        for (const char* depth : {"OfxBitDepthByte", "OfxBitDepthFloat"}) {
            const std::vector<std::uint8_t> to_frame =
                bytes_of(*render_at(*h.make(c.identifier, c.values), kTo, depth).image);
            std::unique_ptr<Instance> playing = h.make(c.identifier, c.values);
            // The layers keep a window only once a frame asked for it before.
            for (double t : {kFrom - 50.0, kFrom - 25.0}) {
                ASSERT_EQ(render_at(*playing, t, depth).status, kOfxStatOK);
            }
            const auto from = [&] { return render_at(*playing, kFrom, depth); };
            {
                SCOPED_TRACE(std::string(c.name) + " whole " + depth);
                const auto whole = [&] {
                    return render_at(*h.make(c.identifier, c.values), kTo, depth);
                };
                EXPECT_GT(abort_anywhere(h.host, from, whole, to_frame), 0);
            }
            {
                SCOPED_TRACE(std::string(c.name) + " layered " + depth);
                const auto layered = [&] { return render_at(*playing, kTo, depth); };
                EXPECT_GT(abort_anywhere(h.host, from, layered, to_frame), 0);
            }
        }
    }
}

// The notice of an instance without an activity is all or nothing too.
TEST_F(ActivityEffectTest, AHostAbortLeavesTheImageAsItWasUnderTheNotice) {
    OneBandHost h;
    for (const char* identifier : {static_cast<const char*>(nullptr), kTimeEffect}) {
        SCOPED_TRACE(identifier == nullptr ? "overlay" : identifier);
        auto drawn = h.make(
            identifier,
            identifier == nullptr
                ? overlay_values(-1, {})
                : std::vector<ParamAssignment>{{"data.fit_path", std::nullopt, sample_activity()}});
        auto notice = h.make(identifier, {});
        const std::vector<std::uint8_t> notice_frame =
            bytes_of(*render_at(*notice, kTenMinutes, "OfxBitDepthByte").image);
        EXPECT_GT(abort_anywhere(
                      h.host, [&] { return render_at(*drawn, kTenMinutes, "OfxBitDepthByte"); },
                      [&] { return render_at(*notice, kTenMinutes, "OfxBitDepthByte"); },
                      notice_frame),
                  0);
    }
}

// The clock zone and its custom UTC offset do not animate: a frame reads the values they have,
// even from a project whose host kept keys on the offset. Here the offset's value is 0 minutes
// with a key of 600 at the rendered frame.
TEST_F(ActivityEffectTest, TheCustomUtcOffsetIsReadAsItStands) {
    Host host;
    Binary binary(host, VTC_VELOTRACE_BUNDLE);
    const auto make = [&](const char* identifier, std::vector<ParamAssignment> values) {
        InstanceOptions options;
        options.project_size = {640, 360};
        options.saved_values = std::move(values);
        Plugin* plugin = identifier != nullptr ? binary.find(identifier) : &binary.plugin(0);
        return plugin->create_instance(options);
    };
    const auto frame = [&](Instance& instance) {
        return bytes_of(*render_at(instance, kTenMinutes, "OfxBitDepthByte").image);
    };
    for (const char* identifier : {static_cast<const char*>(nullptr), kClockEffect}) {
        SCOPED_TRACE(identifier == nullptr ? "overlay" : identifier);
        const auto values = [&](std::vector<ParamAssignment> offset) {
            offset.push_back({"data.clock_time_zone", std::nullopt, "1"});
            if (identifier == nullptr) {
                return overlay_values(kGaugeClockTime, offset);
            }
            offset.push_back({"data.fit_path", std::nullopt, sample_activity()});
            return offset;
        };
        auto zero =
            make(identifier, values({{"data.clock_utc_offset_minutes", std::nullopt, "0"}}));
        auto ten_hours =
            make(identifier, values({{"data.clock_utc_offset_minutes", std::nullopt, "600"}}));
        auto keyed =
            make(identifier, values({{"data.clock_utc_offset_minutes", 0.0, "0"},
                                     {"data.clock_utc_offset_minutes", kTenMinutes, "600"}}));
        ASSERT_TRUE(zero && ten_hours && keyed);
        ASSERT_EQ(keyed->int_value("data.clock_utc_offset_minutes", kTenMinutes), 600);
        const auto shown = frame(*keyed);
        EXPECT_NE(frame(*ten_hours), frame(*zero));
        EXPECT_EQ(shown, frame(*zero));
    }
}

// The image as the host handed it to a render: every byte 0x3e.
std::vector<std::uint8_t> fill_handed_image(Instance& instance) {
    RenderRequest request;
    request.time = kTenMinutes;
    request.depth = "OfxBitDepthByte";
    const RenderResult r = instance.render(request);
    auto* data = static_cast<std::uint8_t*>(r.image->data());
    const std::size_t size = static_cast<std::size_t>(r.image->row_bytes()) * r.image->height();
    std::memset(data, 0x3e, size);
    return std::vector<std::uint8_t>(data, data + size);
}

// A render window that reaches past the image: both effects leave the image as the host
// delivered it, and the render succeeds.
TEST_F(ActivityEffectTest, AWindowPastTheImageIsLeftAsTheHostDeliveredIt) {
    OneBandHost h;
    RenderRequest past;
    past.time = kTenMinutes;
    past.depth = "OfxBitDepthByte";
    past.window = {-10, 0, 640, 360};
    RenderRequest whole = past;
    whole.window = {0, 0, 640, 360};

    auto overlay = h.make(nullptr, overlay_values(-1, {}));
    const std::vector<std::uint8_t> full = bytes_of(*overlay->render(whole).image);
    const std::vector<std::uint8_t> given = fill_handed_image(*overlay);
    ASSERT_NE(given, full);
    const RenderResult kept = overlay->render(past);
    ASSERT_EQ(kept.status, kOfxStatOK);
    EXPECT_EQ(bytes_of(*kept.image), given);

    auto gauge = h.make(kTimeEffect, {{"data.fit_path", std::nullopt, sample_activity()}});
    const std::vector<std::uint8_t> handed = fill_handed_image(*gauge);
    const RenderResult left = gauge->render(past);
    ASSERT_EQ(left.status, kOfxStatOK);
    EXPECT_EQ(bytes_of(*left.image), handed);
}

bool any_drawn(const std::vector<std::uint8_t>& bytes) {
    return std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; });
}

// The values of an instance of the overlay (with only its activity time gauge on) or of a gauge
// effect that shows the activity in `fit`.
std::vector<ParamAssignment> activity_values(const char* identifier, const std::string& fit,
                                             std::vector<ParamAssignment> more = {}) {
    std::vector<ParamAssignment> values = identifier == nullptr
                                              ? overlay_values(kGaugeActivityTime, {})
                                              : std::vector<ParamAssignment>{};
    std::erase_if(values, [](const ParamAssignment& v) { return v.name == "data.fit_path"; });
    values.push_back({"data.fit_path", std::nullopt, fit});
    values.insert(values.end(), more.begin(), more.end());
    return values;
}

// A minute of records at 1 Hz: the activity's wall time runs from 0 to 60 s.
std::string minute_activity(const std::filesystem::path& folder) {
    test::ActivityPlan plan;
    plan.manufacturer = 1;
    for (std::uint32_t s = 0; s <= 60; ++s) {
        test::RecordPlan record;
        record.time = 1084944600 + s;
        record.distance = 3.0 * s;
        record.speed = 3.0;
        record.heart_rate = 120 + s;
        plan.records.push_back(record);
    }
    const std::filesystem::path path = folder / "minute.fit";
    const std::vector<std::uint8_t> bytes = plan.bytes();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

// The activity offset counts from -999 to 999 ms; beyond, its limit. The development host holds
// values to the declared range, as editing hosts do; here it is widened so that the value reaches
// the effect as a host that plays back what a project stored may hand it. The frames lie at the
// activity's ends, where the limit still draws and the offset as given would not: 59 s + 0.999 s
// is inside the minute, 59 s + 1.5 s past it; 1.2 s - 0.999 s is inside, 1.2 s - 1.5 s before it.
TEST_F(ActivityEffectTest, AnActivityOffsetBeyondItsRangeCountsAsItsLimit) {
    OneBandHost h;
    const std::string minute = minute_activity(settings_.path());
    struct Case {
        const char* start_seconds;
        double frame; // at 25 fps
        int beyond;
        int limit;
    };
    const Case cases[] = {{"59", 0.0, 1500, 999}, {"0", 30.0, -1500, -999}};
    constexpr const char* kOffset = "data.activity_offset_milliseconds";
    for (const char* identifier : {static_cast<const char*>(nullptr), kTimeEffect}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(identifier == nullptr ? "overlay" : identifier) + " " +
                         std::to_string(c.beyond));
            const auto frame = [&](int offset) {
                auto instance =
                    h.make(identifier, activity_values(identifier, minute,
                                                       {{"data.activity_start.seconds",
                                                         std::nullopt, c.start_seconds}}));
                PropertyStore& range = instance->param_properties(kOffset);
                range.set_int(kOfxParamPropMin, -2000);
                range.set_int(kOfxParamPropMax, 2000);
                EXPECT_EQ(instance->set_value(kOffset, offset), kOfxStatOK);
                EXPECT_EQ(instance->int_value(kOffset), offset);
                return bytes_of(*render_at(*instance, c.frame, "OfxBitDepthByte").image);
            };
            const std::vector<std::uint8_t> at_limit = frame(c.limit);
            ASSERT_TRUE(any_drawn(at_limit));
            EXPECT_EQ(frame(c.beyond), at_limit);
        }
    }
}

// Past any edge of the image, right and top as well as left and bottom, the window leaves the
// image as the host delivered it, and the render succeeds.
TEST_F(ActivityEffectTest, AWindowPastAnyEdgeOfTheImageLeavesItAsDelivered) {
    OneBandHost h;
    const OfxRectI windows[] = {{0, 0, 641, 360},
                                {0, 0, 640, 361},
                                {0, -1, 640, 360},
                                {-1, 0, 640, 360},
                                {600, 300, 700, 400}};
    for (const char* identifier : {static_cast<const char*>(nullptr), kTimeEffect}) {
        auto instance = h.make(identifier, activity_values(identifier, sample_activity()));
        for (const OfxRectI& window : windows) {
            SCOPED_TRACE(std::string(identifier == nullptr ? "overlay" : identifier) + " " +
                         std::to_string(window.x1) + "," + std::to_string(window.y1) + " - " +
                         std::to_string(window.x2) + "," + std::to_string(window.y2));
            const std::vector<std::uint8_t> handed = fill_handed_image(*instance);
            RenderRequest past;
            past.time = kTenMinutes;
            past.depth = "OfxBitDepthByte";
            past.window = window;
            const RenderResult kept = instance->render(past);
            ASSERT_EQ(kept.status, kOfxStatOK);
            EXPECT_EQ(bytes_of(*kept.image), handed);
        }
    }
}

// A broken FIT chosen after a good one: the next frame shows the notice of an unusable activity,
// the frame of an instance that never had one, and none of the former activity's gauges.
TEST_F(ActivityEffectTest, ABrokenFitAfterAGoodOneShowsTheNoticeNotTheOldGauges) {
    OneBandHost h;
    const std::string broken = (settings_.path() / "broken.fit").string();
    std::ofstream(broken, std::ios::binary) << "this is no FIT file";
    for (const char* identifier : {static_cast<const char*>(nullptr), kTimeEffect}) {
        SCOPED_TRACE(identifier == nullptr ? "overlay" : identifier);
        const std::vector<std::uint8_t> notice =
            bytes_of(*render_at(*h.make(identifier, activity_values(identifier, broken)),
                                kTenMinutes, "OfxBitDepthByte")
                          .image);
        auto instance = h.make(identifier, activity_values(identifier, sample_activity()));
        const std::vector<std::uint8_t> gauges =
            bytes_of(*render_at(*instance, kTenMinutes, "OfxBitDepthByte").image);
        ASSERT_NE(gauges, notice);

        ASSERT_EQ(instance->set_value("data.fit_path", broken), kOfxStatOK);
        EXPECT_EQ(instance->string_value("data.status").rfind("Error: ", 0), 0u);
        EXPECT_EQ(bytes_of(*render_at(*instance, kTenMinutes, "OfxBitDepthByte").image), notice);
    }
}

} // namespace
} // namespace vtc
