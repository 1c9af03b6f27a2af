/*
 * Runs the library's HTTP transport through a DiagnosticsTransport. create_diagnostics_transport
 * hands the library a template, make_client copies it into a heap client, and each request goes
 * through send_request to DiagnosticsTransport::send. send checks the gates in order, which are
 * sendability, address and method, body, category and budget. It checks sendability again and then
 * passes the body to post_envelope. shutdown_client only raises the client's flag, and free_client
 * deletes the client.
 */
#include "diagnostics/transport.h"

#include "diagnostics/files.h"

#include <cstring>
#include <memory>

namespace vtc {

namespace {

// The library's answer for an envelope that is not sent: "delivered", so it is not retried.
bool refuse(sentry_http_response_t* response) {
    sentry_http_response_set_status_code(response, 200);
    // True tells the library the request is settled, and the 200 status keeps it from retrying.
    return true;
}

// The deleter frees the deserialized envelope on every return path, including thrown ones.
struct EnvelopeDeleter {
    void operator()(sentry_envelope_t* envelope) const { sentry_envelope_free(envelope); }
};

// The fields are copied one by one because the atomic shutdown cannot be copied, so each client
// starts with shutdown false. The enabled and stop pointers still refer to the caller's atomics,
// so the client sees later changes. A failed allocation gives null rather than letting an
// exception reach the library.
void* make_client(void* client_template) {
    try {
        const auto& from = *static_cast<const DiagnosticsTransport*>(client_template);
        auto* state = new DiagnosticsTransport;
        state->folder = from.folder;
        state->enabled = from.enabled;
        state->stop = from.stop;
        state->manager = from.manager;
        state->envelope_url = from.envelope_url;
        state->routing = from.routing;
        state->today = from.today;
        state->step_timeout = from.step_timeout;
        state->exchange_limit = from.exchange_limit;
        return state;
    } catch (...) {
        return nullptr;
    }
}

int send_request(void* client, const sentry_http_request_t* request,
                 sentry_http_response_t* response) {
    return DiagnosticsTransport::send(*static_cast<DiagnosticsTransport*>(client), request,
                                      response)
               ? 1
               : 0;
}

void free_client(void* client) {
    delete static_cast<DiagnosticsTransport*>(client);
}

void shutdown_client(void* client) {
    // Only the flag is set; sendable() reads it, so later requests are refused.
    static_cast<DiagnosticsTransport*>(client)->shutdown.store(true);
}

} // namespace

std::optional<std::string> envelope_url_from_dsn(std::string_view dsn) {
    constexpr std::string_view scheme = "https://";
    if (dsn.substr(0, scheme.size()) != scheme) {
        return std::nullopt;
    }
    auto at = dsn.find('@', scheme.size());
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    // The first '/' after the host starts the project, so a DSN with no path gives none.
    auto slash = dsn.find('/', at + 1);
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    std::string host(dsn.substr(at + 1, slash - at - 1));
    // A host that already names a port, such as "h:8443", keeps it unchanged.
    if (host.find(':') == std::string::npos) {
        host += ":443";
    }
    // The library drops trailing slashes from the project when it builds the address it sends
    // to; this one must be the same or every envelope is refused.
    std::string_view project = dsn.substr(slash + 1);
    while (!project.empty() && project.back() == '/') {
        project.remove_suffix(1);
    }
    if (project.empty()) {
        return std::nullopt;
    }
    return "https://" + host + "/api/" + std::string(project) + "/envelope/";
}

bool DiagnosticsTransport::sendable() const {
    // A null enabled pointer counts as off, while a null stop pointer is ignored; the consent file
    // in `folder` is read last.
    return !shutdown.load() && !(stop != nullptr && stop->load()) && enabled != nullptr &&
           enabled->load() && diagnostics_consent_given(folder);
}

bool DiagnosticsTransport::send(DiagnosticsTransport& state, const sentry_http_request_t* request,
                                sentry_http_response_t* response) {
    try {
        if (!state.sendable()) {
            return refuse(response);
        }
        // An empty envelope_url, when there is no usable DSN, refuses every request.
        if (state.envelope_url.empty() ||
            state.envelope_url != sentry_http_request_get_url(request) ||
            std::strcmp(sentry_http_request_get_method(request), "POST") != 0) {
            return refuse(response);
        }
        std::size_t length = 0;
        const char* body = sentry_http_request_get_body(request, &length);
        // Only an in-memory body from 1 to max_envelope_body (2097152) bytes is sent; a body given
        // as a file path is refused.
        if (body == nullptr || sentry_http_request_get_body_file_path(request) != nullptr ||
            length == 0 || length > max_envelope_body) {
            return refuse(response);
        }
        std::unique_ptr<sentry_envelope_t, EnvelopeDeleter> envelope(
            sentry_envelope_deserialize(body, length));
        if (!envelope) {
            return refuse(response);
        }
        std::string category = sentry_value_as_string(sentry_value_get_by_key(
            sentry_value_get_by_key(sentry_envelope_get_event(envelope.get()), "tags"),
            "vtc.category"));
        const bool crash = category == "crash";
        // Any category other than "crash" or "handled", a missing tag included, is refused, and
        // crashes are sent only when manager is set.
        if ((!crash && category != "handled") || (crash && !state.manager)) {
            return refuse(response);
        }
        // A day of 0 is refused before any budget is spent.
        const auto day = state.today != nullptr ? state.today() : current_day();
        if (day == 0 || !take_daily_budget(state.folder, day, 0, state.manager, crash)) {
            return refuse(response);
        }
        // Checked again after the budget step, so a switch-off or stop during it still refuses.
        if (!state.sendable()) {
            return refuse(response);
        }
        return post_envelope(state, request, response, body, length);
    } catch (...) {
        // No exception may reach the library, so any throw becomes a refusal.
        return refuse(response);
    }
}

sentry_transport_t* create_diagnostics_transport(const DiagnosticsTransport& state) {
    // The library calls the factory with the template during sentry_init, while `state` lives.
    auto* transport = sentry_http_transport_new(
        make_client, const_cast<DiagnosticsTransport*>(&state), send_request, free_client);
    if (transport != nullptr) {
        sentry_http_transport_set_client_shutdown_func(transport, shutdown_client);
    }
    return transport;
}

} // namespace vtc
