/*
 * Builds the provider runtime on one shared RuntimeState. The default constructor finds the user's
 * data folder and the activity-import folder below it. Every Runtime member that runtime() binds
 * to the state holds its own shared_ptr to it, so copies of the record outlive the WindowsRuntime.
 * Cancelling sets a flag and aborts the exchange held in in_flight under the mutex; reset() clears
 * the flag only while no exchange is busy. The free helpers cap the sizes of random and hashed
 * data, give whole Unix seconds, and convert wide text one unit per code point.
 */
#include "activity_import/runtime/runtime.h"

#include "activity_import/common/error.h"
#include "activity_import/common/message_keys.h"
#include "activity_import/runtime/https_exchange.h"
#include "activity_import/runtime/native_codes.h"
#include "activity_import/runtime/protected_storage.h"
#include "platform/crypto/crypto.h"
#include "platform/encoding/utf8.h"
#include "platform/process/install_paths.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <utility>

namespace vtc::activity {
namespace {

// At most 65,536 bytes per call; random_bytes() rejects a larger count before it allocates
// anything.
constexpr std::size_t kMaxRandomBytes = 65536;
// 67,108,864 is 64 × 1024 × 1024 bytes, the largest input sha256() will hash.
constexpr std::size_t kMaxHashedBytes = 67108864;

// The user's data folder and, below it, the folder above the one the plug-in accepts imported
// files from.
WindowsRuntime::Seams known_folders() {
    auto data = platform::user_data_folder();
    if (!data) {
        // Without a per-user data folder the runtime cannot be built, and nothing has been created
        // at this point.
        throw Error(keys::kActivityStorageFailed, "storage.knownFolder",
                    static_cast<std::uint32_t>(ENOENT));
    }
    WindowsRuntime::Seams seams;
    // This is derived from *data before the next line moves the path out of it, so the order of
    // these two lines matters.
    seams.storage_root = platform::activity_import_folder(*data);
    seams.data_folder = std::move(*data);
    seams.keys = secret_service_key_provider();
    return seams;
}

} // namespace

WindowsRuntime::WindowsRuntime() : WindowsRuntime(known_folders()) {}

// Each runtime gets its own state with the Seams moved in; cancelled, busy and in_flight start at
// their defaults.
WindowsRuntime::WindowsRuntime(Seams seams) : state_(std::make_shared<State>()) {
    state_->storage_root = std::move(seams.storage_root);
    state_->data_folder = std::move(seams.data_folder);
    state_->keys = std::move(seams.keys);
    state_->routing = std::move(seams.routing);
}

WindowsRuntime::~WindowsRuntime() {
    // This aborts any exchange in flight. Lambdas from runtime() still hold the state, so it lives
    // on until they are gone.
    cancel();
}

void WindowsRuntime::cancel() noexcept {
    state_->cancelled.exchange(true);
    std::shared_ptr<HTTP> running;
    {
        std::lock_guard lock(state_->mutex);
        // Only the pointer is copied under the lock, and abort() runs outside it. The copy keeps
        // the exchange alive even if in_flight is cleared in the meantime.
        running = state_->in_flight;
    }
    if (running) {
        running->abort();
    }
}

void WindowsRuntime::reset() {
    std::lock_guard lock(state_->mutex);
    // While an exchange is busy the flag stays as it is and the caller gets an error.
    if (state_->busy) {
        throw Error(keys::kActivityFailed);
    }
    state_->cancelled.store(false);
}

Runtime WindowsRuntime::runtime() const {
    Runtime record;
    // Every member that uses the state captures this shared_ptr, so a copied Runtime stays usable
    // after the WindowsRuntime is destroyed.
    std::shared_ptr<State> state = state_;
    record.http = [state](const Request& request) { return perform_http(state, request); };
    record.read_credential = [state](const std::string& provider) {
        check_cancelled(*state);
        return read_credential(*state, provider);
    };
    record.write_credential = [state](const std::string& provider, const std::string& value) {
        // Once cancelled, a write reports false instead of throwing. The callback handed on throws
        // Error(activity.cancelled) whenever it is called after a cancel.
        if (state->cancelled.load()) {
            return false;
        }
        return write_credential(*state, provider, value, [state] { check_cancelled(*state); });
    };
    record.check_cancelled = [state] { check_cancelled(*state); };
    // These three members ignore the state, so cancellation has no effect on them.
    record.random_bytes = [](std::size_t count) { return random_bytes(count); };
    record.sha256 = [](const Bytes& data) { return sha256(data); };
    record.now = [] { return unix_now(); };
    return record;
}

std::filesystem::path WindowsRuntime::import_fit(const Bytes& fit,
                                                 const FitValidator& validator) const {
    // The name is qualified so that the call reaches the free function taking the state, not this
    // member.
    return activity::import_fit(*state_, fit, validator);
}

void check_cancelled(const RuntimeState& state) {
    if (state.cancelled.load()) {
        throw Error(keys::kActivityCancelled);
    }
}

Bytes random_bytes(std::size_t count) {
    if (count > kMaxRandomBytes) {
        throw Error(keys::kActivityFailed);
    }
    Bytes bytes(count);
    // A count of 0 returns an empty vector without asking the platform.
    if (count != 0 && !platform::random_bytes(bytes)) {
        throw Error(keys::kActivityFailed, "crypto.random", 0);
    }
    return bytes;
}

Bytes sha256(const Bytes& data) {
    if (data.size() > kMaxHashedBytes) {
        throw Error(keys::kActivityTooLarge);
    }
    // Any exception from the platform hash becomes one Error with the operation
    // crypto.sha256.hash.
    try {
        const platform::Sha256Digest digest = platform::sha256(data);
        return Bytes(digest.begin(), digest.end());
    } catch (...) {
        throw Error(keys::kActivityFailed, "crypto.sha256.hash", 0);
    }
}

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string utf8_from_wide(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    // Each wchar_t unit is encoded as its own code point, and the first unit that append_utf8
    // refuses ends the conversion with an error.
    for (const wchar_t unit : text) {
        if (!platform::append_utf8(out, static_cast<char32_t>(unit))) {
            throw Error(keys::kActivityFailed, "utf8.encode", native::kNoUnicodeTranslation);
        }
    }
    return out;
}

std::wstring wide_from_utf8(std::string_view text) {
    // Inputs longer than INT_MAX bytes are rejected before decoding starts.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        throw Error(keys::kActivityFailed);
    }
    std::u32string code_points;
    if (!platform::decode_utf8(text, code_points)) {
        throw Error(keys::kActivityFailed, "utf8.decode", native::kNoUnicodeTranslation);
    }
    // Each decoded code point becomes one wchar_t unit.
    return std::wstring(code_points.begin(), code_points.end());
}

} // namespace vtc::activity
