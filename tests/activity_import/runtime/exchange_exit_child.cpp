// A process that ends as soon as one exchange of the provider runtime has failed (its connection
// is refused), for the runtime's test: an exchange is over when it returns, so the exit finds
// nothing of it left in the HTTP layer, and the leak checker of the sanitizer builds has nothing
// to report.

#include "activity_import/common/error.h"
#include "activity_import/common/provider_hosts.h"
#include "activity_import/runtime/runtime.h"
#include "tests/support/tls_test_server.h"

int main() {
    using namespace vtc::activity;
    vtc::test::RefusingPort refusing;
    vtc::platform::WinHttpTransportOverrides routing;
    routing.connect_to = {vtc::test::connect_to_entry(kCorosRelayHost, refusing.port())};
    routing.no_proxy = true;
    // Nothing is stored: the folder is never made.
    WindowsRuntime runtime(WindowsRuntime::Seams{"/nonexistent/ActivityImport", nullptr, routing});
    Request request;
    request.url = std::string("https://") + kCorosRelayHost + "/velotrace/coros/connection";
    try {
        runtime.runtime().http(request);
    } catch (const Error& error) {
        return error.operation == "winhttp.send" ? 0 : 3;
    }
    return 4;
}
