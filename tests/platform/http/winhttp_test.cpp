#include "platform/http/winhttp.h"
#include "platform/http/winhttp_curl.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tls_test_server.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vtc::platform;
using vtc::test::TestCertificateAuthority;
using vtc::test::TestResponse;
using vtc::test::TlsTestServer;

constexpr wchar_t kHost[] = L"api.example.invalid";

TEST(WinHttpErrorMap, CurlCodesBecomeWinHttpNumbers) {
    struct Case {
        int code;
        std::uint32_t error;
        bool secure;
    };
    const Case cases[] = {
        {CURLE_OK, 0, false},
        {CURLE_COULDNT_RESOLVE_HOST, ERROR_WINHTTP_NAME_NOT_RESOLVED, false},
        {CURLE_COULDNT_CONNECT, ERROR_WINHTTP_CANNOT_CONNECT, false},
        {CURLE_PEER_FAILED_VERIFICATION, ERROR_WINHTTP_SECURE_FAILURE, true},
        {CURLE_SSL_CONNECT_ERROR, ERROR_WINHTTP_SECURE_FAILURE, true},
        {CURLE_OPERATION_TIMEDOUT, ERROR_WINHTTP_TIMEOUT, false},
        {CURLE_PARTIAL_FILE, ERROR_WINHTTP_CONNECTION_ERROR, false},
        {CURLE_RECV_ERROR, ERROR_WINHTTP_CONNECTION_ERROR, false},
        {CURLE_WEIRD_SERVER_REPLY, ERROR_WINHTTP_INVALID_SERVER_RESPONSE, false},
        {CURLE_OUT_OF_MEMORY, ERROR_NOT_ENOUGH_MEMORY, false},
        {CURLE_ABORTED_BY_CALLBACK, ERROR_WINHTTP_INTERNAL_ERROR, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(winhttp_error_from_curl_code(c.code), c.error) << c.code;
        EXPECT_EQ(is_secure_failure_curl_code(c.code), c.secure) << c.code;
    }
}

TEST(WinHttpCrackUrl, SplitsWithoutDecoding) {
    WinHttpUrlComponents parts;
    ASSERT_TRUE(
        winhttp_crack_url(L"https://user:pw@host.example:8443/a/%41/../b?x=1&y=%20#f", parts));
    EXPECT_EQ(parts.scheme, INTERNET_SCHEME_HTTPS);
    EXPECT_EQ(parts.host, L"host.example");
    EXPECT_EQ(parts.port, 8443);
    EXPECT_EQ(parts.user_name, L"user");
    EXPECT_EQ(parts.password, L"pw");
    EXPECT_EQ(parts.url_path, L"/a/%41/../b");
    EXPECT_EQ(parts.extra_info, L"?x=1&y=%20#f");

    ASSERT_TRUE(winhttp_crack_url(L"https://h.example/", parts));
    EXPECT_EQ(parts.port, 443);
    EXPECT_FALSE(winhttp_crack_url(L"ftp://h.example/", parts));
    EXPECT_EQ(winhttp_last_error(), ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
    EXPECT_FALSE(winhttp_crack_url(L"not a url", parts));
}

TEST(WinHttpHandles, ClosedOrWrongHandlesAreRefused) {
    WinHttpHandle session = winhttp_open(L"t", WINHTTP_ACCESS_TYPE_NO_PROXY, 0);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(winhttp_open_request(session, L"GET", L"/", 0), nullptr);
    EXPECT_EQ(winhttp_last_error(), ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
    EXPECT_EQ(winhttp_connect(session, L"bad host", 443), nullptr);
    EXPECT_EQ(winhttp_last_error(), ERROR_WINHTTP_INVALID_URL);
    WinHttpHandle connection = winhttp_connect(session, kHost, 443);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(winhttp_open_request(connection, L"GET", L"/a b", WINHTTP_FLAG_SECURE), nullptr);
    WinHttpHandle request = winhttp_open_request(connection, L"GET", L"/", WINHTTP_FLAG_SECURE);
    ASSERT_NE(request, nullptr);
    // A header line may not smuggle a second line through a lone CR or LF.
    EXPECT_FALSE(winhttp_add_request_headers(request, L"X-A: b\rX-C: d", WINHTTP_ADDREQ_FLAG_ADD));
    EXPECT_EQ(winhttp_last_error(), ERROR_WINHTTP_INVALID_HEADER);
    EXPECT_FALSE(winhttp_add_request_headers(request, L"X-A: b\nX-C: d", WINHTTP_ADDREQ_FLAG_ADD));
    std::uint32_t status = 0;
    EXPECT_FALSE(winhttp_query_status_code(request, status));
    EXPECT_EQ(winhttp_last_error(), ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    EXPECT_TRUE(winhttp_close_handle(request));
    EXPECT_FALSE(winhttp_close_handle(request));
    EXPECT_EQ(winhttp_last_error(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(winhttp_close_handle(connection));
    EXPECT_TRUE(winhttp_close_handle(session));
}

struct SyncExchange {
    bool ok = false;
    std::uint32_t error = 0;
    std::uint32_t status = 0;
    std::string body;
    std::wstring location;
};

// One synchronous exchange through the layer, as a blocking caller would write it.
SyncExchange sync_exchange(const WinHttpTransportOverrides& overrides, std::wstring_view verb,
                           std::wstring_view path, std::wstring_view headers,
                           const std::string& body, int receive_ms = 5000) {
    SyncExchange out;
    WinHttpHandle session = winhttp_open(L"LayerTest/1.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, 0);
    winhttp_set_transport_overrides(session, overrides);
    winhttp_set_timeouts(session, 0, 5000, 5000, receive_ms);
    WinHttpHandle connection = winhttp_connect(session, kHost, INTERNET_DEFAULT_HTTPS_PORT);
    WinHttpHandle request = winhttp_open_request(connection, verb, path, WINHTTP_FLAG_SECURE);
    const std::uint32_t policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    winhttp_set_option(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy));
    if (!headers.empty()) {
        winhttp_add_request_headers(request, headers,
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
    }
    const auto size = static_cast<std::uint32_t>(body.size());
    out.ok =
        winhttp_send_request(request, L"", body.empty() ? nullptr : body.data(), size, size, 0) &&
        winhttp_receive_response(request) && winhttp_query_status_code(request, out.status);
    if (out.ok) {
        winhttp_query_header(request, L"location", out.location);
        char buffer[1000];
        for (;;) {
            std::uint32_t read = 0;
            if (!winhttp_read_data(request, buffer, sizeof(buffer), &read)) {
                out.ok = false;
                break;
            }
            if (read == 0) {
                break;
            }
            out.body.append(buffer, read);
        }
    }
    out.error = out.ok ? 0 : winhttp_last_error();
    winhttp_close_handle(request);
    winhttp_close_handle(connection);
    winhttp_close_handle(session);
    return out;
}

class WinHttpLayerTest : public ::testing::Test {
protected:
    TestCertificateAuthority ca;
    TlsTestServer server{ca, {"api.example.invalid"}};
    WinHttpTransportOverrides overrides =
        vtc::test::routing(ca, {server.connect_to("api.example.invalid")});
};

TEST_F(WinHttpLayerTest, SynchronousExchangeSendsExactlyTheGivenHeaders) {
    server.push_response(vtc::test::respond(200, std::string(600000, 'x')));
    const auto result = sync_exchange(overrides, L"POST", L"/p?q=1",
                                      L"X-Empty: \r\nX-Kind: one\r\nx-kind: two", "payload");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.status, 200u);
    EXPECT_TRUE(result.body == std::string(600000, 'x')) << result.body.size();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/p?q=1");
    EXPECT_EQ(r.server_name, "api.example.invalid");
    EXPECT_EQ(r.body, "payload");
    EXPECT_EQ(r.header("User-Agent"), "LayerTest/1.0");
    EXPECT_EQ(r.header("X-Empty"), "");
    EXPECT_EQ(r.header("X-Kind"), "two");
    EXPECT_FALSE(r.header("Accept"));
    EXPECT_FALSE(r.header("Expect"));
    EXPECT_FALSE(r.header("Content-Type"));
}

// One synchronous POST on an open connection; the request handle is closed afterwards.
SyncExchange post_on(WinHttpHandle connection, const std::string& body) {
    SyncExchange out;
    WinHttpHandle request =
        winhttp_open_request(connection, L"POST", L"/post", WINHTTP_FLAG_SECURE);
    const auto size = static_cast<std::uint32_t>(body.size());
    out.ok = winhttp_send_request(request, L"", body.data(), size, size, 0) &&
             winhttp_receive_response(request) && winhttp_query_status_code(request, out.status);
    char buffer[1000];
    std::uint32_t read = 0;
    while (out.ok && winhttp_read_data(request, buffer, sizeof(buffer), &read) && read > 0) {
        out.body.append(buffer, read);
    }
    out.error = out.ok ? 0 : winhttp_last_error();
    winhttp_close_handle(request);
    return out;
}

TEST_F(WinHttpLayerTest, APostRetriedOnAFreshConnectionSendsItsBodyAgain) {
    // The server keeps the first connection, then drops it when the second POST arrives on it;
    // the retry on a new connection must send the whole body again.
    server.push_response(vtc::test::respond(200, "first").kept_alive());
    server.push_response(vtc::test::respond(200).dropped());
    server.push_response(vtc::test::respond(200, "second"));
    WinHttpHandle session = winhttp_open(L"LayerTest/1.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, 0);
    ASSERT_TRUE(winhttp_set_transport_overrides(session, overrides));
    WinHttpHandle connection = winhttp_connect(session, kHost, INTERNET_DEFAULT_HTTPS_PORT);
    const SyncExchange first = post_on(connection, "payload one");
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.body, "first");
    const std::string second_body(100000, 'p');
    const SyncExchange second = post_on(connection, second_body);
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_EQ(second.body, "second");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].body, second_body);
    EXPECT_TRUE(requests[2].body == second_body) << requests[2].body.size();
    winhttp_close_handle(connection);
    winhttp_close_handle(session);
}

TEST_F(WinHttpLayerTest, RedirectIsHandedBackAsAResponse) {
    server.push_response(
        vtc::test::respond(302).with_header("Location", "https://elsewhere.invalid/"));
    const auto result = sync_exchange(overrides, L"GET", L"/", L"", "");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.status, 302u);
    EXPECT_EQ(result.location, L"https://elsewhere.invalid/");
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(WinHttpLayerTest, ResponseHeadersCanBeQueried) {
    server.push_response(vtc::test::respond(429, "")
                             .with_header("Retry-After", " 60 \t")
                             .with_header("X-Other", "\xE9"));
    WinHttpHandle session = winhttp_open(L"t", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, 0);
    ASSERT_TRUE(winhttp_set_transport_overrides(session, overrides));
    WinHttpHandle connection = winhttp_connect(session, kHost, 443);
    WinHttpHandle request = winhttp_open_request(connection, L"DELETE", L"/x", WINHTTP_FLAG_SECURE);
    ASSERT_TRUE(winhttp_send_request(request, L"X-A: 1\r\nX-A: 2\r\n", nullptr, 0, 0, 0));
    ASSERT_TRUE(winhttp_receive_response(request));
    std::wstring value;
    ASSERT_TRUE(winhttp_query_header(request, L"retry-after", value));
    EXPECT_EQ(value, L"60");
    ASSERT_TRUE(winhttp_query_header(request, L"X-Other", value));
    EXPECT_EQ(value, std::wstring(1, static_cast<wchar_t>(0xE9)));
    EXPECT_FALSE(winhttp_query_header(request, L"X-Missing", value));
    EXPECT_EQ(winhttp_last_error(), ERROR_WINHTTP_HEADER_NOT_FOUND);
    std::wstring raw;
    ASSERT_TRUE(winhttp_query_raw_headers(request, raw));
    EXPECT_EQ(raw.rfind(L"HTTP/1.1 429 Status\r\n", 0), 0u);
    EXPECT_EQ(raw.substr(raw.size() - 4), L"\r\n\r\n");
    winhttp_close_handle(request);
    winhttp_close_handle(connection);
    winhttp_close_handle(session);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "DELETE");
    int copies = 0;
    for (const auto& [name, v] : requests[0].headers) {
        copies += name == "X-A" ? 1 : 0;
    }
    EXPECT_EQ(copies, 2);
}

TEST_F(WinHttpLayerTest, OversizedResponseHeadersFail) {
    server.push_response(
        vtc::test::respond(200, "x").with_header("X-Big", std::string(70000, 'h')));
    EXPECT_EQ(sync_exchange(overrides, L"GET", L"/", L"", "").error,
              ERROR_WINHTTP_HEADER_SIZE_OVERFLOW);
}

TEST_F(WinHttpLayerTest, FailuresCarryWinHttpNumbers) {
    // A truncated body fails the read after the bytes that did arrive.
    server.push_response(vtc::test::respond(200, std::string(100, 'b')).truncated_after(10));
    EXPECT_EQ(sync_exchange(overrides, L"GET", L"/", L"", "").error,
              ERROR_WINHTTP_CONNECTION_ERROR);

    // An answer that does not come within the receive timeout.
    server.push_response(vtc::test::respond(200, "late").delayed(std::chrono::milliseconds(2000)));
    EXPECT_EQ(sync_exchange(overrides, L"GET", L"/", L"", "", 150).error, ERROR_WINHTTP_TIMEOUT);

    const vtc::test::RefusingPort closed;
    auto refused = overrides;
    refused.connect_to = {vtc::test::connect_to_entry("api.example.invalid", closed.port())};
    EXPECT_EQ(sync_exchange(refused, L"GET", L"/", L"", "").error, ERROR_WINHTTP_CANNOT_CONNECT);

    TestCertificateAuthority stranger;
    auto untrusted = overrides;
    untrusted.ca_pem = stranger.certificate_pem();
    EXPECT_EQ(sync_exchange(untrusted, L"GET", L"/", L"", "").error, ERROR_WINHTTP_SECURE_FAILURE);

    // A trusted certificate that names another host is refused as well: the host name is checked.
    TlsTestServer impostor{ca, {"other.example.invalid"}};
    impostor.push_response(vtc::test::respond(200, "not for you"));
    auto misnamed = overrides;
    misnamed.connect_to = {impostor.connect_to("api.example.invalid")};
    EXPECT_EQ(sync_exchange(misnamed, L"GET", L"/", L"", "").error, ERROR_WINHTTP_SECURE_FAILURE);
    EXPECT_EQ(impostor.request_count(), 0u);
}

struct Recorder {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::uint32_t> statuses;
    std::vector<std::uint32_t> errors;
    std::string body;
    char buffer[4096];
    bool ended = false;
    bool closed = false;
};

void record(WinHttpHandle handle, std::uint64_t context, std::uint32_t status, void* information,
            std::uint32_t length) {
    auto& rec = *reinterpret_cast<Recorder*>(context);
    std::lock_guard lock(rec.mutex);
    rec.statuses.push_back(status);
    if (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
        ASSERT_EQ(length, sizeof(WinHttpAsyncResult));
        rec.errors.push_back(static_cast<WinHttpAsyncResult*>(information)->error);
    } else if (status == WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE) {
        winhttp_receive_response(handle);
    } else if (status == WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE) {
        winhttp_read_data(handle, rec.buffer, sizeof(rec.buffer), nullptr);
    } else if (status == WINHTTP_CALLBACK_STATUS_READ_COMPLETE && length > 0) {
        rec.body.append(rec.buffer, length);
        winhttp_read_data(handle, rec.buffer, sizeof(rec.buffer), nullptr);
    } else if (status == WINHTTP_CALLBACK_STATUS_READ_COMPLETE) {
        rec.ended = true;
    } else if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        rec.closed = true;
    }
    rec.cv.notify_all();
}

// Runs one asynchronous GET; the request handle is closed once the exchange has settled.
void async_get(const WinHttpTransportOverrides& overrides, Recorder& rec) {
    WinHttpHandle session =
        winhttp_open(L"t", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_FLAG_ASYNC);
    winhttp_set_transport_overrides(session, overrides);
    WinHttpHandle connection = winhttp_connect(session, kHost, 443);
    WinHttpHandle request = winhttp_open_request(connection, L"GET", L"/", WINHTTP_FLAG_SECURE);
    const auto context = reinterpret_cast<std::uint64_t>(&rec);
    ASSERT_TRUE(winhttp_set_option(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, 8));
    ASSERT_TRUE(winhttp_set_status_callback(request, &record, 0x6B4C00));
    ASSERT_TRUE(winhttp_send_request(request, L"", nullptr, 0, 0, context));
    {
        std::unique_lock lock(rec.mutex);
        ASSERT_TRUE(rec.cv.wait_for(lock, std::chrono::seconds(60),
                                    [&] { return !rec.errors.empty() || rec.ended; }));
    }
    winhttp_close_handle(request);
    {
        std::unique_lock lock(rec.mutex);
        ASSERT_TRUE(rec.cv.wait_for(lock, std::chrono::seconds(60), [&] { return rec.closed; }));
    }
    winhttp_close_handle(connection);
    winhttp_close_handle(session);
}

TEST_F(WinHttpLayerTest, AsynchronousNotificationsArriveInOrder) {
    server.push_response(vtc::test::respond(200, std::string(10000, 'z')));
    Recorder rec;
    async_get(overrides, rec);
    EXPECT_TRUE(rec.body == std::string(10000, 'z')) << rec.body.size();
    ASSERT_GE(rec.statuses.size(), 5u);
    EXPECT_EQ(rec.statuses[0], WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE);
    EXPECT_EQ(rec.statuses[1], WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE);
    EXPECT_EQ(rec.statuses[rec.statuses.size() - 2], WINHTTP_CALLBACK_STATUS_READ_COMPLETE);
    EXPECT_EQ(rec.statuses.back(), WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING);
}

TEST_F(WinHttpLayerTest, AsynchronousTlsFailureReportsSecureFailureThenError) {
    TestCertificateAuthority stranger;
    auto untrusted = overrides;
    untrusted.ca_pem = stranger.certificate_pem();
    Recorder rec;
    async_get(untrusted, rec);
    const std::vector<std::uint32_t> expected = {WINHTTP_CALLBACK_STATUS_SECURE_FAILURE,
                                                 WINHTTP_CALLBACK_STATUS_REQUEST_ERROR,
                                                 WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING};
    EXPECT_EQ(rec.statuses, expected);
    EXPECT_EQ(rec.errors, std::vector<std::uint32_t>{ERROR_WINHTTP_SECURE_FAILURE});
}

// With `output`, the child's standard output goes there.
pid_t start_exit_child(std::vector<std::string> arguments, int output = -1) {
    std::string program = VTC_WINHTTP_EXIT_CHILD;
    std::vector<char*> argv = {program.data()};
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (output >= 0) {
        ::posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    }
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    ::posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The child's exit code; -1 when it did not exit (a signal ended it), -3 when it was still running
// after two minutes (it is killed then: a hang, not a slow machine).
int exit_code_of(pid_t pid) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int status = 0;
    pid_t waited = 0;
    while (pid > 0 && (waited = ::waitpid(pid, &status, WNOHANG)) == 0) {
        if (std::chrono::steady_clock::now() > give_up) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -3;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (pid <= 0 || waited != pid) {
        return -2;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A process that ends with a transfer in flight stops the transfer before the exit handlers
// that follow the layer's own, also when a status callback holds the layer's thread while the
// exit waits for it, and exits cleanly (also under the sanitizers, which would report a pump
// thread still at work during the TLS library's clean-up).
TEST(WinHttpExit, EndingTheProcessStopsTransfersInFlightFirst) {
    for (std::string how : {"open", "session-closed", "exit-on-thread", "callback-busy"}) {
        EXPECT_EQ(exit_code_of(start_exit_child({how})), 0) << how;
    }
}

// A status callback that never returns, here because it waits for a lock the exiting thread
// holds, does not keep the process from ending; the thread left in it does not go back to its
// transfer when it does return, while the exit cleans up around it.
TEST(WinHttpExit, AStatusCallbackHoldsTheExitOnlySoLong) {
    for (std::string how : {"callback-stuck", "callback-left"}) {
        EXPECT_EQ(exit_code_of(start_exit_child({how})), 0) << how;
    }
}

// The exit waits for a thread in a status callback a while and no longer: a process that ends
// while its callback sleeps for ten minutes, longer than this test waits for it, is gone before
// the callback returns. The child's callback writes 'e' as it enters and 'r' as it returns; the
// process ends with the exit wait as shipped. Only the order counts, as the child's output shows
// it once the child is gone: no time is measured here. An exit that waited for the callback
// leaves the child running past the test's limits, and it is killed.
TEST(WinHttpExit, AProcessEndsBeforeASleepingStatusCallbackReturns) {
    int output[2] = {-1, -1};
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    const pid_t pid = start_exit_child({"callback-sleeps"}, output[1]);
    ::close(output[1]);
    // Everything the child wrote, up to the end of the pipe when it is gone (a minute only tells
    // a hang).
    std::string written;
    pollfd readable{output[0], POLLIN, 0};
    char byte = 0;
    while (::poll(&readable, 1, 60000) == 1 && ::read(output[0], &byte, 1) == 1) {
        written += byte;
    }
    ::close(output[0]);
    EXPECT_EQ(exit_code_of(pid), 0);
    EXPECT_EQ(written, "e") << "'e': the callback was entered; 'r': it returned before the end";
}

// Processes that end at every point of a TLS transfer that never finishes (connecting, in the
// handshake, waiting for the headers, reading the body, waiting for more) all exit cleanly: no
// sanitizer report. Each child makes sure its transfer got to its point before it ends. The
// ThreadSanitizer build ends 200 of them, the others fewer; in shards that can run side by side.
constexpr int kExitShards = 4;

class WinHttpExitShard : public ::testing::TestWithParam<int> {};

TEST_P(WinHttpExitShard, ProcessesEndingAnywhereInATransferExitCleanly) {
    TestCertificateAuthority ca;
    TlsTestServer server(ca, {"exit.example.invalid"});
    server.set_handler([](const vtc::test::TestRequest&) {
        return vtc::test::respond(200, std::string(1 << 20, 'b')).stalled_after(200000);
    });
    vtc::test::TempDir folder;
    const std::string ca_file = (folder.path() / "ca.pem").string();
    std::ofstream(ca_file) << ca.certificate_pem();
    // The point: after 0 to 15 notifications (the request out, sent, the headers, the reads;
    // the 200000 bytes take more than 13 reads), then 0 to 3 ms more.
    constexpr int kPoints = 16;
    constexpr int kAtOnce = 4;
    for (int first = GetParam(); first < VTC_EXIT_CHILD_RUNS; first += kExitShards * kAtOnce) {
        std::vector<std::pair<pid_t, std::string>> children;
        for (int i = first; i < first + kExitShards * kAtOnce && i < VTC_EXIT_CHILD_RUNS;
             i += kExitShards) {
            const int point = i % kPoints;
            const long after = 250L * (i / kPoints);
            children.emplace_back(start_exit_child({"tls", std::to_string(server.port()), ca_file,
                                                    std::to_string(point), std::to_string(after)}),
                                  std::to_string(point) + " notifications and " +
                                      std::to_string(after) + " us");
        }
        for (const auto& [pid, point] : children) {
            EXPECT_EQ(exit_code_of(pid), 0) << "ended after " << point;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, WinHttpExitShard, ::testing::Range(0, kExitShards));

} // namespace
