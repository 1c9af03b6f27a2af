/*
 * Unit tests for the pure validation helpers of the HTTP records: the name given to each
 * ResultKind, and the accept or reject verdicts of validate_client_config and validate_request.
 * Both validator tests are table driven. Each case starts from a fresh valid config or request
 * built by the fake backend helpers, applies one change through a lambda, and compares the verdict
 * with the expected flag, tagging any failure with the case name. Most limits are tested as a pair
 * of cases on either side of the edge, such as 255 and 256, or 16384 and 16385.
 */
#include "net/http_records.h"
#include "tests/net/fake_backend.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

namespace {

using namespace vtc::windows_http;

// Every value from 0 up to ClientStopped must give a distinct name. The nine required names
// therefore make ClientStopped the value 8, and 9, one past it, must fall back to "unknown".
TEST(ResultKindNames, OneNamePerKind) {
    std::set<std::string> names;
    for (int value = 0; value <= static_cast<int>(ResultKind::ClientStopped); ++value) {
        names.insert(to_string(static_cast<ResultKind>(value)));
    }
    EXPECT_EQ(names.size(), 9u);
    EXPECT_EQ(names.count("unknown"), 0u);
    EXPECT_STREQ(to_string(ResultKind::RedirectRefused), "RedirectRefused");
    EXPECT_STREQ(to_string(static_cast<ResultKind>(9)), "unknown");
}

// The cases fix these edges: the host must be non-empty and at most 255 characters, with no
// leading or trailing dot, underscore or space. The user agent allows up to 256 characters and a
// tab but no LF. The timeout runs from 1 to 15000 ms, the request body cap must be above 0 and at
// most 16 MiB, and the response cap at most 64 MiB. Port 80 and plain http are rejected.
TEST(ValidateClientConfig, Rules) {
    struct Case {
        const char* name;
        std::function<void(ClientConfig&)> change;
        bool valid;
    };
    const Case cases[] = {
        {"as made", [](ClientConfig&) {}, true},
        {"port 80", [](ClientConfig& c) { c.port = 80; }, false},
        {"plain http", [](ClientConfig& c) { c.https = false; }, false},
        {"leading dot", [](ClientConfig& c) { c.host = L".example.invalid"; }, false},
        {"trailing dot", [](ClientConfig& c) { c.host = L"example.invalid."; }, false},
        {"underscore", [](ClientConfig& c) { c.host = L"ex_ample.invalid"; }, false},
        {"space", [](ClientConfig& c) { c.host = L"ex ample.invalid"; }, false},
        {"empty host", [](ClientConfig& c) { c.host.clear(); }, false},
        {"256-char host", [](ClientConfig& c) { c.host = std::wstring(256, L'a'); }, false},
        {"255-char host", [](ClientConfig& c) { c.host = std::wstring(255, L'a'); }, true},
        {"257-char agent", [](ClientConfig& c) { c.user_agent = std::wstring(257, L'a'); }, false},
        {"256-char agent", [](ClientConfig& c) { c.user_agent = std::wstring(256, L'a'); }, true},
        {"agent with tab", [](ClientConfig& c) { c.user_agent = L"a\tb"; }, true},
        {"agent with LF", [](ClientConfig& c) { c.user_agent = L"a\nb"; }, false},
        {"timeout 0", [](ClientConfig& c) { c.timeout_ms = 0; }, false},
        {"timeout 15000", [](ClientConfig& c) { c.timeout_ms = 15000; }, true},
        {"timeout 15001", [](ClientConfig& c) { c.timeout_ms = 15001; }, false},
        {"request body 0", [](ClientConfig& c) { c.max_request_body = 0; }, false},
        {"request body 16 MiB + 1", [](ClientConfig& c) { c.max_request_body = (16 << 20) + 1; },
         false},
        {"response body 64 MiB", [](ClientConfig& c) { c.max_response_body = 64 << 20; }, true},
        {"response body 64 MiB + 1", [](ClientConfig& c) { c.max_response_body = (64 << 20) + 1; },
         false},
    };
    // The config is rebuilt for every case, so one case's change never carries into the next.
    for (const auto& c : cases) {
        ClientConfig config = vtc::test::test_config();
        c.change(config);
        EXPECT_EQ(validate_client_config(config), c.valid) << c.name;
    }
}

// All cases share the default test config; the case names call its response limit of 1 << 20 =
// 1048576 bytes the client maximum.
TEST(ValidateRequest, Rules) {
    // Builds count headers with the same name, so the 32 and 33 cases also show that repeated
    // names are accepted and only the count is capped.
    auto headers = [](std::size_t count) {
        std::vector<Header> list;
        for (std::size_t i = 0; i < count; ++i) {
            list.push_back({L"X-N", L"v"});
        }
        return list;
    };
    struct Case {
        const char* name;
        std::function<void(Request&)> change;
        bool valid;
    };
    const Case cases[] = {
        {"as made", [](Request&) {}, true},
        {"path /", [](Request& r) { r.path = L"/"; }, true},
        {"empty path", [](Request& r) { r.path.clear(); }, false},
        {"no leading slash", [](Request& r) { r.path = L"a/b"; }, false},
        {"space", [](Request& r) { r.path = L"/a b"; }, false},
        {"hash", [](Request& r) { r.path = L"/a#b"; }, false},
        {"backslash", [](Request& r) { r.path = L"/a\\b"; }, false},
        {"scheme in query", [](Request& r) { r.path = L"/x?u=https://y"; }, false},
        {"control character", [](Request& r) { r.path = L"/a\x01"; }, false},
        {"get with body", [](Request& r) { r.body = {1}; }, false},
        {"post without body", [](Request& r) { r.method = Method::Post; }, true},
        {"post body at limit",
         [](Request& r) {
             r.method = Method::Post;
             r.body.assign(16384, 1);
         },
         true},
        {"post body over limit",
         [](Request& r) {
             r.method = Method::Post;
             r.body.assign(16385, 1);
         },
         false},
        {"limit at client maximum", [](Request& r) { r.max_response_bytes = 1 << 20; }, true},
        {"limit over client maximum", [](Request& r) { r.max_response_bytes = (1 << 20) + 1; },
         false},
        {"limit 0", [](Request& r) { r.max_response_bytes = 0; }, false},
        {"no deadline", [](Request& r) { r.deadline = {}; }, false},
        {"32 headers", [&](Request& r) { r.headers = headers(32); }, true},
        {"33 headers", [&](Request& r) { r.headers = headers(33); }, false},
        {"content-length",
         [](Request& r) {
             // Reserved names match regardless of case, so mixed-case Content-Length and
             // upper-case HOST are refused, while "Hosts" passes because only whole names are
             // reserved.
             r.headers = {{L"CoNtEnT-LeNgTh", L"1"}};
         },
         false},
        {"host",
         [](Request& r) {
             r.headers = {{L"HOST", L"x"}};
         },
         false},
        {"connection",
         [](Request& r) {
             r.headers = {{L"Connection", L"x"}};
         },
         false},
        {"transfer-encoding",
         [](Request& r) {
             r.headers = {{L"transfer-encoding", L"x"}};
         },
         false},
        {"hosts (not reserved)",
         [](Request& r) {
             r.headers = {{L"Hosts", L"x"}};
         },
         true},
        {"underscore name",
         [](Request& r) {
             // Header names with '_' or '.' are refused, as is an empty name; an empty value is
             // allowed.
             r.headers = {{L"x_y", L"1"}};
         },
         false},
        {"dot name",
         [](Request& r) {
             r.headers = {{L"x.y", L"1"}};
         },
         false},
        {"empty name",
         [](Request& r) {
             r.headers = {{L"", L"1"}};
         },
         false},
        {"empty value",
         [](Request& r) {
             r.headers = {{L"X-Empty", L""}};
         },
         true},
        {"value with CR",
         [](Request& r) {
             r.headers = {{L"X", L"a\rb"}};
         },
         false},
        {"value with LF",
         [](Request& r) {
             r.headers = {{L"X", L"a\nb"}};
         },
         false},
        {"value with tab",
         [](Request& r) {
             r.headers = {{L"X", L"a\tb"}};
         },
         true},
        {"16380 characters",
         [](Request& r) {
             // The cap counts name plus value: the one-character name "X" plus 16379 characters
             // makes 16380, which passes, while 1 + 16380 = 16381 fails.
             r.headers = {{L"X", std::wstring(16379, L'v')}};
         },
         true},
        {"16381 characters",
         [](Request& r) {
             r.headers = {{L"X", std::wstring(16380, L'v')}};
         },
         false},
    };
    const ClientConfig config = vtc::test::test_config();
    for (const auto& c : cases) {
        Request request = vtc::test::test_request();
        c.change(request);
        EXPECT_EQ(validate_request(config, request), c.valid) << c.name;
    }
    // The same valid request fails once the config is changed to port 8443, so validate_request's
    // verdict also depends on the config it is given.
    ClientConfig broken = config;
    broken.port = 8443;
    EXPECT_FALSE(validate_request(broken, vtc::test::test_request()));
}

} // namespace
