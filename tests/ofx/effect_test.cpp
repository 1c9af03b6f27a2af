// The OpenFX layer seen from a host: the development host drives the test effect bundle.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "ofx/ofx_names.h"
#include "tools/dev_host.h"

namespace {

using namespace vtc::devhost;

// Tests drive the test effect bundle through the development host, one OpenFX area at a time. The
// areas are plug-in listing, bundle path resolution, describe actions, parameter declarations and
// values, keyframes, saved values, run-time parameter changes, messages, exception-to-status
// mapping, rendering and the effect's responses to missing host suites. Most tests build a Loaded,
// which creates the host, opens the bundle and finds the main plug-in. They then create an
// instance and check values, properties or rendered pixels. Several tests end by requiring that
// the host holds no outstanding images.
constexpr const char* kEverything = "org.velotrace.test.Everything";
constexpr const char* kGenerator = kOfxImageEffectContextGenerator;

// The members are built in declaration order, host then binary then plugin. That order lets the
// binary use the host and the plugin reference point into the binary. plugin stays valid only
// while binary lives.
struct Loaded {
    explicit Loaded(HostOptions options = {})
        : host(std::move(options)), binary(host, VTC_TEST_BUNDLE),
          plugin(*binary.find(kEverything)) {}

    // status starts as failed, so a create_instance call that never writes it still fails the
    // expectation. The returned pointer can be null, which is why callers that need it use
    // ASSERT_TRUE.
    std::unique_ptr<Instance> instance(InstanceOptions options = {}) {
        OfxStatus status = kOfxStatFailed;
        auto i = plugin.create_instance(options, &status);
        EXPECT_EQ(status, kOfxStatOK);
        return i;
    }

    Host host;
    Binary binary;
    Plugin& plugin;
};

// Plug-ins appear in the order getPluginIDs pushes their factories, with the versions given to
// each factory, 1.2 and 2.0.
TEST(OfxEffect, ListsItsPluginsInOrderWithTheImageEffectApi) {
    Host host;
    Binary binary(host, std::string(VTC_TEST_BUNDLE));
    ASSERT_EQ(binary.plugin_count(), 2);
    EXPECT_EQ(binary.plugin(0).identifier(), kEverything);
    EXPECT_EQ(binary.plugin(0).version_major(), 1u);
    EXPECT_EQ(binary.plugin(0).version_minor(), 2u);
    EXPECT_EQ(binary.plugin(1).identifier(), "org.velotrace.test.Second");
    EXPECT_EQ(binary.plugin(1).version_major(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(binary.plugin(i).api(), kOfxImageEffectPluginApi);
        EXPECT_EQ(binary.plugin(i).api_version(), 1);
    }
}

// A bundle folder, with or without a trailing slash, maps to Contents/Linux-x86-64 and a binary
// named after the bundle without ".bundle". A path that is already a binary is returned unchanged.
TEST(OfxEffect, BundleFolderPathResolvesToItsBinary) {
    EXPECT_EQ(Binary::binary_path("/x/Velotrace.ofx.bundle"),
              "/x/Velotrace.ofx.bundle/Contents/Linux-x86-64/Velotrace.ofx");
    EXPECT_EQ(Binary::binary_path("/x/Velotrace.ofx.bundle/"),
              "/x/Velotrace.ofx.bundle/Contents/Linux-x86-64/Velotrace.ofx");
    EXPECT_EQ(Binary::binary_path("/x/y.ofx"), "/x/y.ofx");
    Host host;
    // A bundle that does not exist makes the Binary constructor throw instead of giving an empty
    // binary.
    EXPECT_THROW(Binary(host, "/nonexistent/Nothing.ofx.bundle"), std::runtime_error);
}

// The second plug-in's factory describes itself independently, with its own label and its single
// "only" parameter.
TEST(OfxEffect, EachFactoryAnswersThroughItsOwnMainEntry) {
    Host host;
    Binary binary(host, VTC_TEST_BUNDLE);
    Plugin& second = binary.plugin(1);
    ASSERT_EQ(second.load(), kOfxStatOK);
    ASSERT_EQ(second.describe(), kOfxStatOK);
    EXPECT_EQ(second.descriptor_properties()->get_string(kOfxPropLabel), "Second");
    ASSERT_EQ(second.describe_in_context(kGenerator), kOfxStatOK);
    const auto params = second.parameters(kGenerator);
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0].name, "only");
}

// HalfBuiltEffect fetches an undeclared parameter in its constructor. That exception becomes
// kOfxStatErrUnknown, and no instance is returned.
TEST(OfxEffect, FailedConstructionLeavesNoInstance) {
    Host host;
    Binary binary(host, VTC_TEST_BUNDLE);
    OfxStatus status = kOfxStatOK;
    EXPECT_FALSE(binary.plugin(1).create_instance({}, &status));
    EXPECT_EQ(status, kOfxStatErrUnknown);
}

TEST(OfxEffect, DescribeSetsTheEffectProperties) {
    Loaded l;
    ASSERT_EQ(l.plugin.load(), kOfxStatOK);
    ASSERT_EQ(l.plugin.describe(), kOfxStatOK);
    const PropertyStore& d = *l.plugin.descriptor_properties();
    EXPECT_EQ(d.get_string(kOfxPropLabel), "Everything");
    EXPECT_EQ(d.get_string(kOfxPropShortLabel), "Everything");
    EXPECT_EQ(d.get_string(kOfxImageEffectPluginPropGrouping), "Tests");
    // The description is built by the factory's describe from the host's name and three-part
    // version.
    EXPECT_EQ(d.get_string(kOfxPropPluginDescription), "host com.vantomel.VelotraceDevHost 1.0.0");
    EXPECT_EQ(d.get_strings(kOfxImageEffectPropSupportedContexts),
              std::vector<std::string>{kGenerator});
    EXPECT_EQ(d.get_strings(kOfxImageEffectPropSupportedPixelDepths),
              (std::vector<std::string>{kOfxBitDepthByte, kOfxBitDepthFloat}));
    EXPECT_EQ(d.get_string(kOfxImageEffectPluginRenderThreadSafety),
              kOfxImageEffectRenderFullySafe);
    // setHostFrameThreading(false) is read back as 0, and each true setting as 1.
    EXPECT_EQ(d.get_int(kOfxImageEffectPluginPropHostFrameThreading), 0);
    EXPECT_EQ(d.get_int(kOfxImageEffectPropSupportsMultiResolution), 1);
    EXPECT_EQ(d.get_int(kOfxImageEffectPropSupportsTiles), 1);
    EXPECT_EQ(d.get_int(kOfxImageEffectPluginPropFieldRenderTwiceAlways), 0);
    EXPECT_EQ(d.get_int(kOfxImageEffectPluginPropSingleInstance), 0);
}

// With no host description, getImageEffectHostDescription returns null and the factory falls back
// to "host none".
TEST(OfxEffect, HostWithoutDescriptionStillLoads) {
    HostOptions options;
    options.describe_host = false;
    Loaded l(options);
    ASSERT_EQ(l.plugin.load(), kOfxStatOK);
    ASSERT_EQ(l.plugin.describe(), kOfxStatOK);
    EXPECT_EQ(l.plugin.descriptor_properties()->get_string(kOfxPropPluginDescription), "host none");
}

// Each declared kind is checked for its type and default. Kinds that carry no value, such as page,
// group and push button, have monostate defaults.
TEST(OfxEffect, DescribeInContextDeclaresEveryParameterKind) {
    Loaded l;
    ASSERT_EQ(l.plugin.load(), kOfxStatOK);
    ASSERT_EQ(l.plugin.describe(), kOfxStatOK);
    ASSERT_EQ(l.plugin.describe_in_context(kGenerator), kOfxStatOK);
    EXPECT_EQ(l.plugin.clips(kGenerator), std::vector<std::string>{"Output"});

    std::map<std::string, ParamInfo> params;
    for (auto& p : l.plugin.parameters(kGenerator))
        params[p.name] = p;
    struct Case {
        const char* name;
        const char* type;
        ParamValue default_value;
    };
    const Case cases[] = {
        {"Controls", kOfxParamTypePage, std::monostate{}},
        {"group", kOfxParamTypeGroup, std::monostate{}},
        {"text", kOfxParamTypeString, std::string("hello")},
        {"toggle", kOfxParamTypeBoolean, 0},
        {"count", kOfxParamTypeInteger, 3},
        {"blue", kOfxParamTypeDouble, 0.25},
        {"position", kOfxParamTypeDouble2D, std::array<double, 2>{0.5, 0.5}},
        {"mode", kOfxParamTypeChoice, 0},
        {"colour", kOfxParamTypeRGBA, std::array<double, 4>{0.1, 0.2, 0.3, 1.0}},
        {"message", kOfxParamTypePushButton, std::monostate{}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(params.count(c.name), 1u) << c.name;
        EXPECT_EQ(params[c.name].type, c.type) << c.name;
        EXPECT_EQ(params[c.name].default_value, c.default_value) << c.name;
    }
    EXPECT_EQ(params["text"].parent, "group");
    // hidden_int is declared secret. It is checked here and again below to show it is pruned from
    // the page.
    EXPECT_TRUE(params["hidden_int"].secret);
    // mode has the five options from kModes.
    EXPECT_EQ(params["mode"].options.size(), 5u);

    auto& count = *l.plugin.parameter_properties(kGenerator, "count");
    EXPECT_EQ(count.get_int(kOfxParamPropMin), 0);
    EXPECT_EQ(count.get_int(kOfxParamPropMax), 10);
    EXPECT_EQ(count.get_int(kOfxParamPropDisplayMax), 5);
    EXPECT_EQ(count.get_string(kOfxPropLabel), "Count");
    auto& position = *l.plugin.parameter_properties(kGenerator, "position");
    // Index 1 reads the second component of the 2D maximum, set by setRange(0, 0, 1, 1).
    EXPECT_EQ(position.get_double(kOfxParamPropMax, 1), 1.0);
    // Option labels become hint lines.
    EXPECT_EQ(l.plugin.parameter_properties(kGenerator, "mode")->get_string(kOfxParamPropHint),
              "suite_status: fail with suite_status\nbad_alloc: fail with bad_alloc\n"
              "runtime_error: fail with runtime_error\nworker_throw: fail with worker_throw");
    // "status" turns off animation, undo and persistence, so it never appears in saved values.
    auto& status = *l.plugin.parameter_properties(kGenerator, "status");
    EXPECT_EQ(status.get_int(kOfxParamPropAnimates), 0);
    EXPECT_EQ(status.get_int(kOfxParamPropCanUndo), 0);
    EXPECT_EQ(status.get_int(kOfxParamPropPersistant), 0);
    auto& path = *l.plugin.parameter_properties(kGenerator, "path");
    EXPECT_EQ(path.get_string(kOfxParamPropStringMode), kOfxParamStringIsFilePath);
    EXPECT_EQ(l.plugin.parameter_properties(kGenerator, "group")->get_int(kOfxParamPropGroupOpen),
              0);
    EXPECT_EQ(l.plugin.parameter_properties(kGenerator, "disabled_double")
                  ->get_string(kOfxParamPropCacheInvalidation),
              kOfxParamInvalidateAll);
    const auto children =
        l.plugin.parameter_properties(kGenerator, "Controls")->get_strings(kOfxParamPropPageChild);
    // Eleven names are added to the page, and pruning the secret hidden_int leaves ten.
    EXPECT_EQ(children.size(), 10u);
    EXPECT_EQ(std::count(children.begin(), children.end(), "hidden_int"), 0);
}

// The constructor raises the needs-syncing flag through the raw suites. Each sync adds one to
// "syncs" from its default of 0, and the host clears the flag after syncing.
TEST(OfxEffect, InstanceStartsWithDefaultsAndAsksForSync) {
    Loaded l;
    auto i = l.instance();
    ASSERT_TRUE(i);
    EXPECT_EQ(i->string_value("text"), "hello");
    EXPECT_EQ(i->int_value("count"), 3);
    EXPECT_TRUE(i->needs_syncing());
    EXPECT_EQ(i->sync_private_data(), kOfxStatOK);
    EXPECT_EQ(i->sync_private_data(), kOfxStatOK);
    EXPECT_EQ(i->int_value("syncs"), 2);
    EXPECT_FALSE(i->needs_syncing());
}

// Each case sets a parameter from text and reads the parsed value back.
TEST(OfxEffect, ParametersOfEveryKindSetAndReadBack) {
    Loaded l;
    auto i = l.instance();
    struct Case {
        const char* name;
        const char* text;
        ParamValue expected;
    };
    const Case cases[] = {
        {"text", "a % b", std::string("a % b")},
        {"toggle", "true", 1},
        {"count", "7", 7},
        {"count", "99", 10}, // clamped into the range
        {"blue", "0.75", 0.75},
        {"position", "0.25,0.125", std::array<double, 2>{0.25, 0.125}},
        {"mode", "bad_alloc", 2},
        {"mode", "0", 0},
        {"colour", "1,0.5,0,0.25", std::array<double, 4>{1, 0.5, 0, 0.25}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(i->set_value_text(c.name, c.text), kOfxStatOK) << c.name;
        EXPECT_EQ(i->value(c.name), c.expected) << c.name << " " << c.text;
    }
    // The following texts are rejected. Option 7 does not exist among five, "seven" is not an
    // integer, and a 2D value needs two components.
    EXPECT_EQ(i->set_value_text("mode", "7"), kOfxStatErrValue);
    EXPECT_EQ(i->set_value_text("count", "seven"), kOfxStatErrValue);
    EXPECT_EQ(i->set_value_text("position", "1"), kOfxStatErrValue);
}

// Keys are placed at times 0 and 10 on a double and an integer parameter.
TEST(OfxEffect, ValuesAtATimeFollowKeys) {
    Loaded l;
    auto i = l.instance();
    ASSERT_EQ(i->set_value("blue", 0.0, 0.0), kOfxStatOK);
    ASSERT_EQ(i->set_value("blue", 1.0, 10.0), kOfxStatOK);
    ASSERT_EQ(i->set_value("count", 2, 0.0), kOfxStatOK);
    ASSERT_EQ(i->set_value("count", 8, 10.0), kOfxStatOK);
    EXPECT_EQ(i->key_count("blue"), 2u);
    ASSERT_EQ(i->press("key_count"), kOfxStatOK);
    EXPECT_EQ(i->string_value("status"), "keys 2");
    // The double interpolates halfway, from 0 to 1 over 0 to 10, to give 0.5 at time 5. Outside
    // the keys it holds the nearest end value.
    EXPECT_DOUBLE_EQ(i->double_value("blue", 5), 0.5);
    EXPECT_DOUBLE_EQ(i->double_value("blue", -5), 0.0);
    EXPECT_DOUBLE_EQ(i->double_value("blue", 50), 1.0);
    // The integer does not interpolate: at time 5 it still holds the key 2 and only reaches 8 at
    // time 10.
    EXPECT_EQ(i->int_value("count", 5), 2);
    EXPECT_EQ(i->int_value("count", 10), 8);

    // The effect reads the animated value at the render time.
    RenderRequest r;
    r.time = 5;
    r.depth = kOfxBitDepthFloat;
    auto result = i->render(r);
    ASSERT_EQ(result.status, kOfxStatOK);
    // Pixel channel 2 is blue, which the effect reads at the render time, so it shows the 0.5
    // interpolated at time 5.
    EXPECT_FLOAT_EQ(result.image->pixel(3, 4)[2], 0.5f);
}

// Values saved from one instance are fed into a second one at creation.
TEST(OfxEffect, SavedProjectValuesRestoreBeforeCreation) {
    Loaded l;
    auto first = l.instance();
    ASSERT_EQ(first->set_value_text("text", "saved, with = signs"), kOfxStatOK);
    ASSERT_EQ(first->set_value_text("count", "4"), kOfxStatOK);
    // The user edit of "count" sets "echo" as a plug-in edit, and that second change writes
    // "status".
    ASSERT_EQ(first->string_value("status"), "echo seen as plug-in edit");
    ASSERT_EQ(first->set_value_text("colour", "0.1,0.7,0.3,0.9"), kOfxStatOK);
    ASSERT_EQ(first->set_value("blue", 0.125, 2.0), kOfxStatOK);
    ASSERT_EQ(first->set_value("blue", 1.0 / 3.0, 4.0), kOfxStatOK);
    InstanceOptions reopened;
    reopened.saved_values = first->saved_values();
    for (const auto& v : reopened.saved_values)
        EXPECT_NE(v.name, "status"); // not persistent
    // A saved value naming no declared parameter is tolerated, and creation still succeeds.
    reopened.saved_values.push_back({"from_an_older_version", std::nullopt, "1"});
    auto second = l.instance(reopened);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->string_value("text"), "saved, with = signs");
    EXPECT_EQ(second->rgba_value("colour"), (std::array<double, 4>{0.1, 0.7, 0.3, 0.9}));
    // Keyframes survive the round trip with their exact values: 1/3 comes back bit for bit.
    EXPECT_EQ(second->key_count("blue"), 2u);
    EXPECT_EQ(second->double_value("blue", 4), 1.0 / 3.0);
    EXPECT_EQ(second->int_value("count"), 4);
    // "echo" is restored from its saved value, not recomputed, because no change action runs.
    EXPECT_EQ(second->string_value("echo"), "count=4");
    // Restored values are not edits: the effect saw no instance-changed action.
    EXPECT_EQ(second->string_value("status"), "");

    InstanceOptions broken;
    // A saved value that cannot be parsed makes creation fail with kOfxStatErrValue and returns no
    // instance.
    broken.saved_values = {{"count", std::nullopt, "many"}};
    OfxStatus status = kOfxStatOK;
    EXPECT_FALSE(l.plugin.create_instance(broken, &status));
    EXPECT_EQ(status, kOfxStatErrValue);
}

// The effect's changedParam for "toggle" flips hidden_int's secret flag, disables disabled_double
// and relabels "count". Turning the toggle off restores the secret flag and the enabled state.
TEST(OfxEffect, SecretEnabledAndLabelChangeAtRunTime) {
    Loaded l;
    auto i = l.instance();
    EXPECT_EQ(i->param_properties("hidden_int").get_int(kOfxParamPropSecret), 1);
    ASSERT_EQ(i->set_value_text("toggle", "on"), kOfxStatOK);
    EXPECT_EQ(i->param_properties("hidden_int").get_int(kOfxParamPropSecret), 0);
    EXPECT_EQ(i->param_properties("disabled_double").get_int(kOfxParamPropEnabled), 0);
    EXPECT_EQ(i->param_properties("count").get_string(kOfxPropLabel), "Count (toggled)");
    ASSERT_EQ(i->set_value_text("toggle", "off"), kOfxStatOK);
    EXPECT_EQ(i->param_properties("hidden_int").get_int(kOfxParamPropSecret), 1);
    EXPECT_EQ(i->param_properties("disabled_double").get_int(kOfxParamPropEnabled), 1);
}

// "edit_block" sets "text" between begin and end edit block calls, and the value is still applied.
TEST(OfxEffect, PluginEditsComeBackAsPluginEditedChanges) {
    Loaded l;
    auto i = l.instance();
    ASSERT_EQ(i->set_value_text("count", "4"), kOfxStatOK);
    EXPECT_EQ(i->string_value("echo"), "count=4");
    EXPECT_EQ(i->string_value("status"), "echo seen as plug-in edit");
    EXPECT_EQ(i->press("edit_block"), kOfxStatOK);
    EXPECT_EQ(i->string_value("text"), "edited");
}

// The text contains format directives. The effect passes it as an argument, not as a format, so it
// arrives unchanged after the "100% " prefix.
TEST(OfxEffect, MessagesPassTextThroughAFormat) {
    Loaded l;
    auto i = l.instance();
    ASSERT_EQ(i->set_value_text("text", "%s %n %d"), kOfxStatOK);
    ASSERT_EQ(i->press("message"), kOfxStatOK);
    const auto messages = l.host.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, kOfxMessageError);
    EXPECT_EQ(messages[0].id, "test.message");
    EXPECT_EQ(messages[0].text, "100% %s %n %d");

    ASSERT_EQ(i->press("persistent_message"), kOfxStatOK);
    EXPECT_EQ(i->string_value("status"), "persistent set");
    // Persistent messages are kept per instance handle until cleared.
    ASSERT_TRUE(l.host.persistent_message(i->handle()));
    EXPECT_EQ(l.host.persistent_message(i->handle())->text, "%s %n %d");
    ASSERT_EQ(i->press("clear_persistent"), kOfxStatOK);
    EXPECT_FALSE(l.host.persistent_message(i->handle()));
}

// Each mode makes the effect fail in a different way, and the OpenFX layer must turn each one into
// a status. A suite exception keeps its own status, bad_alloc becomes a memory error, and
// std::runtime_error becomes a failure whether it is thrown in render or in a processor worker.
TEST(OfxEffect, ExceptionsBecomeStatuses) {
    Loaded l;
    auto i = l.instance();
    struct Case {
        const char* mode;
        OfxStatus expected;
    };
    const Case cases[] = {
        {"none", kOfxStatOK},
        {"suite_status", kOfxStatErrUnsupported},
        {"bad_alloc", kOfxStatErrMemory},
        {"runtime_error", kOfxStatFailed},
        {"worker_throw", kOfxStatFailed},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(i->set_value_text("mode", c.mode), kOfxStatOK);
        RenderRequest r;
        r.depth = kOfxBitDepthByte;
        EXPECT_EQ(i->render(r).status, c.expected) << c.mode;
    }
    // Fetching the string "text" as an integer fails with kOfxStatFailed, while fetching an
    // undeclared name gives kOfxStatErrUnknown.
    EXPECT_EQ(i->press("fetch_wrong_type"), kOfxStatFailed);
    EXPECT_EQ(i->press("fetch_missing"), kOfxStatErrUnknown);
    // Failing renders must not leak the output image.
    EXPECT_EQ(l.host.outstanding_images(), 0);
}

// Every combination of byte and float depth with positive and negative row bytes must give the
// same pixels.
TEST(OfxEffect, RendersBothDepthsAndRowOrders) {
    Loaded l;
    InstanceOptions options;
    options.project_size = {300, 200};
    auto i = l.instance(options);
    ASSERT_EQ(i->set_value_text("blue", "0.5"), kOfxStatOK);
    for (const char* depth : {kOfxBitDepthByte, kOfxBitDepthFloat}) {
        for (bool negative : {false, true}) {
            RenderRequest r;
            r.depth = depth;
            r.negative_row_bytes = negative;
            const RenderResult result = i->render(r);
            ASSERT_EQ(result.status, kOfxStatOK) << depth << negative;
            const RenderedImage& image = *result.image;
            EXPECT_EQ(image.row_bytes() < 0, negative);
            const float tolerance = std::string(depth) == kOfxBitDepthByte ? 0.003f : 1e-6f;
            // The points include x = 299, which checks the mod 256 wrap (299 % 256 = 43), as well
            // as the bottom row and x = 255, the top of the ramp.
            for (auto [x, y] : {std::pair{0, 0}, {299, 0}, {0, 199}, {150, 100}, {255, 199}}) {
                const auto p = image.pixel(x, y);
                EXPECT_NEAR(p[0], static_cast<float>(x % 256) / 255.0f, tolerance) << x << "," << y;
                EXPECT_NEAR(p[1], static_cast<float>(y % 256) / 255.0f, tolerance) << x << "," << y;
                EXPECT_NEAR(p[2], 0.5f, tolerance);
                EXPECT_NEAR(p[3], 1.0f, tolerance);
            }
        }
    }
    // A 300 by 200 window holds enough pixels for the processor to split it over more than one
    // thread.
    EXPECT_GT(l.host.last_multithread_count(), 1u);
    EXPECT_EQ(l.host.outstanding_images(), 0);
}

// The window is {x1, y1, x2, y2} with x2 and y2 exclusive. Pixel (29, 39) is written and (30, 39)
// is not, and written pixels get alpha 1 from the default colour.
TEST(OfxEffect, RenderWindowLimitsTheWrittenPixels) {
    Loaded l;
    InstanceOptions options;
    options.project_size = {64, 64};
    auto i = l.instance(options);
    RenderRequest r;
    r.window = {10, 20, 30, 40};
    auto result = i->render(r);
    ASSERT_EQ(result.status, kOfxStatOK);
    EXPECT_EQ(result.image->pixel(10, 20)[3], 1.0f);
    EXPECT_EQ(result.image->pixel(29, 39)[3], 1.0f);
    EXPECT_EQ(result.image->pixel(9, 20)[3], 0.0f);
    EXPECT_EQ(result.image->pixel(30, 39)[3], 0.0f);
    // A window reaching outside the image is left alone, without failing.
    r.window = {-5, 0, 30, 40};
    result = i->render(r);
    ASSERT_EQ(result.status, kOfxStatOK);
    EXPECT_EQ(result.image->pixel(10, 20)[3], 0.0f);
}

// The effect checks abort before doing anything, so the render still reports OK but leaves alpha
// 0. Clearing the abort flag brings back normal output.
TEST(OfxEffect, AbortedRenderWritesNothing) {
    Loaded l;
    auto i = l.instance();
    l.host.set_abort(true);
    const auto result = i->render(RenderRequest{});
    EXPECT_EQ(result.status, kOfxStatOK);
    EXPECT_EQ(result.image->pixel(0, 0)[3], 0.0f);
    l.host.set_abort(false);
    EXPECT_EQ(i->render(RenderRequest{}).image->pixel(0, 0)[3], 1.0f);
}

// With no image provided, the effect's null check fails the render. A short depth is rejected as
// unsupported, and an enormous render scale is rejected as a bad value. None of these may leave an
// image outstanding.
TEST(OfxEffect, UnusableOutputImagesFailTheRender) {
    Loaded l;
    auto i = l.instance();
    RenderRequest none;
    none.provide_image = false;
    EXPECT_EQ(i->render(none).status, kOfxStatFailed);
    RenderRequest shorts;
    shorts.depth = kOfxBitDepthShort;
    EXPECT_EQ(i->render(shorts).status, kOfxStatErrUnsupported);
    RenderRequest huge;
    huge.render_scale = {1e6, 1};
    EXPECT_EQ(i->render(huge).status, kOfxStatErrValue);
    EXPECT_EQ(l.host.outstanding_images(), 0);
}

// The region of definition is the project offset plus its size, so y2 = 20 + 1080 = 1100.
TEST(OfxEffect, RegionOfDefinitionAndClipPreferences) {
    Loaded l;
    InstanceOptions options;
    options.project_size = {1920, 1080};
    options.project_offset = {10, 20};
    auto i = l.instance(options);
    const auto rod = i->region_of_definition(0);
    ASSERT_TRUE(rod);
    EXPECT_EQ(rod->x1, 10);
    EXPECT_EQ(rod->y2, 1100);
    const ClipPreferences prefs = i->clip_preferences();
    EXPECT_EQ(prefs.status, kOfxStatOK);
    EXPECT_EQ(prefs.components, kOfxImageComponentRGBA);
    EXPECT_EQ(prefs.depth, kOfxBitDepthFloat);
    EXPECT_EQ(prefs.premultiplication, kOfxImagePreMultiplied);
    EXPECT_TRUE(prefs.frame_varying);

    InstanceOptions empty;
    empty.project_size = {0, 1080};
    auto j = l.instance(empty);
    OfxStatus status = kOfxStatOK;
    // With zero width the effect returns false, and the host gets kOfxStatReplyDefault and no
    // rectangle.
    EXPECT_FALSE(j->region_of_definition(0, &status));
    EXPECT_EQ(status, kOfxStatReplyDefault);
}

TEST(OfxEffect, MissingSuites) {
    {
        HostOptions options;
        // Without the parameter suite the plug-in cannot load at all.
        options.missing_suites = {{kOfxParameterSuite, 1}};
        Loaded l(options);
        EXPECT_EQ(l.plugin.load(), kOfxStatFailed);
    }
    {
        HostOptions options;
        // Without the multithread suite the render still succeeds on the calling thread. At (255,
        // 255) the green channel is 255 / 255 = 1.
        options.missing_suites = {{kOfxMultiThreadSuite, 1}};
        Loaded l(options);
        InstanceOptions size;
        size.project_size = {256, 256};
        auto i = l.instance(size);
        RenderRequest r;
        const auto result = i->render(r);
        ASSERT_EQ(result.status, kOfxStatOK);
        EXPECT_FLOAT_EQ(result.image->pixel(255, 255)[1], 1.0f);
        EXPECT_EQ(l.host.last_multithread_count(), 0u);
    }
    {
        HostOptions options;
        // Removing both message suite versions makes sendMessage fail with
        // kOfxStatErrMissingHostFeature. The persistent-message handler catches that exception and
        // records its status in "status".
        options.missing_suites = {{kOfxMessageSuite, 1}, {kOfxMessageSuite, 2}};
        Loaded l(options);
        auto i = l.instance();
        EXPECT_EQ(i->press("message"), kOfxStatErrMissingHostFeature);
        ASSERT_EQ(i->press("persistent_message"), kOfxStatOK);
        EXPECT_EQ(i->string_value("status"),
                  "persistent status " + std::to_string(kOfxStatErrMissingHostFeature));
    }
}

} // namespace
