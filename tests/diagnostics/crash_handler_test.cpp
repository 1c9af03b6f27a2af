// The crash handler end to end: a child companion crashes on purpose and stores one crash
// envelope with async-signal-safe calls; the next start sends it to the error-reporting
// endpoint (a TLS server on 127.0.0.1), at most once a day.

#include "diagnostics/crash_handler.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/runtime.h"
#include "diagnostics/sentry/internal.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tls_test_server.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using vtc::test::eventually;
using vtc::test::read_file;

std::atomic<std::uint64_t> fake_day{20000};
std::uint64_t today() noexcept {
    return fake_day.load();
}

// "2026-12-13T08:01:02.345Z"
bool is_timestamp(const std::string& text) {
    const std::string shape = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (text.size() != shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0
                                        : text[i] == shape[i];
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool is_hex_address(const std::string& text) {
    return text.size() > 2 && text.size() <= 18 && text.starts_with("0x") &&
           text.find_first_not_of("0123456789abcdef", 2) == std::string::npos;
}

struct Exit {
    bool signalled = false;
    int signal = 0;
    int code = -1;
};

Exit run_child(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string program = VTC_CRASH_CHILD;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (auto& arg : copies) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    Exit exit;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return exit;
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) {
        return exit;
    }
    exit.signalled = WIFSIGNALED(status);
    exit.signal = exit.signalled ? WTERMSIG(status) : 0;
    exit.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit;
}

std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        files.push_back(it->path());
    }
    return files;
}

json event_of(const std::string& envelope_text) {
    auto* envelope = sentry_envelope_deserialize(envelope_text.data(), envelope_text.size());
    if (envelope == nullptr) {
        return json();
    }
    auto event = vtc::internal::sentry::to_json(sentry_envelope_get_event(envelope));
    sentry_envelope_free(envelope);
    return event;
}

class CrashHandler : public testing::Test {
protected:
    vtc::test::TempDir dir;
    fs::path folder = dir.path() / "Velotrace";
    fs::path database = folder / "Diagnostics" / "manager";

    void SetUp() override { ::setenv("APPDATA", dir.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("APPDATA"); }
};

TEST_F(CrashHandler, EachCrashSignalStoresOneEnvelopeAndStillEndsTheProcess) {
    const struct {
        const char* how;
        int signal;
        const char* name;
    } cases[] = {
        {"write", SIGSEGV, "SIGSEGV"},    {"write-on-thread", SIGSEGV, "SIGSEGV"},
        {"overflow", SIGSEGV, "SIGSEGV"}, {"abort", SIGABRT, "SIGABRT"},
        {"bus", SIGBUS, "SIGBUS"},        {"ill", SIGILL, "SIGILL"},
        {"fpe", SIGFPE, "SIGFPE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        fs::remove_all(folder);
        const Exit exit = run_child({c.how});
        ASSERT_TRUE(exit.signalled) << "exit code " << exit.code;
        EXPECT_EQ(exit.signal, c.signal);

        const auto files = files_in(database);
        ASSERT_EQ(files.size(), 1u); // no temporary left behind
        ASSERT_EQ(files[0].extension(), ".envelope");
        const std::string text = read_file(files[0]);
        const json event = event_of(text);
        ASSERT_TRUE(event.is_object()) << text;
        EXPECT_EQ(files[0].stem().string(), event["event_id"]);
        EXPECT_EQ(event["tags"],
                  json({{"vtc.category", "crash"}, {"vtc.component", "windows-manager"}}));
        EXPECT_EQ(event["level"], "fatal");
        EXPECT_EQ(event["release"], "velotrace@1.1.28+202611281");
        EXPECT_EQ(event["user"]["id"], read_file(folder / "diagnostics-native-installation-id"));
        EXPECT_TRUE(is_timestamp(event["timestamp"].get<std::string>())) << event["timestamp"];
        const json& exception = event["exception"]["values"][0];
        EXPECT_EQ(exception["type"], "NativeCrash");
        EXPECT_EQ(exception["value"], "Native diagnostic failure");
        EXPECT_EQ(exception["mechanism"]["type"], "signalhandler");
        EXPECT_EQ(exception["mechanism"]["handled"], false);
        EXPECT_EQ(exception["mechanism"]["meta"]["signal"]["number"], c.signal);
        EXPECT_EQ(exception["mechanism"]["meta"]["signal"]["name"], c.name);
        const json& frames = exception["stacktrace"]["frames"];
        ASSERT_GE(frames.size(), 1u);
        for (const auto& frame : frames) {
            EXPECT_TRUE(is_hex_address(frame["instruction_addr"].get<std::string>())) << frame;
        }
        for (const auto& image : event["debug_meta"]["images"]) {
            EXPECT_EQ(image["code_file"].get<std::string>().find('/'), std::string::npos);
        }
        EXPECT_TRUE(event["contexts"]["device"].contains("processor_count"));
    }
}

TEST_F(CrashHandler, NothingIsStoredWhenTheUserOptedOutOrThereIsNoDsn) {
    // An abort, which the sanitizers of a test build leave to the default action too. Where
    // nothing can be sent, nothing is written at all: no installation id, no database folder.
    for (const char* condition : {"no-dsn", "no-project"}) {
        SCOPED_TRACE(condition);
        const Exit no_dsn = run_child({"abort", condition});
        ASSERT_TRUE(no_dsn.signalled) << "exit code " << no_dsn.code;
        EXPECT_EQ(no_dsn.signal, SIGABRT);
        EXPECT_FALSE(fs::exists(folder));
    }

    fs::create_directories(folder);
    std::ofstream(folder / "diagnostics-disabled").put('\n');
    const Exit opted_out = run_child({"abort", "opted-out"});
    ASSERT_TRUE(opted_out.signalled) << "exit code " << opted_out.code;
    EXPECT_EQ(opted_out.signal, SIGABRT);
    EXPECT_TRUE(files_in(database).empty());
}

TEST_F(CrashHandler, TheNextStartSendsItOnceADay) {
    vtc::test::TestCertificateAuthority ca;
    vtc::test::TlsTestServer server(ca, {"ingest.example.invalid"});
    server.set_handler([](const vtc::test::TestRequest&) { return vtc::test::TestResponse{}; });
    auto routing = vtc::test::routing(ca, {server.connect_to("ingest.example.invalid")});
    auto& settings = vtc::internal::diagnostics_settings();
    // Trailing slashes end the project as they do for the library.
    settings.dsn = "https://0123456789abcdef0123456789abcdef@ingest.example.invalid/42/";
    settings.routing = &routing;
    settings.today = today;
    settings.pass_interval = 20ms;
    settings.step_timeout = 10s;
    settings.exchange_limit = 20s;
    vtc::diagnostics_use_manager_profile(vtc::make_crash_handler);

    auto next_start = [&](std::size_t expected_requests) {
        vtc::diagnostics_start(0, 0, 0);
        EXPECT_TRUE(eventually([] { return sentry_user_consent_get() == 1; }));
        EXPECT_TRUE(eventually([&] { return files_in(database).empty(); }));
        if (expected_requests > 0) {
            EXPECT_TRUE(eventually([&] { return server.request_count() == expected_requests; }));
        }
        vtc::diagnostics_stop(); // waits for the transport
        EXPECT_EQ(server.request_count(), expected_requests);
    };

    ASSERT_TRUE(run_child({"abort", "dsn-slash"}).signalled);
    const auto stored = files_in(database);
    ASSERT_EQ(stored.size(), 1u);
    const json crash = event_of(read_file(stored[0]));
    next_start(1);
    const auto request = server.requests()[0];
    EXPECT_EQ(request.target, "/api/42/envelope/");
    EXPECT_EQ(event_of(request.body)["event_id"], crash["event_id"]);
    EXPECT_EQ(event_of(request.body)["tags"]["vtc.category"], "crash");
    EXPECT_EQ(read_file(folder / "diagnostics-manager-crash-budget"),
              "VTC-DIAGNOSTICS-1\n20000\n0\n");

    // A second crash on the same day is stored, dropped at the next start and not sent.
    ASSERT_TRUE(run_child({"write"}).signalled);
    ASSERT_EQ(files_in(database).size(), 1u);
    next_start(1);

    // The day after, the next one goes out.
    ++fake_day;
    ASSERT_TRUE(run_child({"fpe"}).signalled);
    next_start(2);
    EXPECT_EQ(event_of(server.requests()[1]
                           .body)["exception"]["values"][0]["mechanism"]["meta"]["signal"]["name"],
              "SIGFPE");

    settings = {};
    auto& runtime = vtc::internal::diagnostics_runtime();
    runtime.manager = false;
    runtime.crash_handler = nullptr;
}

} // namespace
