#include "net/update_transport.h"

#include "i18n/languages.h"
#include "net/api_route.h"

#include <chrono>

namespace vtc {
namespace {

using namespace std::chrono_literals;

constexpr wchar_t kManifestPath[] = L"/velotrace/api/windows-app-update";

// The tag itself where the update service writes release notes in it, else English's.
std::string_view manifest_language(std::string_view language) noexcept {
    return is_manifest_language(language) ? language : ui_language_info(kUiEnglish).tag;
}

} // namespace

std::wstring manifest_language_code(std::string_view language) {
    const std::string_view code = manifest_language(language);
    return std::wstring(code.begin(), code.end());
}

WindowsUpdateHttpTransport::WindowsUpdateHttpTransport(std::string_view language) noexcept {
    try {
        language_ = manifest_language(language);
        auto impl = std::make_shared<Impl>();
        impl->wait = std::make_shared<windows_http::CancellableWait>();
        impl_ = std::move(impl);
    } catch (...) {
        impl_.reset();
    }
}

WindowsUpdateHttpTransport::~WindowsUpdateHttpTransport() = default;

bool WindowsUpdateHttpTransport::fetch(std::string& body, std::int32_t& http_status) {
    body.clear();
    http_status = 0;
    try {
        if (!impl_) {
            return false;
        }
        std::shared_ptr<windows_http::CancellableWait> wait;
        {
            std::lock_guard lock(impl_->mutex);
            wait = impl_->wait;
        }
        windows_http::Request request;
        request.method = windows_http::Method::Get;
        request.path = std::wstring(kManifestPath) + L"?notes=1&lang=" +
                       std::wstring(language_.begin(), language_.end());
        request.headers.push_back({L"Accept", L"application/json"});
        request.max_response_bytes = kMaxManifestBytes;
        request.deadline = std::chrono::steady_clock::now() + 30s;
        windows_http::Result result =
            windows_http::perform_api_request(*wait, std::move(request), true);
        if (result.kind != windows_http::ResultKind::Completed) {
            return false;
        }
        http_status = static_cast<std::int32_t>(result.status);
        if (result.status == 200) {
            body.assign(result.body.begin(), result.body.end());
        }
        return true;
    } catch (...) {
        body.clear();
        http_status = 0;
        return false;
    }
}

void WindowsUpdateHttpTransport::reset() {
    try {
        if (!impl_) {
            return;
        }
        auto fresh = std::make_shared<windows_http::CancellableWait>();
        std::lock_guard lock(impl_->mutex);
        impl_->wait = std::move(fresh);
    } catch (...) {
    }
}

void WindowsUpdateHttpTransport::cancel() {
    if (!impl_) {
        return;
    }
    std::shared_ptr<windows_http::CancellableWait> wait;
    {
        std::lock_guard lock(impl_->mutex);
        wait = impl_->wait;
    }
    wait->cancel();
}

WindowsUpdateCheckResult check_windows_update(WindowsUpdateManifestTransport& transport,
                                              std::int32_t running_build) noexcept {
    WindowsUpdateCheckResult failed;
    try {
        std::string body;
        std::int32_t http_status = 0;
        if (!transport.fetch(body, http_status)) {
            return failed;
        }
        if (http_status == 200) {
            WindowsUpdateCheckResult result = parse_windows_update_manifest(body, running_build);
            result.http_status = 200;
            return result;
        }
        WindowsUpdateCheckResult answered;
        answered.status = http_status == 404 ? WindowsUpdateCheckStatus::NotPublished
                                             : WindowsUpdateCheckStatus::TransportFailed;
        answered.http_status = http_status;
        return answered;
    } catch (...) {
        return failed;
    }
}

} // namespace vtc
