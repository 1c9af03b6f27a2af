// Staging an update against loopback TLS servers standing in for the download host and the
// alternate API host: which routes are asked, what each answer leads to, progress, and the
// files written into the update folder.

#include "companion/update/controller.h"
#include "companion/update/package.h"
#include "companion/update/verification.h"
#include "net/hosts.h"
#include "net/http_backend.h"
#include "net/update_transport.h"
#include "tests/net/manifest_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tls_test_server.h"
#include "tests/support/update_fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace vtc;
using namespace std::chrono_literals;
using windows_http::NetworkRoute;
namespace fs = std::filesystem;

constexpr const char* kUpgradeCode = "{8F3B2A61-5C4D-4E7F-9A0B-1C2D3E4F5A6B}";
constexpr std::int32_t kInstalled = 202611281;
constexpr std::int32_t kBuild = 202612011;

// Builds the package URL on the download host from version and build; for version "1.2.3" and
// build 7 the path is /velotrace/1.2.3/build-7/Velotrace-1.2.3-build-7-windows-x64.msi.
std::string canonical_url(const std::string& version, std::int32_t build) {
    const std::string b = std::to_string(build);
    return std::string("https://") + hosts::kDownloadHost + "/velotrace/" + version + "/build-" +
           b + "/Velotrace-" + version + "-build-" + b + "-windows-x64.msi";
}

std::string package_path() {
    const std::string url = canonical_url("1.2.3", kBuild);
    return url.substr(url.find('/', 8));
}

// Digest and size are taken from the body, so a server that sends back exactly that body passes
// both checks, and any other body fails one of them. kBuild is greater than kInstalled, so the
// release counts as newer than the installed one.
WindowsUpdateRelease release_of(const std::string& body) {
    WindowsUpdateRelease release;
    release.version = "1.2.3";
    release.build = kBuild;
    release.package_url = canonical_url("1.2.3", kBuild);
    release.package_sha256 =
        test::sha256_hex_of(std::vector<std::uint8_t>(body.begin(), body.end()));
    release.package_size = body.size();
    return release;
}

// One progress call reduced to comparable values; the defaulted == lets whole reports be compared
// in a single assertion.
struct Report {
    int phase;
    std::uint64_t done;
    std::uint64_t total;
    bool operator==(const Report&) const = default;
};

// Collects progress reports under a mutex because the callback may run on the download's thread
// while the test reads them. The callback captures this, so a Progress must outlive every prepare
// call it is handed to.
class Progress {
public:
    WindowsUpdateProgressCallback callback() {
        return [this](WindowsUpdateProgress progress) {
            std::lock_guard lock(mutex_);
            reports_.push_back({progress.phase, progress.done, progress.total});
        };
    }
    std::vector<Report> reports() {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    std::mutex mutex_;
    std::vector<Report> reports_;
};

// Both download hosts on loopback servers, the download clients routed to them.
class DownloadTest : public ::testing::Test {
protected:
    // Each test starts with both clients installed and the primary route asked first.
    void SetUp() override { route(true, false); }
    // Clears the override so no later test reaches clients whose servers this fixture is about to
    // destroy.
    void TearDown() override { override_download_clients(nullptr, nullptr, false); }

    void route(bool with_alternate, bool prefer_alternate) {
        override_download_clients(primary_client_.get(),
                                  with_alternate ? alternate_client_.get() : nullptr,
                                  prefer_alternate);
    }

    // Builds a client whose TLS connections to host go to the given loopback server and trust the
    // test CA. The overrides are handed over by raw pointer, so they are kept in overrides_ for as
    // long as the client lives.
    std::unique_ptr<windows_http::Client> routed(test::TlsTestServer& server, NetworkRoute route,
                                                 const char* host) {
        overrides_.push_back(std::make_unique<platform::WinHttpTransportOverrides>(
            test::routing(ca_, {server.connect_to(host)})));
        return windows_http::Client::create_with_backend(
            download_client_config(route),
            windows_http::create_winhttp_backend(overrides_.back().get()));
    }

    // Stages with a folder that does not exist: everything up to the download's acceptance.
    std::shared_ptr<WindowsPreparedUpdate> prepare(const WindowsUpdateRelease& release,
                                                   int* http_status,
                                                   std::int32_t installed = kInstalled) {
        PrepareEnvironment environment;
        environment.folder = folder_.path() / "absent" / "VelotraceUpdates";
        environment.trust = {std::string(64, '0'), kUpgradeCode};
        return prepare_windows_update(release, installed, wait_, progress_.callback(), http_status,
                                      environment);
    }

    test::TestCertificateAuthority ca_;
    test::TlsTestServer primary_{ca_, {hosts::kDownloadHost}};
    test::TlsTestServer alternate_{ca_, {hosts::kAlternateApiHostUtf8}};
    // Declared before the two clients on purpose: members are built in declaration order, so
    // overrides_ exists when routed pushes into it, and it is destroyed only after the clients.
    std::vector<std::unique_ptr<platform::WinHttpTransportOverrides>> overrides_;
    std::unique_ptr<windows_http::Client> primary_client_ =
        routed(primary_, NetworkRoute::Primary, hosts::kDownloadHost);
    std::unique_ptr<windows_http::Client> alternate_client_ =
        routed(alternate_, NetworkRoute::Alternate, hosts::kAlternateApiHostUtf8);
    windows_http::CancellableWait wait_;
    Progress progress_;
    test::TempDir folder_;
};

// Both routes share one shape and differ only in host. The 67108864-byte response cap is the 64
// MiB size limit that the refusal cases below probe from either side.
TEST(DownloadSettings, ClientsAndRequestsAreShapedForThePackage) {
    const windows_http::ClientConfig primary = download_client_config(NetworkRoute::Primary);
    const windows_http::ClientConfig alternate = download_client_config(NetworkRoute::Alternate);
    for (const windows_http::ClientConfig* config : {&primary, &alternate}) {
        EXPECT_EQ(config->user_agent, L"Velotrace/1.0");
        EXPECT_EQ(config->port, 443);
        EXPECT_TRUE(config->https);
        EXPECT_EQ(config->max_request_body, 1024u);
        EXPECT_EQ(config->max_response_body, 67108864u);
        EXPECT_EQ(config->timeout_ms, 15000);
        EXPECT_TRUE(windows_http::validate_client_config(*config));
    }
    const std::string download_host = hosts::kDownloadHost;
    EXPECT_EQ(primary.host, std::wstring(download_host.begin(), download_host.end()));
    EXPECT_EQ(alternate.host, hosts::kAlternateApiHost);

    WindowsUpdateRelease release = release_of("package");
    const auto now = std::chrono::steady_clock::now();
    const windows_http::Request request =
        download_request(release, "https://host.invalid/velotrace/a/b.msi", now);
    EXPECT_EQ(request.method, windows_http::Method::Get);
    EXPECT_EQ(request.path, L"/velotrace/a/b.msi");
    EXPECT_TRUE(request.headers.empty());
    EXPECT_TRUE(request.body.empty());
    // The response cap comes from the announced size: "package" is 7 bytes long.
    EXPECT_EQ(request.max_response_bytes, 7u);
    // The deadline is ten minutes after the moment passed in, not after the call itself.
    EXPECT_EQ(request.deadline, now + 600s);
    // A URL with no path after the host has nothing to ask for and is rejected.
    EXPECT_THROW(download_request(release, "https://host.invalid", now), std::invalid_argument);
}

// Releases refused before any network access: an announced size over the cap, builds that are not
// newer than the installed one (including two different numbers that still count as the same
// build), and a build of 29. Each case must leave the status at 0 and both servers untouched.
TEST_F(DownloadTest, RefusedReleasesAskNoHost) {
    struct Case {
        const char* name;
        std::uint64_t size;
        std::int32_t installed;
        std::int32_t build;
    };
    const Case cases[] = {
        {"one byte over 64 MiB", 67108865, kInstalled, kBuild},
        {"the same build", 100, kBuild, kBuild},
        {"the same build once normalised", 100, 2026100601, 202610061},
        {"an older build", 100, kBuild + 10, kBuild},
        {"a build of 29", 100, 1, 29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowsUpdateRelease release = release_of("x");
        release.build = c.build;
        release.package_url = canonical_url("1.2.3", c.build);
        release.package_size = c.size;
        int status = -1;
        EXPECT_FALSE(prepare(release, &status, c.installed));
        EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(primary_.request_count() + alternate_.request_count(), 0u);
}

// The size check is inclusive, so 64 MiB exactly is still fetched. The primary answers 404 because
// no response is queued for it.
TEST_F(DownloadTest, ExactlySixtyFourMebibytesIsAsked) {
    WindowsUpdateRelease release = release_of("x");
    release.package_size = 67108864;
    int status = -1;
    EXPECT_FALSE(prepare(release, &status));
    EXPECT_EQ(status, 404);
    ASSERT_EQ(primary_.request_count(), 1u);
    EXPECT_EQ(primary_.requests()[0].target, package_path());
    EXPECT_EQ(primary_.requests()[0].method, "GET");
}

// Only a missing package (404) or a server error (5xx) sends the request to the other route, and
// the final status is then the second answer. 401 and 403 end at once. A redirect is not followed
// and leaves the status at 0.
TEST_F(DownloadTest, FailOverFollowsMissingPackagesAndServerFailuresOnly) {
    struct Case {
        const char* name;
        int first;
        std::optional<int> second; // none: the other route is not asked
        int final_status;
    };
    const Case cases[] = {
        {"404 then 404", 404, 404, 404}, {"503 then 404", 503, 404, 404},
        {"500 then 403", 500, 403, 403}, {"403", 403, std::nullopt, 403},
        {"401", 401, std::nullopt, 401}, {"a redirect", 302, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh servers and clients for each case, so the request counts start at zero without
        // subtracting the earlier cases.
        test::TlsTestServer primary{ca_, {hosts::kDownloadHost}};
        test::TlsTestServer alternate{ca_, {hosts::kAlternateApiHostUtf8}};
        auto primary_client = routed(primary, NetworkRoute::Primary, hosts::kDownloadHost);
        auto alternate_client =
            routed(alternate, NetworkRoute::Alternate, hosts::kAlternateApiHostUtf8);
        // These overrides point at clients local to this iteration; they are cleared at the end of
        // the loop body, before the clients are destroyed.
        override_download_clients(primary_client.get(), alternate_client.get(), false);
        test::TestResponse first = test::respond(c.first, "no");
        // Without a Location header the 302 would not be a usable redirect.
        if (c.first == 302) {
            first.with_header("Location", "https://elsewhere.invalid/");
        }
        primary.push_response(first);
        if (c.second) {
            alternate.push_response(test::respond(*c.second, "no"));
        }
        int status = -1;
        windows_http::CancellableWait wait;
        PrepareEnvironment environment;
        // An empty progress callback and an environment with no folder: every case ends before
        // anything is written.
        EXPECT_FALSE(prepare_windows_update(release_of("package"), kInstalled, wait, {}, &status,
                                            environment));
        EXPECT_EQ(status, c.final_status);
        EXPECT_EQ(primary.request_count(), 1u);
        EXPECT_EQ(alternate.request_count(), c.second ? 1u : 0u);
        if (c.second) {
            EXPECT_EQ(alternate.requests()[0].target, package_path());
            EXPECT_EQ(alternate.requests()[0].server_name, hosts::kAlternateApiHostUtf8);
        }
        override_download_clients(nullptr, nullptr, false);
    }
}

// With the alternate preferred, the alternate is asked first, and its 404 sends the same request
// on to the primary.
TEST_F(DownloadTest, ThePreferredAlternateRouteFallsBackToThePrimary) {
    route(true, true);
    alternate_.push_response(test::respond(404));
    primary_.push_response(test::respond(404));
    int status = -1;
    EXPECT_FALSE(prepare(release_of("package"), &status));
    EXPECT_EQ(status, 404);
    EXPECT_EQ(alternate_.request_count(), 1u);
    EXPECT_EQ(primary_.request_count(), 1u);

    // Without an alternate client the first attempt fails inside and the primary is asked.
    route(false, true);
    // 410 is not one of the statuses that fail over, and there is no other route anyway. The
    // primary's count goes to 2 because the first part already asked it once.
    primary_.push_response(test::respond(410));
    EXPECT_FALSE(prepare(release_of("package"), &status));
    EXPECT_EQ(status, 410);
    EXPECT_EQ(primary_.request_count(), 2u);
    EXPECT_EQ(alternate_.request_count(), 1u);
}

// Any deviation from the announced size, digest or status is refused. A short body keeps status
// 200. A longer body goes over the response cap and leaves status 0. A connection cut mid-body
// fails over to the alternate, which has nothing queued and answers 404. A wrong digest gets as
// far as Verifying. A 201 is refused without failing over.
TEST_F(DownloadTest, OnlyAComplete200OfTheAnnouncedSizeAndDigestIsAccepted) {
    const std::string body(100000, 'p');
    struct Case {
        const char* name;
        test::TestResponse response;
        int status;
        bool fails_over; // to the alternate host, which answers 404
        bool reaches_verifying;
    };
    const Case cases[] = {
        {"one byte short", test::respond(200, body.substr(1)), 200, false, false},
        {"one byte more", test::respond(200, body + "p"), 0, false, false},
        {"cut off", test::respond(200, body).truncated_after(5000), 404, true, false},
        {"another digest", test::respond(200, std::string(100000, 'q')), 200, false, true},
        {"201", test::respond(201, body), 201, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Progress progress;
        primary_.push_response(c.response);
        // The fixture's servers are shared by all iterations, so each case compares against counts
        // taken before it runs.
        const std::size_t primary_before = primary_.request_count();
        const std::size_t alternate_before = alternate_.request_count();
        int status = -1;
        windows_http::CancellableWait wait;
        PrepareEnvironment environment;
        // The parent folder exists here, so the folder could be made; its absence afterwards shows
        // that a refused download writes nothing.
        environment.folder = folder_.path() / "VelotraceUpdates";
        EXPECT_FALSE(prepare_windows_update(release_of(body), kInstalled, wait, progress.callback(),
                                            &status, environment));
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(primary_.request_count(), primary_before + 1);
        EXPECT_EQ(alternate_.request_count(), alternate_before + (c.fails_over ? 1 : 0));
        const std::vector<Report> reports = progress.reports();
        ASSERT_FALSE(reports.empty());
        // Progress starts with a Downloading report of zero bytes against the announced total,
        // even when the body turns out to be wrong.
        EXPECT_EQ(reports.front(), (Report{WindowsUpdateProgress::Downloading, 0, 100000}));
        EXPECT_EQ(reports.back().phase == WindowsUpdateProgress::Verifying, c.reaches_verifying);
        // Nothing is written for a download that was refused.
        EXPECT_FALSE(fs::exists(folder_.path() / "VelotraceUpdates"));
    }
}

TEST_F(DownloadTest, ProgressRunsFromZeroToTheSizeThenVerifying) {
    const std::string body(300000, 'p');
    primary_.push_response(test::respond(200, body));
    int status = -1;
    EXPECT_FALSE(prepare(release_of(body), &status)); // the folder cannot be made
    // The download itself was accepted; the failure comes later, when the folder cannot be made.
    EXPECT_EQ(status, 200);
    const std::vector<Report> reports = progress_.reports();
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front(), (Report{WindowsUpdateProgress::Downloading, 0, 300000}));
    EXPECT_EQ(reports[reports.size() - 2],
              (Report{WindowsUpdateProgress::Downloading, 300000, 300000}));
    EXPECT_EQ(reports.back(), (Report{WindowsUpdateProgress::Verifying, 300000, 300000}));
    // Between the first report and the last, every report is Downloading, never goes backwards,
    // and always carries the announced total.
    for (std::size_t i = 1; i + 1 < reports.size(); ++i) {
        EXPECT_EQ(reports[i].phase, WindowsUpdateProgress::Downloading);
        EXPECT_LE(reports[i - 1].done, reports[i].done);
        EXPECT_EQ(reports[i].total, 300000u);
    }
}

TEST_F(DownloadTest, ACancelledDownloadEndsWithoutFailOver) {
    const std::string body(200000, 'p');
    // The server stops after 1000 bytes, so the transfer hangs until it is cancelled.
    primary_.push_response(test::respond(200, body).stalled_after(1000));
    std::atomic<bool> cancelled{false};
    WindowsUpdateProgressCallback cancel_on_bytes = [&](WindowsUpdateProgress progress) {
        // exchange returns the previous value, so only the first report that carries bytes starts
        // a cancelling thread.
        if (progress.done > 0 && !cancelled.exchange(true)) {
            // The cancel is issued from a separate thread, so the callback returns to the download
            // at once. The thread captures this to reach wait_, and the wait passed to prepare is
            // the fixture's own.
            std::thread([this] { wait_.cancel(); }).detach();
        }
    };
    int status = -1;
    PrepareEnvironment environment;
    EXPECT_FALSE(prepare_windows_update(release_of(body), kInstalled, wait_, cancel_on_bytes,
                                        &status, environment));
    EXPECT_TRUE(cancelled.load());
    // A cancelled download reports status 0 and is not retried on the alternate route.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(primary_.request_count(), 1u);
    EXPECT_EQ(alternate_.request_count(), 0u);
}

// The whole staging: a signed package served by the download host, a signed program to copy.
class StagingTest : public DownloadTest {
protected:
    // The signed package is built once for the whole suite. "maker" signs everything, and "other"
    // is a second key for the wrong-signer cases. The raw statics are freed in TearDownTestSuite.
    static void SetUpTestSuite() {
        fixtures_ = new test::TempDir();
        keys_ = new test::SigningKeys(fixtures_->path(), "maker");
        other_ = new test::SigningKeys(fixtures_->path(), "other");
        test::MsiSpec spec;
        // The UpgradeCode property matches the upgrade code pinned in the trust settings of SetUp.
        spec.properties = {{"UpgradeCode", kUpgradeCode},
                           {"ProductName", "Velotrace"},
                           {"ProductVersion", "1.2.3"}};
        spec.files = {{"", "Velodesk", "program"}};
        test::sign_msi(test::build_msi(fixtures_->path(), "plain.msi", spec), *keys_,
                       fixtures_->path(), "good.msi");
    }
    static void TearDownTestSuite() {
        delete keys_;
        delete other_;
        delete fixtures_;
    }

    // Calls the base SetUp first so the clients are routed. The handler answers every request with
    // the signed package, so repeated stagings in one test all receive the same body.
    void SetUp() override {
        DownloadTest::SetUp();
        const std::vector<std::uint8_t> package = test::read_bytes(fixtures_->path() / "good.msi");
        body_.assign(package.begin(), package.end());
        primary_.set_handler(
            [this](const test::TestRequest&) { return test::respond(200, body_); });
        fs::create_directories(folder_.path() / "bin");
        program_ = folder_.path() / "bin" / "Velodesk";
        test::write_bytes(program_, {0x7F, 'E', 'L', 'F', 'v', 'e', 'l', 'o'});
        // Signs the program with the maker key so that its copy passes verification.
        test::sign_detached(program_, *keys_, folder_.path() / "bin" / "Velodesk.sig");
        environment_.folder = folder_.path() / "data" / "VelotraceUpdates";
        environment_.executable_path = program_.string();
        // Pins the maker key and the package's upgrade code, so the served package is accepted.
        environment_.trust = {keys_->key_pin, kUpgradeCode};
    }

    // A fresh wait and no progress callback; the status is reported only when the caller asks for
    // it.
    std::shared_ptr<WindowsPreparedUpdate> stage(int* status = nullptr) {
        windows_http::CancellableWait wait;
        return prepare_windows_update(release_of(body_), kInstalled, wait, {}, status,
                                      environment_);
    }

    // Dereferences the optional folder, so it must already be set, as SetUp does.
    fs::path updates() const { return *environment_.folder; }

    static test::TempDir* fixtures_;
    static test::SigningKeys* keys_;
    static test::SigningKeys* other_;
    std::string body_;
    fs::path program_;
    PrepareEnvironment environment_;
};

test::TempDir* StagingTest::fixtures_ = nullptr;
test::SigningKeys* StagingTest::keys_ = nullptr;
test::SigningKeys* StagingTest::other_ = nullptr;

// pread from offset 0 reads the whole file whatever the handle's current position, up to 1 MiB. An
// error yields an empty string.
std::string read_fd(int fd) {
    std::string text(1 << 20, '\0');
    const ssize_t got = ::pread(fd, text.data(), text.size(), 0);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
}

// lstat reports a symlink's own mode rather than its target's. Only the permission and special
// bits are kept, and 0 means the path could not be examined.
unsigned mode_of(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST_F(StagingTest, AVerifiedPackageAndProgramCopyAreHeldOpen) {
    int status = -1;
    const auto prepared = stage(&status);
    ASSERT_TRUE(prepared);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(prepared->release.build, kBuild);
    EXPECT_EQ(prepared->folder, updates().string());
    // The folder and the helper copy are owner-only and executable; the package is owner
    // read/write only.
    EXPECT_EQ(mode_of(updates()), 0700u);
    EXPECT_EQ(mode_of(updates() / "update.msi"), 0600u);
    EXPECT_EQ(mode_of(updates() / "VTCUpdateHelper.exe"), 0700u);
    EXPECT_TRUE(fs::is_regular_file(updates() / "VTCUpdateHelper.exe.sig"));
    // The returned handles still read the staged contents, which is what the prepared update hands
    // on.
    EXPECT_EQ(read_fd(prepared->package_handle.get()), body_);
    EXPECT_EQ(read_fd(prepared->helper_handle.get()), "\x7F"
                                                      "ELFvelo");
    // Nothing but the three files (no temporary left behind).
    EXPECT_EQ(std::distance(fs::directory_iterator(updates()), fs::directory_iterator()), 3);

    // A second staging writes new files: what the first one holds is unchanged.
    const std::string old_body = body_;
    const auto again = stage();
    ASSERT_TRUE(again);
    EXPECT_EQ(read_fd(prepared->package_handle.get()), old_body);
}

// package_written shows where each refusal happens: an obstacle at update.msi, a linked folder or
// a group-writable folder stops staging before the package is written. Obstacles at the helper's
// names are met only after the package is already in place.
TEST_F(StagingTest, AnythingButPlainFilesAndAPrivateFolderIsRefused) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder)> arrange;
        bool package_written;
    };
    const fs::path elsewhere = folder_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    const Case cases[] = {
        {"a folder named update.msi",
         [](const fs::path& f) { fs::create_directories(f / "update.msi"); }, false},
        {"a link named update.msi",
         [&](const fs::path& f) {
             fs::create_directories(f);
             fs::create_symlink(elsewhere / "x", f / "update.msi");
         },
         false},
        {"a folder named VTCUpdateHelper.exe",
         [](const fs::path& f) { fs::create_directories(f / "VTCUpdateHelper.exe"); }, true},
        {"a link named VTCUpdateHelper.exe.sig",
         [&](const fs::path& f) {
             fs::create_directories(f);
             fs::create_symlink(elsewhere / "y", f / "VTCUpdateHelper.exe.sig");
         },
         true},
        {"the update folder a link",
         [&](const fs::path& f) {
             fs::create_directories(f.parent_path());
             fs::create_symlink(elsewhere, f);
         },
         false},
        {"the update folder writable by the group",
         [](const fs::path& f) {
             fs::create_directories(f);
             // permissions replaces the whole mode, so the folder ends up 0720.
             fs::permissions(f, fs::perms::owner_all | fs::perms::group_write);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder under its name, so what one case arranges cannot affect
        // the next.
        environment_.folder = folder_.path() / c.name / "VelotraceUpdates";
        c.arrange(updates());
        EXPECT_FALSE(stage());
        EXPECT_EQ(fs::is_regular_file(updates() / "update.msi"), c.package_written);
        // Nothing may be written through the links into elsewhere, neither under the link's target
        // nor under the package's name.
        EXPECT_FALSE(fs::exists(elsewhere / "x"));
        EXPECT_FALSE(fs::exists(elsewhere / "update.msi"));
    }
}

// Each way the running program can fail its signature check: the signature missing, made by
// another key, made before the program changed, or no program path at all.
TEST_F(StagingTest, AnUnsignedProgramIsNotCopied) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"no signature", [&] { fs::remove(folder_.path() / "bin" / "Velodesk.sig"); }},
        {"another key",
         [&] { test::sign_detached(program_, *other_, folder_.path() / "bin" / "Velodesk.sig"); }},
        {"changed after signing",
         [&] {
             // Rewrites the program after it was signed, so the signature no longer matches its
             // contents.
             test::write_bytes(program_, {0x7F, 'E', 'L', 'F'});
         }},
        {"no program path", [&] { environment_.executable_path.clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs again so that every case starts from a freshly written and signed program; it
        // also resets the fixture's update folder.
        SetUp();
        environment_.folder = folder_.path() / c.name / "VelotraceUpdates";
        c.arrange();
        EXPECT_FALSE(stage());
        // The package was written and verified first; the program copy was never made.
        EXPECT_TRUE(fs::is_regular_file(updates() / "update.msi"));
        EXPECT_FALSE(fs::exists(updates() / "VTCUpdateHelper.exe"));
    }
}

// The package's digest and size still match, so it downloads and is written, but signature
// verification against the other key's pin stops staging before the helper is copied.
TEST_F(StagingTest, APackageThatFailsVerificationStagesNothingFurther) {
    // The digest matches what is served, but the package is not signed by the pinned key.
    environment_.trust.publisher_key_sha256 = other_->key_pin;
    EXPECT_FALSE(stage());
    EXPECT_TRUE(fs::is_regular_file(updates() / "update.msi"));
    EXPECT_FALSE(fs::exists(updates() / "VTCUpdateHelper.exe"));
}

// The controller with the real transport and prepare function: a manifest from the API host
// offers the package the download host serves; the run ends with the staged update.
TEST_F(StagingTest, TheControllerStagesWhatTheManifestOffers) {
    test::TlsTestServer api{ca_, {hosts::kPrimaryApiHostUtf8}};
    windows_http::ClientConfig api_config;
    api_config.user_agent = L"Velotrace/1.0";
    api_config.host = hosts::kPrimaryApiHost;
    api_config.max_request_body = 16384;
    api_config.max_response_body = 131072;
    api_config.timeout_ms = 15000;
    overrides_.push_back(std::make_unique<platform::WinHttpTransportOverrides>(
        test::routing(ca_, {api.connect_to(hosts::kPrimaryApiHostUtf8)})));
    auto api_client = windows_http::Client::create_with_backend(
        api_config, windows_http::create_winhttp_backend(overrides_.back().get()));
    windows_http::override_api_clients(api_client.get(), nullptr, false);

    const WindowsUpdateRelease offered = release_of(body_);
    test::ManifestMembers manifest = test::manifest_members("1.2.3", kBuild);
    for (auto& [name, value] : manifest) {
        if (name == "package_sha256") {
            value = test::quoted(offered.package_sha256);
        } else if (name == "package_size") {
            value = std::to_string(offered.package_size);
        }
    }
    api.set_handler([&](const test::TestRequest&) {
        return test::respond(200, test::manifest_json(manifest));
    });

    struct Sink final : WindowsUpdateEventSink {
        bool publish(WindowsUpdateEvent event) override {
            std::lock_guard lock(mutex);
            events.push_back(std::move(event));
            return true;
        }
        std::mutex mutex;
        std::vector<WindowsUpdateEvent> events;
    };
    auto sink = std::make_shared<Sink>();
    // The environment is copied into the lambda, so the prepare function does not read the fixture
    // while the controller runs it.
    const PrepareEnvironment environment = environment_;
    WindowsUpdateController controller(
        std::make_shared<WindowsUpdateHttpTransport>("en"), kInstalled, sink,
        [environment](const WindowsUpdateRelease& release, int installed,
                      windows_http::CancellableWait& wait,
                      const WindowsUpdateProgressCallback& progress, int* status) {
            return prepare_windows_update(release, installed, wait, progress, status, environment);
        });
    ASSERT_TRUE(controller.install(offered));
    // Polls every 5 ms for at most 24000 rounds, about two minutes, until the controller is no
    // longer busy.
    for (int i = 0; i < 24000 && controller.is_busy(); ++i) {
        std::this_thread::sleep_for(5ms);
    }
    // Cleared before api_client goes out of scope at the end of the test.
    windows_http::override_api_clients(nullptr, nullptr, false);
    std::lock_guard lock(sink->mutex);
    ASSERT_GE(sink->events.size(), 4u);
    const WindowsUpdateEvent& last = sink->events.back();
    EXPECT_FALSE(last.is_progress);
    EXPECT_EQ(last.status, WindowsUpdateCheckStatus::UpdateAvailable);
    ASSERT_TRUE(last.prepared);
    EXPECT_EQ(last.prepared->release.package_sha256, offered.package_sha256);
    // The run starts with a Checking report, and its last progress report is Verifying, just
    // before the final event that carries the prepared update.
    EXPECT_EQ(sink->events.front().progress.phase, WindowsUpdateProgress::Checking);
    EXPECT_EQ(sink->events[sink->events.size() - 2].progress.phase,
              WindowsUpdateProgress::Verifying);
    // The "en" given to the transport appears as the lang parameter of the manifest request.
    EXPECT_EQ(api.requests()[0].target, "/velotrace/api/windows-app-update?notes=1&lang=en");
}

} // namespace
