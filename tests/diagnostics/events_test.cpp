/*
 * Tests the hook run on every outgoing event (`diagnostics_before_send`) and the building of
 * handled events, against the process-wide diagnostics runtime. The `Sanitiser` fixture sets
 * runtime flags and turns JSON into SDK values with `layer::from_json`. It runs the hook and turns
 * the result back with `layer::to_json`, where null JSON means the event was dropped.
 * `handled_armed` and `crash_armed` each let one event of their kind through. The tests check
 * which tags, fingerprint, contexts, images and breadcrumbs survive. The last test starts the SDK
 * with a before-send callback that keeps a JSON copy in `captured`, then inspects it.
 */
#include "diagnostics/events.h"

#include "diagnostics/runtime.h"
#include "diagnostics/sentry/internal.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using nlohmann::json;
namespace layer = vtc::internal::sentry;

class Sanitiser : public testing::Test {
protected:
    vtc::internal::DiagnosticsRuntime& runtime = vtc::internal::diagnostics_runtime();

    // `installation_id` is zeroed so events get no user unless a test copies an id in. With
    // `enabled` true and `manager` false, handled events are tagged with the "openfx" component.
    void SetUp() override {
        runtime.enabled = true;
        runtime.manager = false;
        std::memset(runtime.installation_id, 0, sizeof runtime.installation_id);
    }
    // The runtime is shared by every test in the process, so arming and manager mode are cleared
    // here and cannot leak into the next test.
    void TearDown() override {
        runtime.enabled = false;
        runtime.handled_armed = false;
        runtime.crash_armed = false;
        runtime.manager = false;
    }

    // Runs the hook on an event given as JSON; null JSON when it was dropped.
    json run(const json& event) {
        // Whatever the hook returns, an event or null, is converted to JSON first and only then
        // released with `sentry_value_decref`.
        auto out = vtc::diagnostics_before_send(layer::from_json(event), nullptr, nullptr);
        auto result = layer::to_json(out);
        sentry_value_decref(out);
        return result;
    }

    // Arms the handled stream for exactly one event. The extra tag "x" must not survive the hook.
    json handled(const char* operation, const char* error, int core_code) {
        runtime.handled_armed = true;
        return run({{"event_id", "e"},
                    {"tags", {{"vtc.operation", operation}, {"vtc.error", error}, {"x", "y"}}},
                    {"contexts", {{"vtc", {{"core_code", core_code}}}}}});
    }
};

TEST_F(Sanitiser, HandledEventKeepsFourTagsAndItsFingerprint) {
    struct Case {
        const char* operation;
        const char* error;
        int core_code;
        json tags;
        json fingerprint;
    };
    // The third case differs only by a capital letter and a trailing space. Neither tag is kept,
    // both fingerprint slots fall back to "unknown", and `core_code` 0 is still kept, so only
    // exact known names pass through.
    const Case cases[] = {
        {"render",
         "render.renderer",
         7,
         {{"vtc.operation", "render"},
          {"vtc.error", "render.renderer"},
          {"vtc.category", "handled"},
          {"vtc.component", "openfx"}},
         {"openfx", "render", "render.renderer", "7"}},
        {"fit.load",
         "core.load",
         -5,
         {{"vtc.operation", "fit.load"},
          {"vtc.error", "core.load"},
          {"vtc.category", "handled"},
          {"vtc.component", "openfx"}},
         {"openfx", "fit.load", "core.load", "-5"}},
        {"Render",
         "render.renderer ",
         0,
         {{"vtc.category", "handled"}, {"vtc.component", "openfx"}},
         {"openfx", "unknown", "unknown", "0"}},
    };
    for (const auto& c : cases) {
        auto out = handled(c.operation, c.error, c.core_code);
        EXPECT_EQ(out["tags"], c.tags) << c.operation;
        // The fingerprint is built in the order component, operation, error, then `core_code` as a
        // string, e.g. "openfx", "fit.load", "core.load", "-5".
        EXPECT_EQ(out["fingerprint"], c.fingerprint) << c.operation;
        EXPECT_EQ(out["contexts"]["vtc"]["core_code"], c.core_code);
    }
}

TEST_F(Sanitiser, EachArmingLetsOneEventThrough) {
    EXPECT_FALSE(handled("render", "core.sample", 1).is_null());
    // The first call consumed the arming, so this second event, with no arming, comes back null.
    EXPECT_TRUE(run({{"tags", {{"vtc.error", "core.sample"}}}}).is_null());
    runtime.handled_armed = true;
    // The event is dropped because diagnostics are disabled, even though the handled stream is
    // armed.
    runtime.enabled = false;
    EXPECT_TRUE(run({{"tags", {{"vtc.error", "core.sample"}}}}).is_null());
    EXPECT_FALSE(runtime.handled_armed); // the arming is spent even when dropped

    // Crash events use their own arming and keep their fingerprint.
    runtime.enabled = true;
    // Manager mode switches the component tag to "windows-manager". The crash event's own
    // fingerprint "a" is kept, and its exception type is replaced with "NativeCrash".
    runtime.crash_armed = true;
    runtime.manager = true;
    auto crash =
        run({{"fingerprint", {"a"}}, {"exception", {{"values", {{{"type", "SIGSEGV"}}}}}}});
    EXPECT_EQ(crash["tags"],
              json({{"vtc.category", "crash"}, {"vtc.component", "windows-manager"}}));
    EXPECT_EQ(crash["fingerprint"], json({"a"}));
    EXPECT_EQ(crash["exception"]["values"][0]["type"], "NativeCrash");
    // The crash arming was spent by the event before, so this one is dropped.
    EXPECT_TRUE(run({{"exception", json::object()}}).is_null());
}

TEST_F(Sanitiser, RebuildsTheEventFromTheAllowList) {
    std::strcpy(runtime.installation_id, "0123abcd-4567-89ef-0123-456789abcdef");
    runtime.handled_armed = true;
    const json frame = {{"instruction_addr", "0x1"}, {"function", "f"},   {"filename", "a.cpp"},
                        {"abs_path", "/src/a.cpp"},  {"package", "p"},    {"vars", {{"x", 1}}},
                        {"context_line", "secret"},  {"pre_context", {}}, {"post_context", {}},
                        {"source_link", "l"}};
    const json event = {
        {"event_id", "id"},
        {"timestamp", "t"},
        {"platform", "native"},
        {"level", "error"},
        {"release", "r"},
        {"environment", "production"},
        {"server_name", "host-name"},
        {"user", {{"email", "me@example.invalid"}}},
        {"extra", {{"k", "v"}}},
        {"modules", {{"m", "1"}}},
        {"request", {{"url", "u"}}},
        {"tags", {{"vtc.operation", "render"}, {"vtc.error", "render.renderer"}}},
        {"exception",
         {{"values",
           {{{"type", "render.renderer"},
             {"value", "details"},
             {"stacktrace", {{"registers", {{"rip", "0x1"}}}, {"frames", {frame}}}}}}}}},
        {"threads", {{"values", {{{"name", "render-3"}, {"id", 4}}}}}},
        {"debug_meta",
         {{"images",
           {{{"type", "pe"},
             {"code_file", "C:\\x\\y\\Velotrace.ofx"},
             {"debug_file", "/a/b/libx.so"},
             {"code_id", "c"},
             {"image_addr", "0x1000"},
             {"secret", "s"}},
            {{"type", "elf"}, {"code_file", 5}},
            "not an object"}}}},
        {"contexts",
         {{"vtc", {{"core_code", 3}, {"fps", 25.0}}},
          {"os", {{"name", "Linux"}, {"kernel_version", "6"}, {"hostname", "h"}}},
          {"device", {{"arch", "x86_64"}, {"memory_size", 8}, {"name", "my pc"}}},
          {"app", {{"app_name", "x"}}}}},
        {"breadcrumbs",
         {{"values",
           {{{"type", "vtc.operation"}, {"message", "render"}, {"data", {{"x", 1}}}},
            {{"type", "http"}, {"message", "GET https://example.invalid/?key=secret"}},
            {{"type", "vtc.operation"}, {"message", "fit.load"}}}}}},
    };
    auto out = run(event);
    // Of the ten frame keys, only `instruction_addr` and `function` survive. File names, paths,
    // package, vars and source context are dropped, and so are the stacktrace registers.
    const json expected_frame = {{"instruction_addr", "0x1"}, {"function", "f"}};
    // The handled exception's type "render.renderer" is replaced by "VTCDiagnosticError", and its
    // value by the fixed text, so the free-form "details" never leave.
    EXPECT_EQ(out["exception"], json({{"values",
                                       {{{"type", "VTCDiagnosticError"},
                                         {"value", "Native diagnostic failure"},
                                         {"stacktrace", {{"frames", {expected_frame}}}}}}}}));
    // The thread keeps its id and loses its name.
    EXPECT_EQ(out["threads"], json({{"values", {{{"id", 4}}}}}));
    // Paths are cut to the part after the last separator, whether '\' or '/'. Unknown keys such as
    // "secret" are dropped, and a non-string `code_file` or a missing `debug_file` becomes "". The
    // entry that is not an object is removed.
    EXPECT_EQ(out["debug_meta"]["images"],
              json({{{"type", "pe"},
                     {"code_id", "c"},
                     {"image_addr", "0x1000"},
                     {"code_file", "Velotrace.ofx"},
                     {"debug_file", "libx.so"}},
                    {{"type", "elf"}, {"code_file", ""}, {"debug_file", ""}}}));
    // The `vtc` context is kept whole. In `os` and `device` the `hostname` and `name` are removed,
    // and the `app` context is dropped.
    EXPECT_EQ(out["contexts"], json({{"vtc", {{"core_code", 3}, {"fps", 25.0}}},
                                     {"os", {{"name", "Linux"}, {"kernel_version", "6"}}},
                                     {"device", {{"arch", "x86_64"}, {"memory_size", 8}}}}));
    // Only breadcrumbs of type "vtc.operation" remain, and their `data` is stripped. The http
    // crumb with a query string is removed.
    EXPECT_EQ(out["breadcrumbs"], json({{"values",
                                         {{{"type", "vtc.operation"}, {"message", "render"}},
                                          {{"type", "vtc.operation"}, {"message", "fit.load"}}}}}));
    // The user is rebuilt from `runtime.installation_id` alone, so the email is gone.
    EXPECT_EQ(out["user"], json({{"id", "0123abcd-4567-89ef-0123-456789abcdef"}}));
    // "sdk" is absent from the input too; this checks that the hook does not add it.
    for (const char* gone : {"server_name", "extra", "modules", "request", "sdk"}) {
        EXPECT_FALSE(out.contains(gone)) << gone;
    }
    for (const char* kept :
         {"event_id", "timestamp", "platform", "level", "release", "environment"}) {
        EXPECT_EQ(out[kept], event[kept]) << kept;
    }
}

TEST_F(Sanitiser, ExaminesAtMost32BreadcrumbsAndAlwaysWritesOsAndDevice) {
    json crumbs = json::array();
    // The first 32 crumbs carry "other" and the last 8 "render". None of them has a type, and none
    // comes back.
    for (int i = 0; i < 40; ++i) {
        crumbs.push_back({{"message", i < 32 ? "other" : "render"}});
    }
    runtime.handled_armed = true;
    auto out =
        run({{"tags", {{"vtc.error", "core.sample"}}}, {"breadcrumbs", {{"values", crumbs}}}});
    EXPECT_EQ(out["breadcrumbs"], json({{"values", json::array()}}));
    // Although the input has no contexts, `os` and `device` are written as empty objects. No user
    // is added because `installation_id` was zeroed in `SetUp`.
    EXPECT_EQ(out["contexts"], json({{"os", json::object()}, {"device", json::object()}}));
    EXPECT_FALSE(out.contains("user"));
}

// This is global because the before-send callback is a plain function pointer; `keep_copy` fills
// it.
json captured;

// The callback owns the event, so it releases it after copying. Returning a null value makes the
// SDK drop the event, so nothing is sent.
sentry_value_t keep_copy(sentry_value_t event, void*, void*) {
    captured = layer::to_json(event);
    sentry_value_decref(event);
    return sentry_value_new_null();
}

TEST(HandledEvent, CarriesTheReportTagsContextAndBreadcrumbs) {
    auto* options = sentry_options_new();
    sentry_options_set_before_send(options, keep_copy, nullptr);
    ASSERT_EQ(sentry_init(options), 0);
    auto& runtime = vtc::internal::diagnostics_runtime();
    // `build_handled_event` takes the host version from the runtime. It is set before the build
    // and reset afterwards for the other tests.
    runtime.host_major = 19;

    vtc::DiagnosticReport report;
    report.operation = vtc::DiagnosticOperation::fit_load;
    report.error = vtc::DiagnosticError::core_load;
    report.core_code = -5;
    report.fps = 29.97;
    // This value exceeds the 32-bit signed range, and the mask exceeds 32 bits. The test checks
    // that both reach the context unchanged.
    report.timeline_point_count = 4000000000u;
    report.available_field_mask = 1ull << 40;
    report.frames[0] = 0x1234;
    report.frames[1] = 0x5678;
    report.frame_count = 2;
    // These are byte codes for operations. From the expected messages, 7 gives "startup", 1 gives
    // "fit.load", and the unlisted 99 gives "unknown".
    const std::uint8_t crumbs[] = {7, 1, 99};
    vtc::internal::build_handled_event(report, crumbs, 3);
    sentry_close();
    runtime.host_major = 0;

    ASSERT_TRUE(captured.is_object());
    const auto& exception = captured["exception"]["values"][0];
    EXPECT_EQ(exception["type"], "core.load");
    EXPECT_EQ(exception["value"], "Native diagnostic failure");
    // The two report frames appear in reverse order, `frames[1]` first, each holding only its
    // address as "0x…" hex.
    EXPECT_EQ(exception["stacktrace"]["frames"],
              json({{{"instruction_addr", "0x5678"}}, {{"instruction_addr", "0x1234"}}}));
    EXPECT_EQ(captured["tags"], json({{"vtc.component", "openfx"},
                                      {"vtc.operation", "fit.load"},
                                      {"vtc.error", "core.load"}}));
    // Fields the report leaves unset appear with defaults: 0 for sizes and minor versions, -1 for
    // kinds and output formats, and false for `interactive`.
    EXPECT_EQ(captured["contexts"]["vtc"], json({{"core_code", -5},
                                                 {"render_width", 0},
                                                 {"render_height", 0},
                                                 {"fps", 29.97},
                                                 {"gauge_kind", -1},
                                                 {"interactive", false},
                                                 {"timeline_point_count", 4000000000u},
                                                 {"available_field_mask", 1ull << 40},
                                                 {"output_components", -1},
                                                 {"output_depth", -1},
                                                 {"host_major", 19},
                                                 {"host_minor", 0},
                                                 {"host_micro", 0}}));
    std::vector<std::string> messages;
    for (const auto& crumb : captured["breadcrumbs"]["values"]) {
        EXPECT_EQ(crumb["type"], "vtc.operation");
        messages.push_back(crumb["message"]);
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"startup", "fit.load", "unknown"}));
}

} // namespace
