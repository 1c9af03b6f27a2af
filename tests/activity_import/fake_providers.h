#pragma once

// Fake provider services on one TLS server at 127.0.0.1: the maker's COROS relay and Garmin's
// sign-in, token and Connect hosts of both regions, answering as the clients expect and
// checking what the clients send (PKCE, cookies, tokens). The product's host names are routed
// here through the runtime's test routing.

#include "activity_import/runtime/runtime.h"
#include "tests/support/tls_test_server.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vtc::test {

struct FakeCoros {
    std::string fit;        // the bytes of the FIT download
    std::string activities; // the JSON array of the list answer
    std::string token;      // issued by the completion
    std::string challenge;  // from the start
    std::string state;      // from the start
    std::string request_id; // issued by the start
    bool linked = false;
    int fit_downloads = 0;
    std::chrono::milliseconds fit_delay{0}; // before the FIT download is answered
};

struct FakeGarmin {
    std::string password = "correct horse";
    std::string mfa_code = "123456";
    std::string zip;                 // the download's body
    std::set<std::string> mfa_users; // accounts that need a code
    std::string sso_cookie;          // issued with the login answer
    std::string access_token;        // the one the Connect host accepts
    std::string refresh_token;
    int token_counter = 0;
    int refreshes = 0;
    bool rate_limit_lists = false;
    std::vector<std::string> refused_client_ids;
};

class FakeProviders {
public:
    FakeProviders();

    // A runtime whose requests reach this server (and whose credentials use `keys`).
    std::unique_ptr<activity::WindowsRuntime>
    runtime(const std::filesystem::path& storage_root,
            std::shared_ptr<activity::CredentialKeyProvider> keys) const;

    // The routing such a runtime uses (for a process of its own).
    platform::WinHttpTransportOverrides routing_overrides() const;

    // What the browser would be sent back with after the user agreed.
    std::string coros_callback() const;

    std::vector<TestRequest> requests() const { return server_.requests(); }

    // Guarded by mutex().
    FakeCoros coros;
    FakeGarmin garmin;
    std::mutex& mutex() { return mutex_; }

private:
    TestResponse handle(const TestRequest& request);
    TestResponse relay(const TestRequest& request, const std::string& path);
    TestResponse sso(const TestRequest& request, const std::string& path);
    TestResponse token(const TestRequest& request);
    TestResponse connect(const TestRequest& request, const std::string& path);
    std::string issue_access_token();

    std::mutex mutex_;
    TestCertificateAuthority ca_;
    std::vector<std::string> hosts_;
    TlsTestServer server_;
};

} // namespace vtc::test
