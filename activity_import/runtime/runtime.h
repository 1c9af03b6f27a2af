#pragma once

// The provider runtime: the one implementation of Runtime. It owns what every bound member
// shares (the activity-import folder, the sealing key's source, the cancellation flag and the
// exchange in flight), performs one HTTPS exchange at a time, and lets another thread cancel.
//
// The import window owns one WindowsRuntime for its whole life; its worker thread builds the
// Runtime record from it and hands copies to the provider clients (CorosClient, GarminClient).
// An import is: the client's download, extract_fit() (fit/extraction.h), then
// import_fit(bytes, core_fit_validator()) (fit/validation.h), whose path goes to the plug-in.
// cancel() and reset() come from the window's thread; reset() before every job.

#include "activity_import/common/records.h"
#include "activity_import/runtime/credential_seal.h"
#include "platform/http/winhttp.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vtc::activity {

struct HTTP;

struct RuntimeState {
    std::filesystem::path storage_root; // fixed at construction
    // The user's data folder above storage_root, whose links are the user's own and followed;
    // every folder below it is opened without following a link.
    std::filesystem::path data_folder = "/";
    std::shared_ptr<CredentialKeyProvider> keys;
    // Only tests set this: trust a test authority and send hosts to loopback servers.
    std::optional<platform::WinHttpTransportOverrides> routing;
    std::atomic<bool> cancelled{false};
    std::mutex mutex; // guards in_flight and busy
    std::shared_ptr<HTTP> in_flight;
    bool busy = false;
};

// Checks a FIT file that was stored at the path; true when it is usable.
using FitValidator = std::function<bool(const std::filesystem::path& path)>;

class WindowsRuntime {
public:
    using State = RuntimeState;

    // The user's activity-import folder (above platform::imported_activities_folder()) below
    // the user's data folder, and the Secret Service. Throws
    // Error("activity.storageFailed", "storage.knownFolder", ENOENT) when there is no per-user
    // data folder. Creates nothing.
    WindowsRuntime();

    // What tests replace: the folders, the key source and the transport routing.
    struct Seams {
        std::filesystem::path storage_root;
        std::shared_ptr<CredentialKeyProvider> keys;
        std::optional<platform::WinHttpTransportOverrides> routing;
        // Above storage_root (RuntimeState::data_folder).
        std::filesystem::path data_folder = "/";
    };
    explicit WindowsRuntime(Seams seams);

    // Cancels, then lets go of the state (a running exchange keeps it alive until it ends).
    ~WindowsRuntime();
    WindowsRuntime(const WindowsRuntime&) = delete;
    WindowsRuntime& operator=(const WindowsRuntime&) = delete;

    // The record, every member bound to this runtime's state.
    Runtime runtime() const;

    // From any thread: marks the runtime cancelled and aborts the exchange in flight.
    void cancel() noexcept;

    // Clears the cancellation; throws Error("activity.failed") while an exchange runs.
    void reset();

    // Stores a downloaded FIT file in a fresh folder under ImportedActivities, has `validator`
    // prove it and returns its path (protected_storage.h).
    std::filesystem::path import_fit(const Bytes& fit, const FitValidator& validator) const;

    const std::shared_ptr<State>& state() const { return state_; }

private:
    std::shared_ptr<State> state_;
};

// Throws Error("activity.cancelled") once the runtime was cancelled.
void check_cancelled(const RuntimeState& state);

// `count` cryptographically random bytes; more than 65,536 throws Error("activity.failed").
Bytes random_bytes(std::size_t count);
// The SHA-256 digest; more than 64 MiB of data throws Error("activity.tooLarge").
Bytes sha256(const Bytes& data);
// Current UTC time in whole Unix seconds.
std::int64_t unix_now();

// Text conversions of the layer's wide strings (one code point per unit). Failures throw
// Error("activity.failed") with the operation "utf8.encode" or "utf8.decode".
std::string utf8_from_wide(std::wstring_view text);
std::wstring wide_from_utf8(std::string_view text);

} // namespace vtc::activity
