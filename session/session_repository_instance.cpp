/*
 * Builds the module's repository once, on first call, with loaders that open a session through the
 * core's C interface and pass the handle and its error to build_session_data; the bytes loader
 * also stores the buffer with the data.
 */
#include "session/session_repository.h"

namespace vtc {

SessionRepository& SessionRepository::instance() {
    static SessionRepository repository(
        [](const std::string& path) {
            VTCError error{};
            VTCTelemetrySession* handle = vtc_session_create_v1(path.c_str(), &error);
            return build_session_data(handle, error, nullptr);
        },
        [](std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
            VTCError error{};
            VTCTelemetrySession* handle = vtc_session_create_from_bytes_v1(
                bytes ? bytes->data() : nullptr, bytes ? bytes->size() : 0, &error);
            return build_session_data(handle, error, std::move(bytes));
        });
    return repository;
}

} // namespace vtc
