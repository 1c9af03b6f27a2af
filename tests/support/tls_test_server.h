#pragma once

// An HTTPS server for tests: OpenSSL on 127.0.0.1 at a free port, with a certificate authority
// made at test start (nothing is stored on disk), answering each request with a scripted
// response. One connection per request ("Connection: close") unless a response keeps it alive.
//
// Routing a client to it without touching port 443 or the name check: the client keeps its
// configured host name and port, and its session gets platform::WinHttpTransportOverrides with
// the authority's PEM and a CONNECT_TO entry:
//
//     vtc::test::TestCertificateAuthority ca;
//     vtc::test::TlsTestServer server(ca, {"api.example.invalid"});
//     server.push_response(vtc::test::respond(200, "hello"));
//     auto overrides = vtc::test::routing(ca, {server.connect_to("api.example.invalid")});
//     // net: Client::create_with_backend(config, create_winhttp_backend(overrides))
//     // platform layer: winhttp_set_transport_overrides(session, overrides)
//
// A server made from another authority than the one the client trusts gives a TLS failure;
// connect_to_entry(host, RefusingPort().port()) gives a refused connection (keep the
// RefusingPort alive while the client connects).

#include "platform/http/winhttp.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vtc::test {

// A throwaway certificate authority (EC P-256, valid for one day). Throws std::runtime_error
// when OpenSSL fails.
class TestCertificateAuthority {
public:
    TestCertificateAuthority();
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    // The authority's certificate, for the client to trust.
    const std::string& certificate_pem() const { return certificate_pem_; }

    struct Issued {
        std::string certificate_pem;
        std::string key_pem;
    };
    // A server certificate for these DNS names (and IP 127.0.0.1).
    Issued issue(const std::vector<std::string>& dns_names) const;

private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
    std::string certificate_pem_;
};

struct TestRequest {
    std::string method;
    std::string target;                                       // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers; // in order, as sent
    std::string body;
    std::string server_name; // the TLS SNI name

    // The value of the first header of that name (ASCII case folded), or nullopt.
    std::optional<std::string> header(std::string_view name) const;
};

struct TestResponse {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers; // Content-Length is added
    std::string body;
    // Waits this long before answering (cut short when the client leaves or the server stops).
    std::chrono::milliseconds delay{0};
    // Sends the headers and this many body bytes, then closes the connection.
    std::optional<std::size_t> truncate_after;
    // Sends the headers and this many body bytes, then holds the connection until the client
    // leaves or the server stops.
    std::optional<std::size_t> stall_after;

    // Sends the status line, then one header line every `drip_interval`, `drip_lines` times,
    // before the rest of the answer (cut short when the client leaves or the server stops).
    std::chrono::milliseconds drip_interval{0};
    int drip_lines = 0;
    // Leaves the connection open for the client's next request (no "Connection: close").
    bool keep_alive = false;
    // Reads the request and closes the connection without answering, as a server does that
    // dropped an idle connection the client then reuses.
    bool drop = false;
    // Sends no Content-Length: the body ends when the connection closes.
    bool close_delimited = false;

    TestResponse& with_header(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    TestResponse& delayed(std::chrono::milliseconds wait) {
        delay = wait;
        return *this;
    }
    TestResponse& truncated_after(std::size_t bytes) {
        truncate_after = bytes;
        return *this;
    }
    TestResponse& stalled_after(std::size_t bytes) {
        stall_after = bytes;
        return *this;
    }
    TestResponse& dripped(int lines, std::chrono::milliseconds interval) {
        drip_lines = lines;
        drip_interval = interval;
        return *this;
    }
    TestResponse& kept_alive() {
        keep_alive = true;
        return *this;
    }
    TestResponse& dropped() {
        drop = true;
        return *this;
    }
    TestResponse& without_length() {
        close_delimited = true;
        return *this;
    }
};

// A response with this status (reason "Status") and body.
TestResponse respond(int status, std::string body = {});

class TlsTestServer {
public:
    using Handler = std::function<TestResponse(const TestRequest&)>;

    // Listens at once; certificates for `dns_names` are issued by `ca`. Throws on failure.
    TlsTestServer(const TestCertificateAuthority& ca, std::vector<std::string> dns_names);
    ~TlsTestServer();
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    std::uint16_t port() const { return port_; }

    // Responses are taken from the handler when one is set, else from the queue in order;
    // with neither, the answer is 404.
    void set_handler(Handler handler);
    void push_response(TestResponse response);

    std::vector<TestRequest> requests() const;
    std::size_t request_count() const;
    // Forgets the requests and connections counted so far.
    void forget_requests();
    // Connections accepted, whether or not a request came over them.
    std::size_t connection_count() const;

    // "host:443:127.0.0.1:<port>": libcurl's CONNECT_TO entry that sends host:443 here.
    std::string connect_to(std::string_view host, std::uint16_t host_port = 443) const;

    // Closes the listener and every connection and joins the threads (also done by the
    // destructor).
    void stop();

private:
    struct Tls;
    void accept_loop();
    void serve(int fd);
    bool wait_readable(int fd, std::chrono::milliseconds limit) const;
    bool hold(int fd, std::chrono::milliseconds limit) const;

    std::unique_ptr<Tls> tls_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    bool stopping_ = false;
    Handler handler_;
    std::deque<TestResponse> queue_;
    std::vector<TestRequest> requests_;
    std::size_t accepted_ = 0;
    std::vector<int> open_fds_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

// "host:port:127.0.0.1:target_port".
std::string connect_to_entry(std::string_view host, std::uint16_t target_port,
                             std::uint16_t host_port = 443);

// A loopback port on which nothing listens, so a connection there is refused. The port stays
// bound (without listening) while the object lives, so no other server can take it meanwhile.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Overrides that trust `ca`, apply `connect_to` and bypass proxies.
platform::WinHttpTransportOverrides routing(const TestCertificateAuthority& ca,
                                            std::vector<std::string> connect_to);

} // namespace vtc::test
