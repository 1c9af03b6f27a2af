// On a machine without libcurl a request through the client over the platform's HTTP layer ends
// as a transport error with the layer's internal error, like any other failure to set up.

#include "net/http_backend.h"
#include "net/http_client.h"
#include "platform/http/winhttp.h"
#include "tests/net/fake_backend.h"

#include <gtest/gtest.h>

namespace {

using namespace vtc::windows_http;

TEST(ClientWithoutCurl, ARequestEndsAsATransportError) {
    vtc::platform::set_curl_library_for_testing("libvtc-no-such-curl.so.4");
    auto client = Client::create_with_backend(vtc::test::test_config(), create_winhttp_backend());
    ASSERT_NE(client, nullptr);
    vtc::test::ResultBox box;
    auto started = client->start(vtc::test::test_request(), box.callback());
    ASSERT_EQ(started.status, StartStatus::Started);
    const auto result = box.wait();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->kind, ResultKind::TransportError);
    EXPECT_EQ(result->error, vtc::platform::ERROR_WINHTTP_INTERNAL_ERROR);
    EXPECT_TRUE(client->shutdown(60000));
}

} // namespace
