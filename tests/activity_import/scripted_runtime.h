/*
 * Fakes the runtime record for client tests. runtime() fills each callback of an activity::Runtime
 * with lambdas over this object, so a record already handed out sees later changes to now,
 * cancelled, write_fails, random_fill and the queues. Each HTTP call is recorded, then answered by
 * the first queued error, else the first queued response, else the handler, else status 599.
 * Credentials live in a map that an empty write erases. The ScriptedRuntime must outlive every
 * record it makes, since the lambdas capture this.
 */
#pragma once

// A Runtime for client tests: HTTPS answers come from a script (a queue, or a handler that
// sees each request), credentials live in a map, the clock and the random bytes are fixed.

#include "activity_import/common/error.h"
#include "activity_import/common/records.h"
#include "activity_import/runtime/runtime.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vtc::test {

// Builds a response whose body holds the given text byte for byte.
inline activity::Response answer(int status, std::string body = {},
                                 activity::HeaderList headers = {}) {
    activity::Response response;
    response.status = status;
    response.body.assign(body.begin(), body.end());
    response.headers = std::move(headers);
    return response;
}

inline std::string text(const activity::Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Returns the first header with exactly this name; the comparison is case-sensitive.
inline std::optional<std::string> header(const activity::Request& request, std::string_view name) {
    for (const auto& [key, value] : request.headers) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

class ScriptedRuntime {
public:
    using Handler = std::function<activity::Response(const activity::Request&)>;

    // Answers in order; with an empty queue the handler answers, else status 599.
    void push(activity::Response response) { queue_.push_back(std::move(response)); }
    // Queued errors are thrown before any queued response is used.
    void push_error(activity::Error error) { errors_.push_back(std::move(error)); }
    void set_handler(Handler handler) { handler_ = std::move(handler); }

    const std::vector<activity::Request>& requests() const { return *requests_; }
    std::map<std::string, std::string>& credentials() { return *credentials_; }

    std::int64_t now = 1700000000;
    bool cancelled = false;
    bool write_fails = false;
    // Counts every write call, including those refused for write_fails or cancelled.
    int credential_writes = 0;
    std::vector<std::uint8_t> random_fill; // repeated to fill each random request

    activity::Runtime runtime() {
        activity::Runtime record;
        record.http = [this](const activity::Request& request) {
            // The request is recorded before any error is thrown, so failed calls still appear in
            // requests().
            requests_->push_back(request);
            if (!errors_.empty()) {
                activity::Error error = errors_.front();
                errors_.pop_front();
                throw error;
            }
            if (!queue_.empty()) {
                activity::Response response = queue_.front();
                queue_.pop_front();
                return response;
            }
            if (handler_) {
                return handler_(request);
            }
            return answer(599);
        };
        record.read_credential = [this](const std::string& provider) {
            const auto it = credentials_->find(provider);
            return it == credentials_->end() ? std::string() : it->second;
        };
        record.write_credential = [this](const std::string& provider, const std::string& value) {
            ++credential_writes;
            // A refused write leaves the map unchanged.
            if (write_fails || cancelled) {
                return false;
            }
            if (value.empty()) {
                credentials_->erase(provider);
            } else {
                (*credentials_)[provider] = value;
            }
            return true;
        };
        record.check_cancelled = [this] {
            if (cancelled) {
                throw activity::Error("activity.cancelled");
            }
        };
        record.random_bytes = [this](std::size_t count) {
            activity::Bytes bytes(count);
            for (std::size_t i = 0; i < count; ++i) {
                // With no fill, byte i is i cut to eight bits, so a 300-byte request wraps back to
                // 0 after 255.
                bytes[i] = random_fill.empty() ? static_cast<std::uint8_t>(i)
                                               : random_fill[i % random_fill.size()];
            }
            return bytes;
        };
        record.sha256 = [](const activity::Bytes& data) { return activity::sha256(data); };
        record.now = [this] { return now; };
        return record;
    }

private:
    std::deque<activity::Response> queue_;
    std::deque<activity::Error> errors_;
    Handler handler_;
    std::shared_ptr<std::vector<activity::Request>> requests_ =
        std::make_shared<std::vector<activity::Request>>();
    std::shared_ptr<std::map<std::string, std::string>> credentials_ =
        std::make_shared<std::map<std::string, std::string>>();
};

// The error a call throws, or nullopt when it returns.
template <typename Call>
std::optional<activity::Error> error_of(Call&& call) {
    // Only activity::Error is caught; any other exception passes through to the test.
    try {
        call();
    } catch (const activity::Error& error) {
        return error;
    }
    return std::nullopt;
}

} // namespace vtc::test
