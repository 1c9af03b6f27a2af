// The update notice: the cache file's format, the build comparison, the day rhythm with a fake
// clock, stopping during a fetch, and the whole road from a manifest server on 127.0.0.1 to a
// callback on the UI thread.

#include "plugin_services/update_notice.h"

#include "net/api_route.h"
#include "net/hosts.h"
#include "net/http_backend.h"
#include "net/http_client.h"
#include "platform/ui/ui_mailbox.h"
#include "plugin_services/host_sync_notifier.h"
#include "tests/net/fake_backend.h"
#include "tests/net/manifest_text.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tls_test_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

namespace vtc {
namespace {

using namespace std::chrono_literals;
using Release = PluginUpdateRelease;
using test::read_file;
using test::ScopedEnv;
namespace fs = std::filesystem;

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kLast = 1700000000;

// The cache text is a format line "1", the last-check time, then the build and the version only
// when the release is valid; the version line ends the text with no LF after it.
TEST(PluginUpdateCache, Format) {
    EXPECT_EQ(format_plugin_update_cache({kLast, Release{"1.2.3", 202612011}}),
              "1\n1700000000\n202612011\n1.2.3");
    // Without a release, the text stops right after the LF that closes the last-check line.
    EXPECT_EQ(format_plugin_update_cache({kLast, std::nullopt}), "1\n1700000000\n");
    // An invalid release is not written.
    EXPECT_EQ(format_plugin_update_cache({kLast, Release{"1.2", 5}}), "1\n1700000000\n");
}

// Parsing is all or nothing: every malformed case below expects last_check 0 and no release, not a
// partly filled cache. The accepted cases show that leading zeros are allowed in every number.
TEST(PluginUpdateCache, Parse) {
    struct Case {
        std::string text;
        std::int64_t last_check;
        std::optional<Release> release;
    };
    // "1." is 2 characters, plus 29 twos, plus ".3" is 2, giving 33; a version this long is
    // rejected although its shape is valid.
    const std::string v33 = "1." + std::string(29, '2') + ".3"; // 33 characters
    const Case cases[] = {
        {"1\n1700000000\n", kLast, std::nullopt},
        {"1\n1700000000\n202612011\n1.2.3", kLast, Release{"1.2.3", 202612011}},
        {"1\n0001700000000\n007\n01.002.3", kLast, Release{"01.002.3", 7}}, // leading zeros
        {"1\n1700000000", 0, std::nullopt},                                 // no final LF
        {"1\n", 0, std::nullopt},
        {"2\n1700000000\n", 0, std::nullopt},
        {"1\n1700000000\n202612011\n1.2.3\n", 0, std::nullopt}, // LF after the version
        {"1\n1700000000\n5\n1.2", 0, std::nullopt},
        {"1\n1700000000\n5\n1..2", 0, std::nullopt},
        {"1\n1700000000\n5\n.1.2", 0, std::nullopt},
        {"1\n1700000000\n5\n1.2.", 0, std::nullopt},
        {"1\n1700000000\n5\n1.2.3a", 0, std::nullopt},
        {"1\n1700000000\n5\n" + v33, 0, std::nullopt},
        {"1\n1700000000\n0\n1.2.3", 0, std::nullopt},
        {"1\n1700000000\n-5\n1.2.3", 0, std::nullopt},
        {"1\n1700000000\n2147483648\n1.2.3", 0, std::nullopt}, // beyond 32 bits
        {"1\n1700000000\nx\n1.2.3", 0, std::nullopt},
        {"1\n+1700000000\n", 0, std::nullopt},
        {"1\n 1700000000\n", 0, std::nullopt},
        {"1\n1700000000\r\n", 0, std::nullopt},
        {"1\n-1700000000\n", 0, std::nullopt},
        {"1\n0\n", 0, std::nullopt},
        {"1\n\n", 0, std::nullopt},
        {"1\n99999999999999999999\n", 0, std::nullopt},
        {"1\n1700000000\n5\n" + std::string(120, '1'), 0, std::nullopt}, // over 128 bytes
    };
    // Each expectation streams the input text, so a failing case names itself in the test output.
    for (const auto& c : cases) {
        const PluginUpdateCache cache = parse_plugin_update_cache(c.text);
        EXPECT_EQ(cache.last_check, c.last_check) << c.text;
        EXPECT_EQ(cache.release, c.release) << c.text;
    }
}

// By the comment on the first check, 2026100601 compares as the nine-digit 202610061, which is
// older. 2026100602 gets no such alias here and counts as newer. An equal build is never newer.
TEST(PluginUpdateRelease, NewerWithTheBuildAlias) {
    EXPECT_FALSE(is_newer_plugin_build(2026100601, 202611281)); // counts as 202610061
    EXPECT_TRUE(is_newer_plugin_build(202611282, 202611281));
    EXPECT_FALSE(is_newer_plugin_build(202611281, 202611281));
    EXPECT_TRUE(is_newer_plugin_build(2026100602, 202611281));
}

// Dependencies over memory, with a clock the test sets.
class FakeWorld {
public:
    // Atomic because the checker's worker reads it through now_seconds while the test thread moves
    // the clock.
    std::atomic<std::int64_t> now{kLast};
    // By default a fetch finds nothing, which is how the tests model a failed fetch.
    std::function<std::optional<Release>()> fetch = [] { return std::nullopt; };

    // Every hook captures this, so a FakeWorld must outlive each checker built from its
    // dependencies. Each hook records under mutex_ and then notifies changed_, which wakes the
    // wait_ helpers.
    PluginUpdateCheckerDependencies dependencies() {
        PluginUpdateCheckerDependencies d;
        // Counts the fetch and snapshots the cache before calling fetch. This lets a test see what
        // had been stored before the fetch began. fetch() runs outside the lock because a fetch
        // may block in wait_cancelled, which takes the same mutex.
        d.fetch_latest = [this] {
            {
                std::lock_guard lock(mutex_);
                ++fetches_;
                cache_at_fetch_ = cache_;
            }
            changed_.notify_all();
            return fetch();
        };
        d.read_cache = [this] {
            std::lock_guard lock(mutex_);
            return cache_;
        };
        d.write_cache = [this](const std::string& text) {
            {
                std::lock_guard lock(mutex_);
                cache_ = text;
                ++writes_;
            }
            changed_.notify_all();
        };
        d.now_seconds = [this] { return now.load(); };
        // Sets the flag that wait_cancelled waits on, which releases a fetch blocked there.
        d.cancel_fetch = [this] {
            {
                std::lock_guard lock(mutex_);
                cancelled_ = true;
            }
            changed_.notify_all();
        };
        return d;
    }

    // Records every notification in arrival order, including nullopt ones, for wait_notified and
    // notified() to inspect.
    PluginUpdateCallback subscriber() {
        return [this](std::optional<Release> release) {
            {
                std::lock_guard lock(mutex_);
                notified_.push_back(std::move(release));
            }
            changed_.notify_all();
        };
    }

    void set_cache(std::string text) {
        std::lock_guard lock(mutex_);
        cache_ = std::move(text);
    }
    std::string cache() {
        std::lock_guard lock(mutex_);
        return cache_;
    }
    std::string cache_at_fetch() {
        std::lock_guard lock(mutex_);
        return cache_at_fetch_;
    }
    int fetches() {
        std::lock_guard lock(mutex_);
        return fetches_;
    }
    std::vector<std::optional<Release>> notified() {
        std::lock_guard lock(mutex_);
        return notified_;
    }
    // Waits until `count` notifications arrived; then gives late ones a moment.
    bool wait_notified(std::size_t count) {
        std::unique_lock lock(mutex_);
        const bool reached =
            changed_.wait_for(lock, 60s, [&] { return notified_.size() >= count; });
        // The lock is dropped before the grace sleep so late callbacks can still record; a test
        // then sees them in notified().
        lock.unlock();
        std::this_thread::sleep_for(50ms);
        return reached;
    }
    // Waits until `count` fetches began: what the worker does before a fetch is done then.
    bool wait_fetches(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return fetches_ >= count; });
    }
    // Waits for the cancel however long it takes: a checker that never cancels holds the test.
    void wait_cancelled() {
        std::unique_lock lock(mutex_);
        // No timeout here, unlike the other waits.
        changed_.wait(lock, [&] { return cancelled_; });
    }
    bool cancelled() {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

private:
    // Guards every field below it; now is the only shared field it does not cover.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string cache_;
    std::string cache_at_fetch_;
    int fetches_ = 0;
    int writes_ = 0;
    bool cancelled_ = false;
    std::vector<std::optional<Release>> notified_;
};

// Its build matches the cache texts used below, and the checker announces it, so it counts as
// newer than kPluginCurrentBuild.
const Release kNewer{"1.2.4", 202612011};

// The cache's last check is only 3600 seconds old, so the check is not due. The one notification
// must come from the cache, with no fetch.
TEST(PluginUpdateChecker, ARecentCheckOnlyNotifiesFromTheCache) {
    FakeWorld world;
    world.set_cache("1\n" + std::to_string(kLast) + "\n202612011\n1.2.4");
    world.now = kLast + 3600;
    PluginUpdateChecker checker(kPluginCurrentBuild, world.dependencies());
    // The first request always wakes the worker: nothing is published yet.
    checker.request_if_due();
    // The subscriber still receives the cached release although it subscribed after the first
    // request.
    auto sub = checker.subscribe(world.subscriber());
    ASSERT_TRUE(world.wait_notified(1));
    EXPECT_EQ(world.fetches(), 0);
    EXPECT_EQ(world.notified().front(), kNewer);
    // Published now: a request 3600 seconds after the last check does nothing.
    const std::size_t before = world.notified().size();
    // The 100 ms sleep gives the worker time to wrongly notify or fetch before the counts are
    // checked.
    checker.request_if_due();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(world.notified().size(), before);
    EXPECT_EQ(world.fetches(), 0);
}

// now is exactly one day after the last check, which is due. The checker must write the new time
// before fetching, then notify twice: first from the cache, then with the fetched release.
TEST(PluginUpdateChecker, ADueCheckStoresItsTimeBeforeFetching) {
    FakeWorld world;
    world.set_cache("1\n" + std::to_string(kLast) + "\n");
    world.now = kLast + kDay;
    world.fetch = [] { return kNewer; };
    PluginUpdateChecker checker(kPluginCurrentBuild, world.dependencies());
    auto sub = checker.subscribe(world.subscriber());
    ASSERT_TRUE(world.wait_notified(2));
    EXPECT_EQ(world.fetches(), 1);
    // At fetch time the cache already holds kLast + kDay and no release, so a fetch that never
    // returns still counts as the day's check.
    EXPECT_EQ(world.cache_at_fetch(), "1\n" + std::to_string(kLast + kDay) + "\n");
    EXPECT_EQ(world.cache(), "1\n" + std::to_string(kLast + kDay) + "\n202612011\n1.2.4");
    const auto notified = world.notified();
    ASSERT_EQ(notified.size(), 2u);
    EXPECT_EQ(notified[0], std::nullopt); // the cache knew no release
    EXPECT_EQ(notified[1], kNewer);

    // A day later once more; a clock that went back also makes a check due.
    world.now = kLast + 2 * kDay;
    // Each due request adds two more notifications, so the expected counts go 2, 4, 6 with one
    // fetch per request.
    checker.request_if_due();
    ASSERT_TRUE(world.wait_notified(4));
    EXPECT_EQ(world.fetches(), 2);
    // kLast is below the stored kLast + 2 * kDay, and this backwards clock also triggers a fetch.
    world.now = kLast;
    checker.request_if_due();
    ASSERT_TRUE(world.wait_notified(6));
    EXPECT_EQ(world.fetches(), 3);
}

// The default fetch returns nothing here. The time is still advanced, the cached release survives,
// and a request 60 seconds later is not due.
TEST(PluginUpdateChecker, AFailedFetchStillCountsAsTheDaysCheck) {
    FakeWorld world;
    world.set_cache("1\n" + std::to_string(kLast) + "\n202612011\n1.2.4");
    world.now = kLast + kDay;
    PluginUpdateChecker checker(kPluginCurrentBuild, world.dependencies());
    auto sub = checker.subscribe(world.subscriber());
    ASSERT_TRUE(world.wait_notified(1));
    ASSERT_TRUE(world.wait_fetches(1)); // the cache's notice comes before the fetch
    EXPECT_EQ(world.fetches(), 1);
    // A failed fetch sends no nullopt after the cache's notice.
    EXPECT_EQ(world.notified().size(), 1u); // no second notification
    // The earlier release is kept alongside the new check time.
    EXPECT_EQ(world.cache(), "1\n" + std::to_string(kLast + kDay) + "\n202612011\n1.2.4");
    world.now = kLast + kDay + 60;
    checker.request_if_due();
    std::this_thread::sleep_for(100ms);
    // The request 60 seconds after the failed day's check finds it not due, so no second fetch
    // happens.
    EXPECT_EQ(world.fetches(), 1);
}

// Both the plainly older build and the aliased 2026100601 are stored but every notification stays
// nullopt. The empty cache parses with last_check 0, so the first check is due at kLast.
TEST(PluginUpdateChecker, AnOlderReleaseIsKeptButNotAnnounced) {
    for (const Release& fetched : {Release{"1.1.0", 202611281}, Release{"1.0.9", 2026100601}}) {
        FakeWorld world;
        world.now = kLast;
        world.fetch = [fetched] { return fetched; };
        PluginUpdateChecker checker(kPluginCurrentBuild, world.dependencies());
        auto sub = checker.subscribe(world.subscriber());
        ASSERT_TRUE(world.wait_notified(2));
        for (const auto& notified : world.notified()) {
            EXPECT_EQ(notified, std::nullopt);
        }
        EXPECT_EQ(world.cache(), format_plugin_update_cache({kLast, fetched}));
    }
}

// A clock that reports 0, a missing fetch hook, or build 0 each still gives one notification but
// no fetch. The world is shared across variants, so its count grows to variant + 1. Each checker
// is destroyed at the end of its iteration.
TEST(PluginUpdateChecker, WithoutAClockOrFetchOrBuildItOnlyNotifies) {
    FakeWorld world;
    world.fetch = [] { return kNewer; };
    for (int variant = 0; variant < 3; ++variant) {
        auto deps = world.dependencies();
        std::int32_t build = kPluginCurrentBuild;
        if (variant == 0) {
            deps.now_seconds = [] { return std::int64_t{0}; };
        } else if (variant == 1) {
            deps.fetch_latest = nullptr;
        } else {
            build = 0;
        }
        PluginUpdateChecker checker(build, deps);
        auto sub = checker.subscribe(world.subscriber());
        ASSERT_TRUE(world.wait_notified(static_cast<std::size_t>(variant + 1)));
    }
    EXPECT_EQ(world.fetches(), 0);
}

// The throwing and the empty callback are subscribed before the recorder. The recorder still
// receives its notification, so delivery continues past both.
TEST(PluginUpdateChecker, OneThrowingSubscriberDoesNotSilenceTheOthers) {
    FakeWorld world;
    world.now = kLast;
    PluginUpdateChecker checker(kPluginCurrentBuild, world.dependencies());
    auto thrower = checker.subscribe([](auto) { throw std::runtime_error("subscriber"); });
    auto empty = checker.subscribe(PluginUpdateCallback());
    auto sub = checker.subscribe(world.subscriber());
    EXPECT_TRUE(world.wait_notified(1));
}

TEST(PluginUpdateChecker, StoppingCancelsABlockedFetchAndNotifiesNobody) {
    FakeWorld world;
    world.now = kLast;
    // The fetch blocks until cancel_fetch runs, so the only way out is the checker's own stop.
    world.fetch = [&world] {
        world.wait_cancelled();
        return kNewer; // a valid release that arrives after stopping began
    };
    auto checker = std::make_unique<PluginUpdateChecker>(kPluginCurrentBuild, world.dependencies());
    auto sub = checker->subscribe(world.subscriber());
    ASSERT_TRUE(world.wait_notified(1));
    ASSERT_TRUE(world.wait_fetches(1));
    checker.reset(); // returns only once the fetch was cancelled
    EXPECT_TRUE(world.cancelled());
    // Only the cache's notification arrived; the release returned after cancel was dropped.
    EXPECT_EQ(world.notified().size(), 1u);
}

// Releases without a retain are ignored rather than counted down. One retain then yields an
// instance that stays the same across calls, and after the last release a new retain brings an
// instance back.
TEST(PluginUpdateChecker, ReleasingMoreThanRetainingIsHarmless) {
    PluginUpdateChecker::release();
    PluginUpdateChecker::release();
    PluginUpdateChecker::retain();
    PluginUpdateChecker* first = PluginUpdateChecker::instance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(PluginUpdateChecker::instance(), first);
    PluginUpdateChecker::release(); // the last one: the checker goes
    PluginUpdateChecker::release();
    PluginUpdateChecker::retain();
    EXPECT_NE(PluginUpdateChecker::instance(), nullptr);
    PluginUpdateChecker::release();
}

// The default dependencies against a manifest server on 127.0.0.1 (the API host names are
// routed there), with the cache file under a private per-user folder.
class UpdateNoticeRoad : public ::testing::Test {
protected:
    // Each API host gets a client whose transport connects to the matching local TLS server. Both
    // are installed as the API clients the default dependencies use.
    UpdateNoticeRoad() {
        primary_client_ =
            routed_client(primary_, hosts::kPrimaryApiHost, hosts::kPrimaryApiHostUtf8);
        alternate_client_ =
            routed_client(alternate_, hosts::kAlternateApiHost, hosts::kAlternateApiHostUtf8);
        windows_http::override_api_clients(primary_client_.get(), alternate_client_.get(), false);
    }
    ~UpdateNoticeRoad() override {
        // The overrides are cleared before the clients shut down, so no request can reach a client
        // that is closing.
        windows_http::override_api_clients(nullptr, nullptr, false);
        primary_client_->shutdown(5000);
        alternate_client_->shutdown(5000);
    }

    std::unique_ptr<windows_http::Client>
    routed_client(test::TlsTestServer& server, const wchar_t* host, const char* host_utf8) {
        overrides_.push_back(std::make_unique<platform::WinHttpTransportOverrides>(
            test::routing(ca_, {server.connect_to(host_utf8)})));
        return windows_http::Client::create_with_backend(
            test::test_config(host), windows_http::create_winhttp_backend(overrides_.back().get()));
    }

    // Member order matters: the folder exists before APPDATA points at it, and ca_ exists before
    // the servers that use it; destruction runs in reverse.
    test::TempDir folder_;
    ScopedEnv appdata_{"APPDATA", folder_.path().string()};
    test::TestCertificateAuthority ca_;
    test::TlsTestServer primary_{ca_, {hosts::kPrimaryApiHostUtf8}};
    test::TlsTestServer alternate_{ca_, {hosts::kAlternateApiHostUtf8}};
    std::vector<std::unique_ptr<platform::WinHttpTransportOverrides>> overrides_;
    std::unique_ptr<windows_http::Client> primary_client_;
    std::unique_ptr<windows_http::Client> alternate_client_;
};

TEST_F(UpdateNoticeRoad, ANewerReleaseReachesTheUiThreadOnceADay) {
    // The primary server answers every request with release 1.3.0, build 202612011.
    primary_.set_handler([](const test::TestRequest&) {
        return test::respond(200, test::manifest_json(test::manifest_members("1.3.0", 202612011)));
    });
    std::atomic<std::int64_t> now{kLast};
    auto deps = default_plugin_update_dependencies();
    // Only the clock is replaced; fetch, cache file and cancel stay the default ones.
    deps.now_seconds = [&now] { return now.load(); };

    auto notifier = HostSyncNotifier::create();
    std::vector<std::optional<Release>> shown; // UI thread only
    std::vector<std::thread::id> shown_on;
    auto checker = std::make_unique<PluginUpdateChecker>(kPluginCurrentBuild, deps);
    // The callback holds its own reference, keeping the notifier alive for posts made from the
    // worker thread.
    std::shared_ptr<HostSyncNotifier> held = notifier;
    // The callback runs on the checker's worker and only posts. shown and shown_on are touched
    // solely when the test thread pumps the UI queue.
    auto sub = checker->subscribe([held, &shown, &shown_on](std::optional<Release> release) {
        held->post([release, &shown, &shown_on] {
            shown.push_back(release);
            shown_on.push_back(std::this_thread::get_id());
        });
    });
    // The loop pumps until the newest shown value is the server's release, or 60 seconds pass.
    // Earlier cache notices may come before it.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline &&
           (shown.empty() || shown.back() != Release{"1.3.0", 202612011})) {
        platform::pump_ui_thread();
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), (Release{"1.3.0", 202612011}));
    // Every post ran on the test thread, which is the thread that pumps.
    for (const auto& id : shown_on) {
        EXPECT_EQ(id, std::this_thread::get_id());
    }
    EXPECT_EQ(primary_.request_count(), 1u);
    const auto cache_path = folder_.path() / "Velotrace" / "plugin-update-cache-v1";
    // The stored time is kLast because the fake clock still reads kLast.
    EXPECT_EQ(read_file(cache_path), "1\n1700000000\n202612011\n1.3.0");
    // The checker is stopped before the clock moves and before a second checker reuses deps.
    checker.reset();

    // A later start on the same day reads the cache and asks the server nothing.
    now = kLast + 3600;
    std::vector<std::optional<Release>> again;
    // 3600 seconds after the stored check, the new checker is not due. Its only notification comes
    // from the cache file.
    checker = std::make_unique<PluginUpdateChecker>(kPluginCurrentBuild, deps);
    auto sub2 = checker->subscribe([held, &again](std::optional<Release> release) {
        held->post([release, &again] { again.push_back(release); });
    });
    const auto second_deadline = std::chrono::steady_clock::now() + 60s;
    while (again.empty() && std::chrono::steady_clock::now() < second_deadline) {
        platform::pump_ui_thread();
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again.front(), (Release{"1.3.0", 202612011}));
    checker.reset();
    // Still a single server request in total, and the alternate host was never asked.
    EXPECT_EQ(primary_.request_count(), 1u);
    EXPECT_EQ(alternate_.request_count(), 0u);
}

// The cache file is the user's alone, also when it is written over one that others could read.
TEST(UpdateNoticeCacheFile, StaysTheOwnersAlone) {
    test::TempDir folder;
    ScopedEnv appdata("APPDATA", folder.path().string());
    const auto cache_path = folder.path() / "Velotrace" / "plugin-update-cache-v1";
    // Masks the status down to permission bits, so file-type bits do not affect the comparisons.
    const auto perms = [&] { return fs::status(cache_path).permissions() & fs::perms::all; };
    write_plugin_update_cache_file("1\n1700000000\n");
    EXPECT_EQ(perms(), fs::perms::owner_read | fs::perms::owner_write);
    // Widening the mode first shows the rewrite narrows an existing file back to owner-only, not
    // just a new one.
    fs::permissions(cache_path, fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::add);
    write_plugin_update_cache_file("1\n1700003600\n");
    EXPECT_EQ(read_plugin_update_cache_file(), "1\n1700003600\n");
    EXPECT_EQ(perms(), fs::perms::owner_read | fs::perms::owner_write);
}

} // namespace
} // namespace vtc
