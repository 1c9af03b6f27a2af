// A process that ends while the HTTP layer has a transfer in flight, for the layer's test.
//
// With the argument "open", "session-closed", "exit-on-thread", "callback-busy",
// "callback-stuck", "callback-left" or "callback-sleeps" the server is a socket of this process
// that reads the request and never answers, and the process ends:
//   open            with every handle open;
//   session-closed  with the session handle closed first, the request handle still open;
//   exit-on-thread  by exit on another thread while this one waits in a synchronous receive;
//   callback-busy   while the request's status callback is busy until some time after the exit
//                   began (the layer's exit wait made long, so that only its waiting counts);
//   callback-stuck  while the status callback waits for a lock the exiting thread holds;
//   callback-left   while the status callback is busy until the exit handlers that run after
//                   the layer's own (the layer's exit wait made short), and then returns;
//   callback-sleeps while the status callback sleeps for ten minutes, far past every limit of
//                   the test that runs it, the layer's exit wait as shipped;
//                   the callback writes 'e' to the standard output as it enters, 'r' as it
//                   returns.
// It exits 0 when the layer had dropped the connection by the time the exit handlers that run
// after its own went on, 3 when it had not; "callback-stuck" and "callback-sleeps" exit 0 when
// they end at all, and "callback-left" exits 0 when the connection is still open a while after
// the callback returned, 3 when it was dropped (the thread the exit left behind went back to its
// transfer).
//
// With "tls <port> <CA file> <notifications> <microseconds>" it fetches
// https://exit.example.invalid/ from a server of the test at 127.0.0.1:<port> (which never
// finishes its answer), reading the body as it comes. It returns from main the given time after
// the request's status callback has seen that many notifications (0: the request went out; 1:
// sent; 2: the headers are in; then one per read): the process ends at that point of the
// transfer, or a little after. It exits 4 when the transfer failed, or made no progress for a
// minute, before it got there.

#include "platform/http/winhttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace vtc::platform;

int g_server = -1; // the server's end of the transfer's connection

// Registered before the layer's first use, so it runs after the layer's exit step. The layer has
// joined its threads by then: the connection's end is there to read, or follows at once.
void expect_connection_dropped() {
    char buffer[512];
    pollfd readable{g_server, POLLIN, 0};
    while (g_server >= 0 && ::poll(&readable, 1, 200) == 1) {
        const ssize_t n = ::recv(g_server, buffer, sizeof(buffer), 0);
        if (n == 0) {
            return;
        }
        if (n < 0) {
            break;
        }
    }
    std::fputs("the transfer's connection was still open at exit\n", stderr);
    std::_Exit(3);
}

// Accepts the layer's connection and reads the request up to its blank line.
bool take_request(int listener) {
    g_server = ::accept(listener, nullptr, nullptr);
    std::string request;
    char buffer[512];
    while (g_server >= 0 && request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(g_server, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            return false;
        }
        request.append(buffer, static_cast<std::size_t>(n));
    }
    return g_server >= 0;
}

std::atomic<bool> g_in_callback{false};
std::atomic<bool> g_exit_began{false};
std::atomic<bool> g_released{false};
std::atomic<bool> g_returned{false};
// Held by the main thread while it ends the process; never destroyed.
std::mutex& g_held = *new std::mutex;

// Registered after the layer's first use, so it runs before the layer's exit step.
void note_exit_began() {
    g_exit_began = true;
}

// Registered before the layer's first use, so it runs after the layer's exit step, which has
// stopped waiting for the callback by then.
void release_callback_and_watch() {
    g_released = true;
    while (!g_returned) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pollfd readable{g_server, POLLIN, 0};
    char byte = 0;
    if (::poll(&readable, 1, 500) == 1 && ::recv(g_server, &byte, 1, 0) <= 0) {
        std::fputs("the thread left in its callback went back to its transfer\n", stderr);
        std::_Exit(3);
    }
}

void wait_for(const std::atomic<bool>& flag) {
    while (!flag) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void busy_callback(WinHttpHandle, std::uint64_t, std::uint32_t status, void*, std::uint32_t) {
    if (status == WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE) {
        g_in_callback = true;
        // Well into the layer's exit step when it returns.
        wait_for(g_exit_began);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}

void stuck_callback(WinHttpHandle, std::uint64_t, std::uint32_t status, void*, std::uint32_t) {
    if (status == WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE) {
        g_in_callback = true;
        const std::lock_guard never(g_held);
    }
}

void left_callback(WinHttpHandle, std::uint64_t, std::uint32_t status, void*, std::uint32_t) {
    if (status == WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE) {
        g_in_callback = true;
        wait_for(g_released);
        g_returned = true;
    }
}

void sleeping_callback(WinHttpHandle, std::uint64_t, std::uint32_t status, void*, std::uint32_t) {
    if (status == WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE) {
        // The test reads what reached the standard output once the process is gone: 'e' alone
        // when the process ended inside the callback, "er" when the callback returned first.
        const char entered = 'e';
        if (::write(STDOUT_FILENO, &entered, 1) != 1) {
            std::_Exit(68);
        }
        g_in_callback = true;
        // Longer than the test waits for the child, so 'r' shows only where the exit waited for
        // the callback, however slowly a loaded machine ends the process.
        std::this_thread::sleep_for(std::chrono::minutes(10));
        const char returned = 'r';
        if (::write(STDOUT_FILENO, &returned, 1) != 1) {
            std::_Exit(68);
        }
    }
}

int end_with_transfer_in_flight(const std::string& how) {
    if (how == "callback-left") {
        std::atexit(release_callback_and_watch);
    } else if (how != "callback-stuck" && how != "callback-sleeps") {
        std::atexit(expect_connection_dropped);
    }

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 65;
    }

    WinHttpStatusCallback callback = nullptr;
    if (how == "callback-busy") {
        callback = &busy_callback;
        set_exit_callback_wait_for_testing(600000);
    } else if (how == "callback-stuck") {
        callback = &stuck_callback;
    } else if (how == "callback-left") {
        callback = &left_callback;
        set_exit_callback_wait_for_testing(100);
    } else if (how == "callback-sleeps") {
        callback = &sleeping_callback;
    }
    const bool synchronous = how == "exit-on-thread";
    WinHttpHandle session =
        winhttp_open(L"t", WINHTTP_ACCESS_TYPE_NO_PROXY, synchronous ? 0 : WINHTTP_FLAG_ASYNC);
    WinHttpHandle connection = winhttp_connect(session, L"127.0.0.1", ntohs(address.sin_port));
    WinHttpHandle request = winhttp_open_request(connection, L"GET", L"/", 0);
    if (callback != nullptr &&
        !winhttp_set_status_callback(request, callback, WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS)) {
        return 66;
    }
    std::atexit(note_exit_began);
    if (how == "callback-stuck") {
        g_held.lock(); // for good
    }
    // Synchronous: returns once the request is written (the connection waits in the backlog).
    if (!winhttp_send_request(request, L"", nullptr, 0, 0, 0)) {
        return 66;
    }
    if (synchronous) {
        std::thread([listener] { std::exit(take_request(listener) ? 0 : 67); }).detach();
        winhttp_receive_response(request);
        for (;;) {
            ::pause(); // the exit on the other thread ends the process
        }
    }
    if (!take_request(listener)) {
        return 67;
    }
    if (how == "session-closed") {
        winhttp_close_handle(connection);
        winhttp_close_handle(session);
    }
    if (callback != nullptr) {
        wait_for(g_in_callback);
    }
    return 0;
}

// The body goes nowhere; reading it keeps the transfer going until the server stalls.
unsigned char g_body[16384];
std::mutex g_mutex;
std::condition_variable g_notified;
int g_notifications = 0;
bool g_failed = false;

void read_on(WinHttpHandle request, std::uint64_t, std::uint32_t status, void*,
             std::uint32_t length) {
    {
        std::lock_guard lock(g_mutex);
        if (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
            g_failed = true;
        } else {
            ++g_notifications;
        }
    }
    g_notified.notify_all();
    if (status == WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE) {
        winhttp_receive_response(request);
    } else if (status == WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE ||
               (status == WINHTTP_CALLBACK_STATUS_READ_COMPLETE && length > 0)) {
        winhttp_read_data(request, g_body, sizeof(g_body), nullptr);
    }
}

int end_during_tls_transfer(int port, const char* ca_file, int notifications, long microseconds) {
    WinHttpTransportOverrides overrides;
    std::ifstream ca(ca_file, std::ios::binary);
    overrides.ca_pem.assign(std::istreambuf_iterator<char>(ca), {});
    overrides.connect_to = {"exit.example.invalid:443:127.0.0.1:" + std::to_string(port)};
    overrides.no_proxy = true;
    WinHttpHandle session = winhttp_open(L"t", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_FLAG_ASYNC);
    if (overrides.ca_pem.empty() || !winhttp_set_transport_overrides(session, overrides)) {
        return 65;
    }
    WinHttpHandle connection = winhttp_connect(session, L"exit.example.invalid", 443);
    WinHttpHandle request = winhttp_open_request(connection, L"GET", L"/", WINHTTP_FLAG_SECURE);
    if (!winhttp_set_status_callback(request, &read_on, WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS) ||
        !winhttp_send_request(request, L"", nullptr, 0, 0, 0)) {
        return 66;
    }
    {
        // The transfer gets there unless it fails; the minute only keeps a stalled one from
        // hanging the test.
        std::unique_lock lock(g_mutex);
        int seen = g_notifications;
        while (!g_failed && g_notifications < notifications) {
            if (!g_notified.wait_for(lock, std::chrono::seconds(60),
                                     [&] { return g_failed || g_notifications != seen; })) {
                break;
            }
            seen = g_notifications;
        }
        if (g_failed || g_notifications < notifications) {
            std::fprintf(stderr, "the transfer %s after %d notifications\n",
                         g_failed ? "failed" : "stalled", g_notifications);
            return 4;
        }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2) {
        return end_with_transfer_in_flight(argv[1]);
    }
    if (argc == 6 && std::string(argv[1]) == "tls") {
        return end_during_tls_transfer(std::atoi(argv[2]), argv[3], std::atoi(argv[4]),
                                       std::atol(argv[5]));
    }
    return 64;
}
