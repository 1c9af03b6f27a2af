#pragma once

// Fetching the update manifest from the maker's API service and turning the answer into a
// WindowsUpdateCheckResult. The plug-in's update notice and the companion program's update
// controller call check_windows_update on a background thread of their own and cancel it from
// another thread.

#include "net/cancellable_wait.h"
#include "net/update_manifest.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vtc {

// A source of the manifest.
class WindowsUpdateManifestTransport {
public:
    virtual ~WindowsUpdateManifestTransport() = default;
    // True when the service answered at all; the body is kept only for status 200.
    virtual bool fetch(std::string& body, std::int32_t& http_status) = 0;
    virtual void reset() {}
    virtual void cancel() {}
};

// GET "/velotrace/api/windows-app-update?notes=1&lang=<code>" on the API routes (with fail-over
// on server failures), at most 16 KiB, 30 s. Owners hold it by shared pointer and must not
// destroy it while one of its calls runs on another thread.
class WindowsUpdateHttpTransport final : public WindowsUpdateManifestTransport {
public:
    struct Impl {
        std::mutex mutex;
        std::shared_ptr<windows_http::CancellableWait> wait; // never empty
    };

    // The language code is kept when it is a manifest language (is_manifest_language), else
    // "en". Never throws (without memory the transport is inert).
    explicit WindowsUpdateHttpTransport(std::string_view language) noexcept;
    ~WindowsUpdateHttpTransport() override;

    // Blocks for up to two request deadlines. Never throws.
    bool fetch(std::string& body, std::int32_t& http_status) override;
    // Puts a fresh wait in place, which allows fetching again after cancel().
    void reset() override;
    // Ends a fetch in progress promptly; later fetches fail at once until reset().
    void cancel() override;

    const std::string& language() const { return language_; }

private:
    std::shared_ptr<Impl> impl_;
    std::string language_;
};

// The manifest language for a language code: the code itself when it is a manifest language,
// else "en".
std::wstring manifest_language_code(std::string_view language);

// Fetches through the transport and checks the manifest against the running build. Never
// throws.
WindowsUpdateCheckResult check_windows_update(WindowsUpdateManifestTransport& transport,
                                              std::int32_t running_build) noexcept;

} // namespace vtc
