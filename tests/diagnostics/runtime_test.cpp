/*
 * Exercises the diagnostics runtime through its public calls (start, stop, report, breadcrumb,
 * opt-out) and checks the shared runtime and settings singletons directly. Each test points
 * APPDATA at a fresh temporary folder and fills settings before calling diagnostics_start. Then it
 * syncs with the background worker by polling its pass counter or the queue. Network tests route
 * the DSN host to a local TLS server and decode the envelopes it receives. The day counter behind
 * today() lets a test move past midnight to test the once-per-day send budget.
 */
#include "diagnostics/diagnostics.h"

#include "diagnostics/files.h"
#include "diagnostics/runtime.h"
#include "diagnostics/sentry/internal.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tls_test_server.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using vtc::DiagnosticError;
using vtc::DiagnosticOperation;
using vtc::DiagnosticReport;
using vtc::test::eventually;
using vtc::test::read_file;

// Day number returned through settings.today; SetUp puts it back to 20000, which is also the day
// the budget file records in the sending test. It is atomic because the test bumps it while
// another thread may read it.
std::atomic<std::uint64_t> fake_day{20000};
std::uint64_t today() noexcept {
    return fake_day.load();
}

// A DSN whose host never answers: enough for the library to be set up; nothing is reported.
constexpr const char* kQuietDsn =
    "https://0123456789abcdef0123456789abcdef@ingest.example.invalid/42";

// Only operation, error and core_code are set, and the rest keep their defaults; these three plus
// the component make up the fingerprint checked in the sending test.
DiagnosticReport make_report(DiagnosticOperation operation, DiagnosticError error, int code) {
    DiagnosticReport report;
    report.operation = operation;
    report.error = error;
    report.core_code = code;
    return report;
}

// Fixture holding references to the process-wide runtime and settings, so every test has to leave
// both as it found them.
class Runtime : public testing::Test {
protected:
    vtc::test::TempDir dir;
    // Per-user folder the library places under APPDATA, where the consent marker, installation id,
    // budget file and Diagnostics databases are looked for.
    fs::path folder = dir.path() / "Velotrace";
    vtc::internal::DiagnosticsRuntime& runtime = vtc::internal::diagnostics_runtime();
    vtc::internal::DiagnosticsSettings& settings = vtc::internal::diagnostics_settings();

    // APPDATA is set before any diagnostics call so the folder resolves inside the temporary
    // directory.
    void SetUp() override {
        ::setenv("APPDATA", dir.path().c_str(), 1);
        // Clears every injected override (DSN, routing, clock, intervals) left by an earlier test.
        settings = {};
        fake_day = 20000;
    }
    // Starts are counted, so one stop per start is needed before the worker is joined; looping
    // covers tests that fail before their own stop.
    void TearDown() override {
        while (runtime.start_count > 0) {
            vtc::diagnostics_stop();
        }
        settings = {};
        ::unsetenv("APPDATA");
    }

    // The queue is read under queue_mutex because the worker drains it from its own thread.
    std::uint64_t queued() {
        std::lock_guard lock(runtime.queue_mutex);
        return runtime.queue_count;
    }
    // Waits until the worker has begun and finished a whole pass after this call.
    bool whole_pass() {
        // Waiting for only one more pass could be met by a pass that was already under way at the
        // snapshot; two more guarantees a complete pass that began after it.
        const auto seen = runtime.worker_passes.load();
        return eventually([&] { return runtime.worker_passes.load() >= seen + 2; });
    }
    // Starts with a worker that, after its first pass, leaves the queue alone.
    void start_with_idle_worker() {
        // An hour between passes means that, after the first pass, the worker does not come back
        // during the test, so reports stay queued for inspection.
        settings.pass_interval = std::chrono::hours(1);
        vtc::diagnostics_start(0, 0, 0);
        // Waiting for the first pass keeps that pass from draining reports the test is about to
        // queue.
        ASSERT_TRUE(eventually([&] { return runtime.worker_passes.load() > 0; }));
    }
};

TEST_F(Runtime, CountsStartsAndStops) {
    // Host version values are clamped: -1 becomes 0 and 20000 becomes 10000, while 5 stays as
    // given.
    vtc::diagnostics_start(-1, 20000, 5);
    // A nested start only raises start_count; the host version from the first start is kept.
    vtc::diagnostics_start(1, 2, 3);
    EXPECT_EQ(runtime.start_count, 2);
    EXPECT_EQ(runtime.host_major, 0);
    EXPECT_EQ(runtime.host_minor, 10000);
    EXPECT_EQ(runtime.host_micro, 5);
    EXPECT_TRUE(runtime.module_pinned);
    // The first stop only brings the count from 2 to 1, so the worker and the enabled flags stay
    // up.
    vtc::diagnostics_stop();
    EXPECT_TRUE(runtime.worker.joinable());
    EXPECT_TRUE(runtime.accepting);
    EXPECT_TRUE(runtime.enabled);
    // The count reaches zero here, the worker is joined and both flags drop.
    vtc::diagnostics_stop();
    EXPECT_FALSE(runtime.worker.joinable());
    EXPECT_FALSE(runtime.accepting);
    EXPECT_FALSE(runtime.enabled);
    // A stop with nothing started leaves start_count at 0 rather than going negative.
    vtc::diagnostics_stop();
    EXPECT_EQ(runtime.start_count, 0);

    // Nothing is taken while stopped.
    auto report = make_report(DiagnosticOperation::render, DiagnosticError::core_sample, 1);
    // With the runtime stopped, the report and the breadcrumb are both refused.
    vtc::diagnostics_report(report, true);
    vtc::diagnostics_add_breadcrumb(DiagnosticOperation::render);
    EXPECT_EQ(queued(), 0u);
    EXPECT_EQ(runtime.breadcrumb_count, 0u);
}

// Checks clamping, duplicate detection and the eight-report cap on a queue the idle worker leaves
// untouched.
TEST_F(Runtime, QueuesEightDistinctClampedReports) {
    start_with_idle_worker();
    auto report = make_report(DiagnosticOperation::render, DiagnosticError::render_renderer, 0);
    report.render_width = 40000;
    report.render_height = -5;
    report.fps = std::nan("");
    // The report is passed by reference and clamped in place, which is why the caller's copy is
    // checked afterwards.
    vtc::diagnostics_report(report, true);
    // Width 40000 is clamped to 32768, height -5 to 0, and NaN fps becomes 0.
    EXPECT_EQ(report.render_width, 32768);
    EXPECT_EQ(report.render_height, 0);
    EXPECT_EQ(report.fps, 0);
    // Passing true records a single frame, the return address, instead of walking the stack.
    EXPECT_EQ(report.frame_count, 1u);
    EXPECT_NE(report.frames[0], 0u);
    {
        std::lock_guard lock(runtime.queue_mutex);
        ASSERT_EQ(runtime.queue_count, 1u);
        EXPECT_EQ(runtime.queue[0].render_width, 32768);
    }

    // Only 1000.0 survives; 1000.5, a negative rate and infinity all become 0, so values above
    // 1000 are zeroed, not clamped.
    for (double fps : {1000.0, 1000.5, -1.0, HUGE_VAL}) {
        auto r = report;
        r.fps = fps;
        vtc::diagnostics_report(r, true);
        EXPECT_EQ(r.fps, fps == 1000.0 ? 1000.0 : 0.0) << fps;
    }
    // A walked stack has more than the return address.
    auto walked = make_report(DiagnosticOperation::fit_load, DiagnosticError::core_load, 2);
    // Passing false walks the stack, giving between 2 and 32 frames.
    vtc::diagnostics_report(walked, false);
    EXPECT_GT(walked.frame_count, 1u);
    EXPECT_LE(walked.frame_count, 32u);

    for (int i = 0; i < 5; ++i) {
        auto same = make_report(DiagnosticOperation::render, DiagnosticError::core_sample, 9);
        same.render_width = i; // not part of what makes reports the same
        vtc::diagnostics_report(same, true);
    }
    // Count so far is three: the first render report (the four fps copies matched it and added
    // nothing), the walked fit_load report, and one of the five same-code reports. So neither fps
    // nor width makes a report distinct.
    EXPECT_EQ(queued(), 3u);
    for (int i = 0; i < 9; ++i) {
        auto distinct =
            make_report(DiagnosticOperation::render, DiagnosticError::core_sample, 100 + i);
        vtc::diagnostics_report(distinct, true);
    }
    // Nine more distinct codes would make twelve, but the queue stops at eight.
    EXPECT_EQ(queued(), 8u);

    // Stopping empties the queue.
    vtc::diagnostics_stop();
    EXPECT_EQ(queued(), 0u);
}

// Forty breadcrumbs go into a ring of 32 slots.
TEST_F(Runtime, BreadcrumbRingKeepsTheLast32) {
    start_with_idle_worker();
    for (int i = 0; i < 40; ++i) {
        vtc::diagnostics_add_breadcrumb(static_cast<DiagnosticOperation>(i));
    }
    {
        std::lock_guard lock(runtime.queue_mutex);
        EXPECT_EQ(runtime.breadcrumb_count, 32u);
        // The head wraps to 40 mod 32 = 8, so slot 7 holds the newest value (39). Slot 8 holds 8,
        // the oldest survivor, because values 0 to 7 were overwritten.
        EXPECT_EQ(runtime.breadcrumb_head, 8u);
        EXPECT_EQ(runtime.breadcrumbs[7], 39);
        EXPECT_EQ(runtime.breadcrumbs[8], 8);
    }
    // Opting out forgets everything and takes nothing more.
    auto report = make_report(DiagnosticOperation::render, DiagnosticError::core_sample, 1);
    vtc::diagnostics_report(report, true);
    // Opting out succeeds here because the folder is usable, and it writes the
    // diagnostics-disabled marker.
    ASSERT_TRUE(vtc::diagnostics_set_enabled(false));
    EXPECT_FALSE(vtc::diagnostics_enabled());
    EXPECT_TRUE(fs::exists(folder / "diagnostics-disabled"));
    vtc::diagnostics_add_breadcrumb(DiagnosticOperation::render);
    vtc::diagnostics_report(report, true);
    // The report queued before opting out is gone too, not just the later one.
    EXPECT_EQ(queued(), 0u);
    EXPECT_EQ(runtime.breadcrumb_count, 0u);
    ASSERT_TRUE(vtc::diagnostics_set_enabled(true));
    EXPECT_TRUE(vtc::diagnostics_enabled());
}

// The worker reads the on-disk marker each pass and opens or closes the reporting library to
// match.
TEST_F(Runtime, WorkerFollowsTheConsentMarker) {
    settings.dsn = kQuietDsn;
    vtc::diagnostics_start(0, 0, 0);
    // Consent is given to the library only after the worker has set it up, so the test polls for
    // it.
    ASSERT_TRUE(eventually([] { return sentry_user_consent_get() == 1; }));
    EXPECT_TRUE(runtime.enabled);
    EXPECT_TRUE(vtc::is_installation_id(runtime.installation_id));

    // Another process (or the companion program) opts out: the library closes within a pass.
    ASSERT_TRUE(vtc::write_diagnostics_consent(folder, false));
    ASSERT_TRUE(eventually([&] { return !runtime.enabled && sentry_user_consent_get() != 1; }));

    fs::remove(folder / "diagnostics-disabled");
    fs::create_directory(folder / "diagnostics-disabled");
    // A whole pass makes sure the worker has looked at the directory before enabled is checked.
    ASSERT_TRUE(whole_pass());
    EXPECT_FALSE(runtime.enabled); // a directory as the marker is an opt-out too

    fs::remove(folder / "diagnostics-disabled");
    // Removing the marker turns reporting back on within a pass.
    ASSERT_TRUE(eventually([&] { return runtime.enabled && sentry_user_consent_get() == 1; }));
}

// The folder is unusable when APPDATA names a regular file, and absent when no variable yields an
// absolute path.
TEST_F(Runtime, WithoutAUsableFolderDiagnosticsStayOff) {
    // A file where the application-data folder should be.
    std::ofstream(dir.path() / "file") << "x";
    ::setenv("APPDATA", (dir.path() / "file").c_str(), 1);
    EXPECT_FALSE(vtc::diagnostics_enabled());
    // enabled is set by hand so the test can see that a failed opt-out leaves it alone.
    runtime.enabled = true;
    EXPECT_FALSE(vtc::diagnostics_set_enabled(false));
    EXPECT_TRUE(runtime.enabled); // unchanged by the failure
    runtime.enabled = false;

    // No folder at all: the worker ends at once and reports are refused.
    const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const std::string saved_xdg = xdg != nullptr ? xdg : "";
    ::unsetenv("APPDATA");
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", "relative", 1);
    EXPECT_FALSE(vtc::diagnostics_set_enabled(true));
    vtc::diagnostics_start(0, 0, 0);
    EXPECT_FALSE(runtime.enabled);
    auto report = make_report(DiagnosticOperation::render, DiagnosticError::core_sample, 1);
    vtc::diagnostics_report(report, true);
    EXPECT_EQ(queued(), 0u);
    // Balances the start above even though the worker has ended.
    vtc::diagnostics_stop();
    ::setenv("HOME", home.c_str(), 1);
    // XDG_CONFIG_HOME is put back only if it existed before.
    if (xdg != nullptr) {
        ::setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
    }
}

// Counted at namespace scope because the factory lambda below captures nothing.
std::atomic<int> crash_handlers_made{0};

TEST_F(Runtime, CompanionProfileUsesItsOwnDatabaseAndCrashHandler) {
    settings.dsn = kQuietDsn;
    // Switches to the companion profile and supplies a factory that builds a crash backend with
    // empty hooks.
    vtc::diagnostics_use_manager_profile([]() -> sentry_backend_s* {
        ++crash_handlers_made;
        sentry_backend_hooks_t hooks{};
        return sentry_backend_new(&hooks);
    });
    vtc::diagnostics_start(0, 0, 0);
    ASSERT_TRUE(eventually([] { return sentry_user_consent_get() == 1; }));
    // The companion profile keeps its database under Diagnostics/manager and never creates the
    // plugin one.
    EXPECT_TRUE(fs::is_directory(folder / "Diagnostics" / "manager"));
    EXPECT_FALSE(fs::exists(folder / "Diagnostics" / "plugin"));
    // Both the database and the folder around it are the user's alone.
    for (const auto& path : {folder / "Diagnostics", folder / "Diagnostics" / "manager"}) {
        // Only the owner's permission bits may be set, on both the database and its parent folder.
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all) << path;
    }
    // The factory was called exactly once during setup.
    EXPECT_EQ(crash_handlers_made, 1);
    EXPECT_STREQ(vtc::internal::diagnostics_component(), "windows-manager");
    // The crash handler is armed only while the runtime runs.
    EXPECT_TRUE(runtime.crash_armed);
    vtc::diagnostics_stop();
    EXPECT_FALSE(runtime.crash_armed);
    // TearDown only resets settings, so the profile fields on the runtime are cleared here by
    // hand.
    runtime.manager = false;
    runtime.crash_handler = nullptr;
}

TEST_F(Runtime, SendsOneSanitisedEventPerDayToTheEndpoint) {
    vtc::test::TestCertificateAuthority ca;
    // The server presents a certificate for the DSN host signed by the test authority, and routing
    // sends that host to the local server.
    vtc::test::TlsTestServer server(ca, {"ingest.example.invalid"});
    server.set_handler([](const vtc::test::TestRequest&) { return vtc::test::TestResponse{}; });
    auto routing = vtc::test::routing(ca, {server.connect_to("ingest.example.invalid")});
    settings.dsn = "https://0123456789abcdef0123456789abcdef@ingest.example.invalid/42";
    settings.routing = &routing;
    // The injected clock decides which day the send budget applies to.
    settings.today = today;
    settings.pass_interval = 20ms;
    settings.step_timeout = 10s;
    settings.exchange_limit = 20s;

    // Host version 18.2.1 is checked later in the event's vtc context.
    vtc::diagnostics_start(18, 2, 1);
    ASSERT_TRUE(eventually([] { return sentry_user_consent_get() == 1; }));
    vtc::diagnostics_add_breadcrumb(DiagnosticOperation::fit_load);
    auto first = make_report(DiagnosticOperation::fit_load, DiagnosticError::core_load, -5);
    vtc::diagnostics_report(first, false);
    auto second = make_report(DiagnosticOperation::render, DiagnosticError::render_renderer, 3);
    vtc::diagnostics_report(second, true);
    // The first report uses the day's budget; exactly one request should arrive.
    ASSERT_TRUE(eventually([&] { return server.request_count() == 1; }));
    ASSERT_TRUE(eventually([&] { return queued() == 0; }));
    // Confirms the pass that took the second report has finished, so its absence from the server
    // is meaningful.
    ASSERT_TRUE(whole_pass()); // the pass that took the second report is over

    auto request = server.requests()[0];
    EXPECT_EQ(request.target, "/api/42/envelope/");
    // The auth header carries the DSN key.
    EXPECT_NE(request.header("x-sentry-auth").value_or("").find("sentry_key=0123456789abcdef"),
              std::string::npos);
    auto* envelope = sentry_envelope_deserialize(request.body.data(), request.body.size());
    ASSERT_NE(envelope, nullptr);
    auto event = vtc::internal::sentry::to_json(sentry_envelope_get_event(envelope));
    sentry_envelope_free(envelope);
    // Tags are limited to these four, with the component "openfx" for the default plugin profile.
    EXPECT_EQ(event["tags"], json({{"vtc.operation", "fit.load"},
                                   {"vtc.error", "core.load"},
                                   {"vtc.category", "handled"},
                                   {"vtc.component", "openfx"}}));
    // Fingerprint order: component, operation, error, then core_code as text.
    EXPECT_EQ(event["fingerprint"], json({"openfx", "fit.load", "core.load", "-5"}));
    EXPECT_EQ(event["release"], "velotrace@1.1.28+202611281");
    EXPECT_EQ(event["environment"], "production");
    // The event's user id is the installation id stored in the per-user folder.
    EXPECT_EQ(event["user"]["id"], read_file(folder / "diagnostics-native-installation-id"));
    EXPECT_EQ(event["contexts"]["vtc"]["host_major"], 18);
    EXPECT_TRUE(event["contexts"]["device"].contains("processor_count"));
    EXPECT_EQ(event["breadcrumbs"]["values"][0]["message"], "fit.load");
    EXPECT_EQ(event["exception"]["values"][0]["type"], "VTCDiagnosticError");
    EXPECT_GT(event["exception"]["values"][0]["stacktrace"]["frames"].size(), 1u);
    // Each debug image keeps only its file name, with no directory.
    for (const auto& image : event["debug_meta"]["images"]) {
        EXPECT_EQ(image["code_file"].get<std::string>().find('/'), std::string::npos);
    }
    EXPECT_FALSE(event.contains("sdk"));
    EXPECT_TRUE(fs::is_directory(folder / "Diagnostics" / "plugin"));
    // Budget file layout: a version line, the day number 20000, then a 0 field.
    EXPECT_EQ(read_file(folder / "diagnostics-native-budget"), "VTC-DIAGNOSTICS-1\n20000\n0\n");

    // After midnight UTC the next report goes out, and it is that one: the second report fell
    // on a used day and never left, or it would have come first.
    ++fake_day;
    auto third = make_report(DiagnosticOperation::render, DiagnosticError::render_frame_rate, 1);
    vtc::diagnostics_report(third, true);
    // The new day's budget lets the third report out as the second request.
    ASSERT_TRUE(eventually([&] { return server.request_count() == 2; }));
    auto* sent = sentry_envelope_deserialize(server.requests()[1].body.data(),
                                             server.requests()[1].body.size());
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(vtc::internal::sentry::to_json(sentry_envelope_get_event(sent))["tags"]["vtc.error"],
              "render.frame_rate");
    sentry_envelope_free(sent);

    // Opted out: nothing more is taken, even on a new day.
    ++fake_day;
    // The opt-out happens after the day changes, so a refusal here comes from opting out and not
    // from the budget.
    ASSERT_TRUE(vtc::diagnostics_set_enabled(false));
    vtc::diagnostics_report(third, true);
    EXPECT_EQ(queued(), 0u);
    // Stopping waits for the library to hand over everything it holds: no late send remains.
    vtc::diagnostics_stop();
    // Still two requests after stop returns.
    EXPECT_EQ(server.request_count(), 2u);
}

// Without a DSN, reports are still accepted and drained, but nothing reaches disk.
TEST_F(Runtime, WithoutADsnNothingIsWritten) {
    settings.pass_interval = 10ms;
    vtc::diagnostics_start(0, 0, 0);
    auto report = make_report(DiagnosticOperation::render, DiagnosticError::core_sample, 1);
    vtc::diagnostics_report(report, true);
    // The queue empties, showing the worker took the report even with no DSN.
    ASSERT_TRUE(eventually([&] { return queued() == 0; }));
    ASSERT_TRUE(whole_pass());
    EXPECT_TRUE(runtime.enabled);
    // No installation id, no database folder: the per-user folder is not even made.
    EXPECT_FALSE(fs::exists(folder));
    vtc::diagnostics_stop();
    EXPECT_FALSE(fs::exists(folder));
}

// An envelope already in the plugin database is sent at start, but only in the form the sanitiser
// rebuilds.
TEST_F(Runtime, StoredEnvelopesLeaveOnlyAsTheSanitiserRebuildsThem) {
    vtc::test::TestCertificateAuthority ca;
    vtc::test::TlsTestServer server(ca, {"ingest.example.invalid"});
    server.set_handler([](const vtc::test::TestRequest&) { return vtc::test::TestResponse{}; });
    auto routing = vtc::test::routing(ca, {server.connect_to("ingest.example.invalid")});
    settings.dsn = kQuietDsn;
    settings.routing = &routing;
    settings.today = today;
    settings.pass_interval = 20ms;
    settings.step_timeout = 10s;
    settings.exchange_limit = 20s;

    // An envelope left in the database: what a crash handler of an older version, or anyone
    // able to write there, could put.
    const json event = {
        {"event_id", "00000000000000000000000000000007"},
        {"tags", {{"vtc.operation", "fit.load"}, {"vtc.error", "core.load"}, {"home", "/home/me"}}},
        {"extra", {{"document", "/home/me/Secret Project.drp"}}},
        {"user", {{"email", "me@example.com"}}},
        {"contexts", {{"vtc", {{"core_code", 4}}}, {"os", {{"name", "Linux"}, {"host", "me-pc"}}}}},
        {"exception",
         {{"values",
           {{{"type", "x"},
             {"value", "opened /home/me/ride.fit"},
             {"stacktrace",
              {{"frames",
                {{{"instruction_addr", "0x1"}, {"abs_path", "/home/me/src/a.cpp"}}}}}}}}}}},
        {"debug_meta", {{"images", {{{"code_file", "/home/me/lib/libx.so"}}}}}}};
    const std::string payload = event.dump();
    const auto database = folder / "Diagnostics" / "plugin";
    fs::create_directories(database);
    // Envelope layout written by hand: a header line, an item header with type and byte length,
    // the payload, and a closing line end.
    std::ofstream(database / "left.envelope", std::ios::binary)
        << "{}\n"
        << json({{"type", "event"}, {"length", payload.size()}}).dump() << "\n"
        << payload << "\n";

    vtc::diagnostics_start(0, 0, 0);
    // Sent during start-up, with no new report needed.
    ASSERT_TRUE(eventually([&] { return server.request_count() == 1; }));
    vtc::diagnostics_stop();
    // The stored file is removed once sent.
    EXPECT_FALSE(fs::exists(database / "left.envelope"));
    auto request = server.requests()[0];
    auto* envelope = sentry_envelope_deserialize(request.body.data(), request.body.size());
    ASSERT_NE(envelope, nullptr);
    const json sent = vtc::internal::sentry::to_json(sentry_envelope_get_event(envelope));
    sentry_envelope_free(envelope);
    // Extra data is dropped entirely, and user is rebuilt to hold only the installation id.
    EXPECT_FALSE(sent.contains("extra"));
    EXPECT_EQ(sent["user"],
              json({{"id", read_file(folder / "diagnostics-native-installation-id")}}));
    // The stray "home" tag is gone, and category and component are added.
    EXPECT_EQ(sent["tags"], json({{"vtc.operation", "fit.load"},
                                  {"vtc.error", "core.load"},
                                  {"vtc.category", "handled"},
                                  {"vtc.component", "openfx"}}));
    // Only the os name is kept; the host name is dropped.
    EXPECT_EQ(sent["contexts"]["os"], json({{"name", "Linux"}}));
    const auto& exception = sent["exception"]["values"][0];
    // The exception text that named a path is replaced by a fixed message.
    EXPECT_EQ(exception["value"], "Native diagnostic failure");
    // Absolute source paths are removed from frames.
    EXPECT_FALSE(exception["stacktrace"]["frames"][0].contains("abs_path"));
    // The image path is cut down to its file name.
    EXPECT_EQ(sent["debug_meta"]["images"][0]["code_file"], "libx.so");
}

} // namespace
