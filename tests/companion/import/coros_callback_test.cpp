// The COROS hand-off: the record, and the hand-off between the waiting window's socket and a
// second process (the real program in "--coros-callback" mode). The callback URL's rule is
// tested with it (tests/activity_import/coros/urls_test.cpp).

#include "companion/import/coros_callback.h"

#include "platform/process/local_socket.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_ui.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vtc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kState = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_AbCdE";
const std::string kPrefix = std::string(activity::kCorosCallbackBase) + "?";

std::string url_with(const std::string& query) {
    return kPrefix + query;
}

TEST(CorosCallbackRecord, CarriesTheUrlAsUtf16WithOneNul) {
    const std::string url = url_with("state=" + kState);
    const std::vector<std::uint8_t> record = callback_record(url);
    ASSERT_EQ(record.size(), 8 + (url.size() + 1) * 2);
    EXPECT_EQ((std::vector<std::uint8_t>(record.begin(), record.begin() + 8)),
              (std::vector<std::uint8_t>{
                  0x43, 0x43, 0x54, 0x56, static_cast<std::uint8_t>(record.size() - 8),
                  static_cast<std::uint8_t>((record.size() - 8) >> 8), 0, 0}));
    EXPECT_EQ(record[8], 'v');
    EXPECT_EQ(record[9], 0);
    const std::span<const std::uint8_t> payload = std::span(record).subspan(8);
    EXPECT_EQ(callback_record_url(payload), url);
    const std::vector<std::uint8_t> smallest = {'a', 0, 0, 0};
    EXPECT_EQ(callback_record_url(smallest), "a");
    const std::vector<std::uint8_t> largest = [] {
        std::vector<std::uint8_t> bytes;
        for (int i = 0; i < 8192; ++i) {
            bytes.insert(bytes.end(), {'a', 0});
        }
        bytes.insert(bytes.end(), {0, 0});
        return bytes;
    }();
    EXPECT_EQ(largest.size(), 16386u);
    EXPECT_TRUE(callback_record_url(largest).has_value());
    std::vector<std::uint8_t> too_large = largest;
    too_large.insert(too_large.begin(), {'a', 0});
    EXPECT_FALSE(callback_record_url(too_large).has_value());
    EXPECT_FALSE(callback_record_url(std::vector<std::uint8_t>{0, 0}).has_value());
    EXPECT_FALSE(callback_record_url(std::vector<std::uint8_t>{'a', 0, 0}).has_value());
    EXPECT_FALSE(callback_record_url(std::vector<std::uint8_t>{'a', 0, 'b', 0}).has_value());
    EXPECT_FALSE(callback_record_url(std::vector<std::uint8_t>{0, 0, 'b', 0, 0, 0}).has_value());
    EXPECT_FALSE(callback_record_url(std::vector<std::uint8_t>{0xE9, 0, 0, 0}).has_value());
}

// A waiting window (the fake port), its socket in a private runtime folder, and the second
// process started as the desktop would start it.
class CorosHandOff : public ::testing::Test {
protected:
    CorosHandOff() : runtime_(folder_.path() / "run") {
        fs::create_directory(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all);
        environment_["XDG_RUNTIME_DIR"] = runtime_.string();
    }

    platform::EnvironmentLookup lookup() const {
        return [this](const char* name) -> const char* {
            const auto it = environment_.find(name);
            return it == environment_.end() ? nullptr : it->second.c_str();
        };
    }

    std::unique_ptr<CallbackWait> listen(const std::string& state = kState) {
        return listen_for_coros_callback(
            window_, lookup(), state,
            [this](std::uint32_t tag, std::span<const std::uint8_t> data) {
                tags_.push_back(tag);
                payloads_.emplace_back(data.begin(), data.end());
                return accept_;
            });
    }

    // Delivers what the watched sockets have, as the window's loop would.
    void pump(std::unique_ptr<CallbackWait>& wait, std::chrono::milliseconds period) {
        const auto end = std::chrono::steady_clock::now() + period;
        while (std::chrono::steady_clock::now() < end) {
            std::vector<pollfd> fds;
            std::vector<int> ids;
            for (const auto& [watch, fd] : window_.watches) {
                fds.push_back({fd, POLLIN, 0});
                ids.push_back(watch);
            }
            if (fds.empty() || ::poll(fds.data(), fds.size(), 5) <= 0) {
                std::this_thread::sleep_for(2ms);
                continue;
            }
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].revents != 0 && wait) {
                    wait->on_readable(ids[i]);
                }
            }
        }
    }

    struct Run {
        int exit_code = -1;
        std::chrono::milliseconds took{0};
    };

    // The program's "--coros-callback" mode in a process of its own, while the window's loop
    // turns.
    Run forward(const std::string& url, std::unique_ptr<CallbackWait>* wait = nullptr) {
        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string_view(*e).rfind("XDG_RUNTIME_DIR=", 0) != 0) {
                env_text.emplace_back(*e);
            }
        }
        env_text.push_back("XDG_RUNTIME_DIR=" + environment_.at("XDG_RUNTIME_DIR"));
        std::vector<char*> envp;
        for (std::string& e : env_text) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        std::string program = VTC_COMPANION_PROGRAM_FILE;
        std::string option = "--coros-callback";
        std::string argument = url;
        char* argv[] = {program.data(), option.data(), argument.data(), nullptr};
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
        Run run;
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (wait != nullptr) {
                pump(*wait, 5ms);
            } else {
                std::this_thread::sleep_for(5ms);
            }
        }
        run.took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        return run;
    }

    test::TempDir folder_;
    fs::path runtime_;
    std::map<std::string, std::string> environment_;
    test::FakeWindow window_;
    bool accept_ = true;
    std::vector<std::uint32_t> tags_;
    std::vector<std::vector<std::uint8_t>> payloads_;
};

TEST_F(CorosHandOff, TheAwaitedCallbackReachesTheWindowAndIsAnswered) {
    auto wait = listen();
    ASSERT_NE(wait, nullptr);
    const fs::path private_folder = runtime_ / "velotrace";
    EXPECT_EQ(fs::status(private_folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::is_socket(private_folder / ("coros-" + kState + ".sock")));
    const std::string url = url_with("state=" + kState + "&requestId=R");
    EXPECT_EQ(forward(url, &wait).exit_code, 0);
    ASSERT_EQ(tags_.size(), 1u);
    EXPECT_EQ(tags_[0], kCallbackRecordTag);
    EXPECT_EQ(callback_record_url(payloads_[0]), url);
    // A refusal by the window: the sender fails, and the wait goes on.
    accept_ = false;
    EXPECT_EQ(forward(url, &wait).exit_code, 2);
    EXPECT_EQ(tags_.size(), 2u);
    // The wait ends with its socket.
    wait.reset();
    EXPECT_FALSE(fs::exists(private_folder / ("coros-" + kState + ".sock")));
    EXPECT_TRUE(window_.watches.empty());
}

TEST_F(CorosHandOff, ACallbackWithoutItsWaitingWindowFails) {
    const std::string url = url_with("state=" + kState + "&requestId=R");
    // No folder yet, then a folder with another state's socket, then a socket left behind.
    EXPECT_EQ(forward(url).exit_code, 2);
    auto other = listen(std::string(43, 'Z'));
    EXPECT_EQ(forward(url, &other).exit_code, 2);
    platform::UniqueFd folder;
    ASSERT_EQ(platform::open_private_runtime_folder(lookup(), kCallbackFolder, false, folder), 0);
    platform::UniqueFd stale;
    ASSERT_EQ(platform::listen_in_folder(folder.get(), callback_socket_name(kState), stale), 0);
    stale.reset();
    EXPECT_EQ(forward(url).exit_code, 2);
    // A malformed URL is refused before anything is sent; so is a missing runtime folder.
    EXPECT_EQ(forward(url_with("state=short")).exit_code, 2);
    environment_["XDG_RUNTIME_DIR"] = "relative/run";
    EXPECT_EQ(forward(url).exit_code, 2);
    EXPECT_TRUE(tags_.empty());
}

TEST_F(CorosHandOff, RecordsOfTheWrongSizeAreRefusedUnread) {
    accept_ = false; // the window's own checks are the window's tests
    auto wait = listen();
    ASSERT_NE(wait, nullptr);
    platform::UniqueFd folder;
    ASSERT_EQ(platform::open_private_runtime_folder(lookup(), kCallbackFolder, false, folder), 0);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool reaches_window;
    };
    const std::vector<Case> cases = {
        {"too large", {0x43, 0x43, 0x54, 0x56, 0x04, 0x40, 0, 0, 'a', 0}, false}, // 16388
        {"empty", {0x43, 0x43, 0x54, 0x56, 0, 0, 0, 0}, true},
        {"odd", {0x43, 0x43, 0x54, 0x56, 3, 0, 0, 0, 'a', 0, 0}, true},
    };
    for (const Case& c : cases) {
        tags_.clear();
        platform::UniqueFd client;
        ASSERT_EQ(platform::connect_in_folder(folder.get(), callback_socket_name(kState), client),
                  0);
        std::size_t sent = 0;
        ASSERT_EQ(platform::send_some(client.get(), c.bytes.data(), c.bytes.size(), sent), 0);
        // The window's loop turns until the answer is there.
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        while (platform::wait_socket(client.get(), true, 0) != 0 &&
               std::chrono::steady_clock::now() < give_up) {
            pump(wait, 5ms);
        }
        std::uint8_t reply = 9;
        std::size_t got = 0;
        ASSERT_EQ(platform::wait_socket(client.get(), true, 0), 0) << c.name;
        ASSERT_EQ(platform::receive_some(client.get(), &reply, 1, got), 0) << c.name;
        EXPECT_EQ(got, 1u) << c.name;
        EXPECT_EQ(reply, 0) << c.name;
        EXPECT_EQ(tags_.size(), c.reaches_window ? 1u : 0u) << c.name;
    }
    // A sender that stops in the middle is dropped once its time is up.
    platform::UniqueFd slow;
    // The connection is accepted after this, so its time runs out no earlier than this plus the
    // deadline.
    const auto connected = std::chrono::steady_clock::now();
    ASSERT_EQ(platform::connect_in_folder(folder.get(), callback_socket_name(kState), slow), 0);
    const std::uint8_t half[] = {0x43, 0x43, 0x54};
    std::size_t sent = 0;
    platform::send_some(slow.get(), half, sizeof half, sent);
    ASSERT_TRUE(test::eventually([&] {
        pump(wait, 5ms);
        return window_.watches.size() == 2;
    }));
    EXPECT_EQ(window_.timers.count(kCallbackSweepTimer), 1u);
    wait->on_timer(kCallbackSweepTimer);
    // Kept while its time lasts. On a machine so loaded that its time ran out meanwhile, the
    // sweep rightly drops it already.
    if (std::chrono::steady_clock::now() < connected + kCallbackDeadline) {
        EXPECT_EQ(window_.watches.size(), 2u);
    }
    std::this_thread::sleep_for(kCallbackDeadline + 100ms);
    wait->on_timer(kCallbackSweepTimer);
    EXPECT_EQ(window_.watches.size(), 1u);
    EXPECT_EQ(window_.timers.count(kCallbackSweepTimer), 0u);
}

TEST_F(CorosHandOff, TheSenderGivesUpAfterFiveSeconds) {
    // A window that takes the connection but never answers.
    platform::UniqueFd folder;
    ASSERT_EQ(platform::open_private_runtime_folder(lookup(), kCallbackFolder, true, folder), 0);
    platform::UniqueFd mute;
    ASSERT_EQ(platform::listen_in_folder(folder.get(), callback_socket_name(kState), mute), 0);
    const Run run = forward(url_with("state=" + kState)); // ends: it does give up
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_GE(run.took, 4900ms);
}

TEST_F(CorosHandOff, TheRuntimeFolderMustBeThisUsersOwn) {
    // Others' access is taken away; a link in its place is refused.
    fs::create_directory(runtime_ / "velotrace");
    fs::permissions(runtime_ / "velotrace", fs::perms::all);
    auto wait = listen();
    ASSERT_NE(wait, nullptr);
    EXPECT_EQ(fs::status(runtime_ / "velotrace").permissions() & fs::perms::all,
              fs::perms::owner_all);
    wait.reset();
    fs::remove_all(runtime_ / "velotrace");
    fs::create_directory(folder_.path() / "elsewhere");
    fs::create_directory_symlink(folder_.path() / "elsewhere", runtime_ / "velotrace");
    EXPECT_EQ(listen(), nullptr);
    EXPECT_EQ(forward(url_with("state=" + kState)).exit_code, 2);
    if (::geteuid() != 0) {
        return;
    }
    fs::remove(runtime_ / "velotrace");
    fs::create_directory(runtime_ / "velotrace");
    ASSERT_EQ(::chown((runtime_ / "velotrace").c_str(), 65534, 65534), 0);
    EXPECT_EQ(listen(), nullptr);
}

// Another user's process: refused by the window, and the window of another user refused by the
// sender. Needs root to run a process as another user.
TEST_F(CorosHandOff, EachEndRefusesAPeerOfAnotherUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    constexpr uid_t kNobody = 65534;
    fs::permissions(folder_.path(), fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(runtime_, fs::perms::owner_all | fs::perms::others_exec);
    auto wait = listen();
    ASSERT_NE(wait, nullptr);
    const fs::path socket = runtime_ / "velotrace" / callback_socket_name(kState);
    fs::permissions(runtime_ / "velotrace", fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(socket, fs::perms::all);
    const std::vector<std::uint8_t> record = callback_record(url_with("state=" + kState));
    const pid_t intruder = ::fork();
    if (intruder == 0) {
        if (::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0) {
            ::_exit(3);
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::_exit(4);
        }
        (void)::send(fd, record.data(), record.size(), MSG_NOSIGNAL);
        std::uint8_t reply = 9;
        // Closed without an answer (unread data may turn the close into a reset).
        ::_exit(::recv(fd, &reply, 1, 0) <= 0 ? 0 : 5);
    }
    std::unique_ptr<CallbackWait>* waiting = &wait;
    int status = 0;
    while (::waitpid(intruder, &status, WNOHANG) == 0) {
        pump(*waiting, 5ms);
    }
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(tags_.empty());
    wait.reset();

    // The sender, run as nobody, finds a socket of root's in its own folder.
    const fs::path theirs = folder_.path() / "nobody-run";
    fs::create_directory(theirs);
    fs::create_directory(theirs / "velotrace");
    ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown((theirs / "velotrace").c_str(), kNobody, kNobody), 0);
    fs::permissions(theirs / "velotrace", fs::perms::owner_all);
    environment_["XDG_RUNTIME_DIR"] = theirs.string();
    platform::UniqueFd folder(::open((theirs / "velotrace").c_str(), O_RDONLY | O_DIRECTORY));
    platform::UniqueFd planted;
    ASSERT_EQ(platform::listen_in_folder(folder.get(), callback_socket_name(kState), planted), 0);
    ASSERT_EQ(
        ::chown((theirs / "velotrace" / callback_socket_name(kState)).c_str(), kNobody, kNobody),
        0);
    const pid_t sender = ::fork();
    if (sender == 0) {
        if (::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0) {
            ::_exit(3);
        }
        const std::string dir = theirs.string();
        ::_exit(forward_coros_callback(url_with("state=" + kState), [&dir](const char* name) {
            return std::string_view(name) == "XDG_RUNTIME_DIR" ? dir.c_str() : nullptr;
        }));
    }
    ASSERT_EQ(::waitpid(sender, &status, 0), sender);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    // It refused the socket before sending anything, so it had no answer to wait for: whatever
    // connection it made to the planted socket carries no byte.
    pollfd pending{planted.get(), POLLIN, 0};
    if (::poll(&pending, 1, 0) == 1) {
        const platform::UniqueFd taken(::accept(planted.get(), nullptr, nullptr));
        std::uint8_t byte = 0;
        EXPECT_LE(::recv(taken.get(), &byte, 1, MSG_DONTWAIT), 0);
    }
}

} // namespace
} // namespace vtc
