// A process that ends while the HTTP layer has a transfer in flight, for the layer's test. The
// server is a socket of this process that reads the request and never answers. Argument: how
// the process ends: "open" (exit with every handle open), "session-closed" (the session handle
// closed first, the request handle still open) or "exit-on-thread" (exit called on another
// thread while this one waits in a synchronous receive). Exits 0 when the layer had dropped the
// connection by the time the exit handlers that run after its own went on; 3 when it had not.

#include "platform/winhttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace vtc::platform;

int g_server = -1; // the server's end of the transfer's connection

// Registered before the layer's first use, so it runs after the layer's exit step.
void expect_connection_dropped() {
    char buffer[512];
    pollfd readable{g_server, POLLIN, 0};
    while (g_server >= 0 && ::poll(&readable, 1, 5000) == 1) {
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

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        return 64;
    }
    const std::string how = argv[1];
    std::atexit(expect_connection_dropped);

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

    const bool synchronous = how == "exit-on-thread";
    WinHttpHandle session =
        winhttp_open(L"t", WINHTTP_ACCESS_TYPE_NO_PROXY, synchronous ? 0 : WINHTTP_FLAG_ASYNC);
    WinHttpHandle connection = winhttp_connect(session, L"127.0.0.1", ntohs(address.sin_port));
    WinHttpHandle request = winhttp_open_request(connection, L"GET", L"/", 0);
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
    return 0;
}
