/*
 * Runs an HTTPS test server on the loopback address, with certificates made in memory by a
 * throwaway authority. The constructor issues a server certificate, loads it into an OpenSSL
 * context, binds a kernel-chosen port and starts an accept thread. Each accepted socket gets its
 * own thread running serve, which parses HTTP/1.1 requests, records them and writes scripted
 * responses. One mutex guards the handler, response queue, request log, counters, open socket
 * list, thread list and the stopping flag. Every waiting loop polls that flag in 20 ms slices, so
 * stop can end all of them and join the threads.
 */
#include "tests/support/tls_test_server.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace vtc::test {
namespace {

// Clears OpenSSL's per-thread error queue before throwing, so later error checks on this thread
// start empty.
[[noreturn]] void throw_openssl(const char* what) {
    ERR_clear_error();
    throw std::runtime_error(std::string("test TLS: ") + what);
}

// These deleters let unique_ptr free OpenSSL objects on every exit path, including the exceptions
// thrown by throw_openssl.
struct PkeyDeleter {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Deleter {
    void operator()(X509* p) const { X509_free(p); }
};
struct BioDeleter {
    void operator()(BIO* p) const { BIO_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

PkeyPtr make_key() {
    // Generates a fresh EC key on the P-256 curve; a null result means generation failed.
    PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) {
        throw_openssl("key generation");
    }
    return key;
}

// Builds an extension from an OpenSSL config-style value such as "critical,CA:TRUE". The issuer
// and subject are set in the context so values like "hash" and "keyid:always" can be computed from
// their keys. X509_add_ext appends a copy at the end (-1), so the built extension is freed here
// either way.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) {
        throw_openssl("extension");
    }
    const int ok = X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    if (ok != 1) {
        throw_openssl("extension");
    }
}

// Fills only the fields shared by the authority and server certificates: version, random serial,
// validity window, public key and subject CN. The issuer, extensions and signature are left to the
// callers.
X509Ptr make_certificate(EVP_PKEY* key, const char* common_name) {
    X509Ptr cert(X509_new());
    // Version value 2 encodes X.509 v3, which extensions require.
    if (!cert || X509_set_version(cert.get(), 2) != 1) {
        throw_openssl("certificate");
    }
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof(serial)) != 1) {
        throw_openssl("serial");
    }
    // Clearing the top bit keeps the 128-bit serial a positive DER INTEGER.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof(serial), nullptr);
    if (bn == nullptr || BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) == nullptr) {
        BN_free(bn);
        throw_openssl("serial");
    }
    BN_free(bn);
    // The certificate is valid from one hour before now until 24 hours after now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    return cert;
}

// BIO_get_mem_data only points into the BIO's buffer, so the bytes are copied into the string
// before the BioPtr frees the BIO on return.
std::string to_pem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) {
        throw_openssl("PEM");
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// Writes the private key unencrypted (no cipher, no passphrase), so it can be read back without a
// password callback.
std::string key_to_pem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        throw_openssl("PEM");
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// Compares without regard to ASCII case; letters outside A-Z are compared as they are. The
// four-iterator std::equal returns false when lengths differ, so "content-length" matches
// "Content-Length" but "Content" does not.
bool iequal(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        return lower(x) == lower(y);
    });
}

// Repeats SSL_write until every byte is sent. Any non-positive return, such as a closed peer or
// the SO_SNDTIMEO limit, reports false; empty data returns true without writing.
bool write_all(SSL* ssl, std::string_view data) {
    while (!data.empty()) {
        const int n = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
        if (n <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

// Holds the authority's key and self-signed certificate, so the header needs no OpenSSL types.
struct TestCertificateAuthority::Keys {
    PkeyPtr key;
    X509Ptr cert;
};

TestCertificateAuthority::TestCertificateAuthority() : keys_(std::make_unique<Keys>()) {
    keys_->key = make_key();
    keys_->cert = make_certificate(keys_->key.get(), "Velotrace Test Authority");
    X509* cert = keys_->cert.get();
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    add_extension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The subject key identifier set here is what issued certificates copy into their authority
    // key identifier ("keyid:always" below).
    add_extension(cert, cert, NID_subject_key_identifier, "hash");
    if (X509_sign(cert, keys_->key.get(), EVP_sha256()) == 0) {
        throw_openssl("signing");
    }
    certificate_pem_ = to_pem(cert);
}

TestCertificateAuthority::~TestCertificateAuthority() = default;

TestCertificateAuthority::Issued
TestCertificateAuthority::issue(const std::vector<std::string>& dns_names) const {
    PkeyPtr key = make_key();
    X509Ptr cert =
        make_certificate(key.get(), dns_names.empty() ? "localhost" : dns_names[0].c_str());
    X509_set_issuer_name(cert.get(), X509_get_subject_name(keys_->cert.get()));
    std::string san;
    for (const auto& name : dns_names) {
        san += "DNS:" + name + ",";
    }
    san += "IP:127.0.0.1";
    // The authority's certificate is passed as issuer so the authority key identifier can be read
    // from it.
    add_extension(cert.get(), keys_->cert.get(), NID_subject_alt_name, san.c_str());
    add_extension(cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), keys_->cert.get(), NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), keys_->cert.get(), NID_authority_key_identifier, "keyid:always");
    // Signed with the authority's private key, so a client trusting certificate_pem() accepts this
    // certificate.
    if (X509_sign(cert.get(), keys_->key.get(), EVP_sha256()) == 0) {
        throw_openssl("signing");
    }
    return Issued{to_pem(cert.get()), key_to_pem(key.get())};
}

// Scans the headers in the order they were sent and returns the first case-insensitive match.
std::optional<std::string> TestRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequal(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// Owns the server's SSL_CTX; SSL_CTX_free accepts null, so a context that was never created is
// harmless here.
struct TlsTestServer::Tls {
    SSL_CTX* ctx = nullptr;
    ~Tls() { SSL_CTX_free(ctx); }
};

TlsTestServer::TlsTestServer(const TestCertificateAuthority& ca, std::vector<std::string> dns_names)
    : tls_(std::make_unique<Tls>()) {
    // A client that leaves mid-answer must not kill the test process.
    ::signal(SIGPIPE, SIG_IGN);
    const auto issued = ca.issue(dns_names);
    tls_->ctx = SSL_CTX_new(TLS_server_method());
    if (tls_->ctx == nullptr) {
        throw_openssl("context");
    }
    // Handshakes offering less than TLS 1.2 are refused.
    SSL_CTX_set_min_proto_version(tls_->ctx, TLS1_2_VERSION);
    // issue returns PEM text, so the certificate and key are parsed back into objects. The
    // SSL_CTX_use calls take their own references, which lets the local copies be freed when the
    // constructor ends.
    BioPtr cert_bio(BIO_new_mem_buf(issued.certificate_pem.data(),
                                    static_cast<int>(issued.certificate_pem.size())));
    X509Ptr cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
    BioPtr key_bio(BIO_new_mem_buf(issued.key_pem.data(), static_cast<int>(issued.key_pem.size())));
    PkeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
    if (!cert || !key || SSL_CTX_use_certificate(tls_->ctx, cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(tls_->ctx, key.get()) != 1) {
        throw_openssl("server certificate");
    }

    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        throw std::runtime_error("test TLS: socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads the chosen one back.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("test TLS: listen");
    }
    port_ = ntohs(address.sin_port);
    // The accept thread starts only after port_ is set and everything it uses exists, because it
    // works through this.
    acceptor_ = std::thread([this] { accept_loop(); });
}

TlsTestServer::~TlsTestServer() {
    // Threads capture this, so they must all be joined before the members are destroyed.
    stop();
}

void TlsTestServer::set_handler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void TlsTestServer::push_response(TestResponse response) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(response));
}

std::vector<TestRequest> TlsTestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t TlsTestServer::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

// Also resets the accepted-connection counter, so connection_count() counts from this point.
void TlsTestServer::forget_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    accepted_ = 0;
}

std::size_t TlsTestServer::connection_count() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

std::string TlsTestServer::connect_to(std::string_view host, std::uint16_t host_port) const {
    return connect_to_entry(host, port_, host_port);
}

// The first call sets stopping_ and shuts down every open socket under the lock, so blocked TLS
// reads and writes return and each poll loop notices within 20 ms; later calls return at once. The
// acceptor is joined before connections_ is taken, so no thread can be added after the swap. Joins
// happen outside the lock because each serve thread's finish needs the mutex.
void TlsTestServer::stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        stopping_ = true;
        for (const int fd : open_fds_) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    if (acceptor_.joinable()) {
        acceptor_.join();
    }
    {
        std::lock_guard lock(mutex_);
        threads.swap(connections_);
    }
    for (auto& thread : threads) {
        thread.join();
    }
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
    }
}

// Waits in 20 ms poll slices until the socket has an event (true), or stop is called or the limit
// passes (false). The limit is checked after each poll, so a zero limit still polls once.
bool TlsTestServer::wait_readable(int fd, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return false;
            }
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
    }
}

// Holds the connection until `limit`, the client leaves or the server stops; true when the
// time ran out with the client still there.
bool TlsTestServer::hold(int fd, std::chrono::milliseconds limit) const {
    // Readable data is only peeked, never consumed, so it stays for later TLS reads. Only end of
    // stream or a recv error ends the hold early.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return false;
            }
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
            char byte = 0;
            if (::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) {
                return false;
            }
        }
    }
    return true;
}

// connections_ only grows until stop, so at most 256 connections are served over a server's life.
// Later ones are still counted in accepted_, then closed at once.
void TlsTestServer::accept_loop() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
        }
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) {
            continue;
        }
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Backstops so that no blocking TLS call outlives a test; long enough for a client on a
        // loaded machine (stop() cuts every wait short).
        timeval timeout{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
        // The lock is held for the rest of the iteration, so the fd is listed in open_fds_ and its
        // thread stored before stop can look at either.
        std::lock_guard lock(mutex_);
        ++accepted_;
        if (stopping_ || connections_.size() >= 256) {
            ::close(fd);
            continue;
        }
        open_fds_.push_back(fd);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

// Performs the TLS handshake, then serves requests on this one connection until a response closes
// it, the client leaves, a read fails or times out, or the server stops.
void TlsTestServer::serve(int fd) {
    SSL* ssl = SSL_new(tls_->ctx);
    // The fd is removed from open_fds_ under the lock before it is closed, so stop never shuts
    // down a descriptor number the kernel has already handed out again.
    auto finish = [&] {
        if (ssl != nullptr) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        std::lock_guard lock(mutex_);
        std::erase(open_fds_, fd);
        ::close(fd);
    };
    // Waiting for readable data before SSL_accept lets stop end a pending handshake, instead of
    // blocking until the 30 s socket timeout.
    if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1 ||
        !wait_readable(fd, std::chrono::seconds(30)) || SSL_accept(ssl) != 1) {
        ERR_clear_error();
        finish();
        return;
    }

    std::string input; // bytes read but not yet used, across the requests of one connection
    char buffer[16384];
    for (;;) {
        // Request head, then a Content-Length body.
        std::size_t head_end = input.find("\r\n\r\n");
        // Reads until the blank line that ends the head; a head that reaches 64 KiB without one
        // closes the connection.
        while (head_end == std::string::npos && input.size() < 65536) {
            // SSL_pending comes first because bytes OpenSSL has already decrypted do not make the
            // socket readable again.
            if (SSL_pending(ssl) == 0 && !wait_readable(fd, std::chrono::seconds(30))) {
                finish();
                return;
            }
            const int n = SSL_read(ssl, buffer, sizeof(buffer));
            if (n <= 0) {
                ERR_clear_error();
                finish();
                return;
            }
            input.append(buffer, static_cast<std::size_t>(n));
            head_end = input.find("\r\n\r\n");
        }
        if (head_end == std::string::npos) {
            finish();
            return;
        }
        TestRequest request;
        // The SNI name sent in the handshake, or empty when the client sent none.
        const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        request.server_name = sni != nullptr ? sni : "";
        std::string_view head(input.data(), head_end);
        std::size_t line_end = head.find("\r\n");
        const std::string_view request_line = head.substr(0, line_end);
        // For "GET /a?b HTTP/1.1", method becomes "GET" and target "/a?b".
        const std::size_t first_space = request_line.find(' ');
        const std::size_t second_space = request_line.find(' ', first_space + 1);
        request.method = std::string(request_line.substr(0, first_space));
        request.target =
            std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
        // Lines without a colon are skipped; spaces before a header value are stripped, while
        // trailing characters are kept.
        head = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
        while (!head.empty()) {
            line_end = head.find("\r\n");
            const std::string_view line = head.substr(0, line_end);
            head =
                line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) {
                continue;
            }
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') {
                value.remove_prefix(1);
            }
            request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        }
        std::size_t content_length = 0;
        if (const auto length = request.header("Content-Length")) {
            // The length is capped at 32 MiB (32 << 20 = 33554432 bytes).
            content_length = std::min<std::size_t>(std::stoul(*length), 32u << 20);
        }
        // Whatever was read past the 4-byte "\r\n\r\n" is the start of the body.
        request.body = input.substr(head_end + 4);
        input.clear();
        while (request.body.size() < content_length) {
            if (SSL_pending(ssl) == 0 && !wait_readable(fd, std::chrono::seconds(30))) {
                finish();
                return;
            }
            const int n = SSL_read(ssl, buffer, sizeof(buffer));
            if (n <= 0) {
                ERR_clear_error();
                finish();
                return;
            }
            request.body.append(buffer, static_cast<std::size_t>(n));
        }
        // Bytes past this request's body belong to the next one.
        input = request.body.substr(content_length);
        request.body.resize(content_length);

        TestResponse response;
        Handler handler;
        {
            // The request is logged before any response is chosen. The handler is copied under the
            // lock but called after it is released, so a handler may call server methods such as
            // push_response.
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            handler = handler_;
            if (!handler && !queue_.empty()) {
                response = std::move(queue_.front());
                queue_.pop_front();
            } else if (!handler) {
                // With no handler and an empty queue the answer is 404, with reason "Status".
                response = respond(404);
            }
        }
        if (handler) {
            response = handler(request);
        }
        // A dropped response closes the connection after the request was read and logged, writing
        // nothing.
        if (response.drop) {
            finish();
            return;
        }
        // If the client leaves or stop is called during the delay, the connection closes without
        // an answer.
        if (response.delay.count() > 0 && !hold(fd, response.delay)) {
            finish();
            return;
        }
        std::string out =
            "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
        // The status line goes out alone, then "X-Drip: 0", "X-Drip: 1" and so on, one every
        // drip_interval. The other headers and the body follow in out below.
        if (response.drip_lines > 0) {
            bool open = write_all(ssl, out);
            out.clear();
            for (int line = 0; open && line < response.drip_lines; ++line) {
                open = hold(fd, response.drip_interval) &&
                       write_all(ssl, "X-Drip: " + std::to_string(line) + "\r\n");
            }
            if (!open) {
                ERR_clear_error();
                finish();
                return;
            }
        }
        for (const auto& [name, value] : response.headers) {
            out += name + ": " + value + "\r\n";
        }
        if (!response.close_delimited) {
            out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
        }
        // The connection stays open only for keep_alive responses that are not close-delimited,
        // truncated or stalled; all others announce "Connection: close" and end after writing.
        const bool keep_open = response.keep_alive && !response.close_delimited &&
                               !response.truncate_after && !response.stall_after;
        out += keep_open ? "\r\n" : "Connection: close\r\n\r\n";
        std::size_t body_bytes = response.body.size();
        // With a 10-byte body and truncate_after 4, Content-Length still says 10 but only 4 body
        // bytes are sent before the connection closes.
        if (response.truncate_after) {
            body_bytes = std::min(body_bytes, *response.truncate_after);
        }
        if (response.stall_after) {
            body_bytes = std::min(body_bytes, *response.stall_after);
        }
        out.append(response.body, 0, body_bytes);
        const bool written = write_all(ssl, out);
        // A stalled response keeps the connection for at most 30 s, or until the client leaves or
        // stop is called, and then closes it.
        if (written && response.stall_after) {
            hold(fd, std::chrono::seconds(30));
        }
        if (!written || !keep_open) {
            ERR_clear_error();
            finish();
            return;
        }
    }
}

// The reason is "OK" only for status 200; every other status gets "Status".
TestResponse respond(int status, std::string body) {
    TestResponse response;
    response.status = status;
    response.reason = status == 200 ? "OK" : "Status";
    response.body = std::move(body);
    return response;
}

std::string connect_to_entry(std::string_view host, std::uint16_t target_port,
                             std::uint16_t host_port) {
    return std::string(host) + ":" + std::to_string(host_port) +
           ":127.0.0.1:" + std::to_string(target_port);
}

// The socket is bound but never listens, so connection attempts to this kernel-chosen port are
// refused while the object keeps the port taken.
RefusingPort::RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        throw std::runtime_error("test TLS: socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd_);
        throw std::runtime_error("test TLS: bind");
    }
    port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() {
    ::close(fd_);
}

// Builds transport overrides that trust only this authority's PEM, route hosts through the
// connect_to entries, and turn proxies off.
platform::WinHttpTransportOverrides routing(const TestCertificateAuthority& ca,
                                            std::vector<std::string> connect_to) {
    platform::WinHttpTransportOverrides overrides;
    overrides.ca_pem = ca.certificate_pem();
    overrides.connect_to = std::move(connect_to);
    overrides.no_proxy = true;
    return overrides;
}

} // namespace vtc::test
