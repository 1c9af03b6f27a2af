// One fetch of the hourly timeline: pages are requested strictly one after the other on the
// weather worker; the HTTPS client's worker only hands each page result over.

#include "weather/timeline.h"
#include "weather/weather_service.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

namespace vtc {
namespace {

WeatherFetchResult failure(std::string message) {
    WeatherFetchResult result;
    result.message = std::move(message);
    return result;
}

void end_fetch(const std::shared_ptr<FetchContext>& context, const char* message) {
    complete_fetch(context, failure(message));
}

// Returns nanoseconds on the steady clock, the same count that context->deadline holds and that is
// turned back into a time point below.
std::int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Only four kinds get their own wording; every other kind, Completed included, falls back to the
// generic message.
std::string transport_failure_message(windows_http::ResultKind kind) {
    switch (kind) {
    case windows_http::ResultKind::Cancelled:
        return "Weather request cancelled.";
    case windows_http::ResultKind::TimedOut:
        return "Weather request timed out.";
    case windows_http::ResultKind::ResponseTooLarge:
        return "Weather response is empty or too large.";
    case windows_http::ResultKind::RedirectRefused:
        return "Weather redirect was rejected.";
    case windows_http::ResultKind::Completed:
    case windows_http::ResultKind::InvalidRequest:
    case windows_http::ResultKind::TransportError:
    case windows_http::ResultKind::InternalError:
    case windows_http::ResultKind::ClientStopped:
        break;
    }
    return "Weather request failed.";
}

// Only the first page's URL is built here; each later page comes from a "next" link through
// handle_timeline_response.
void start_timeline_fetch(const std::shared_ptr<FetchContext>& context) {
    perform_timeline_request(context, build_timeline_url(context->request));
}

void perform_timeline_request(const std::shared_ptr<FetchContext>& context, std::string url) {
    std::string_view target;
    if (!check_timeline_url(url, target) || target.empty()) {
        end_fetch(context, "Weather request URL is invalid.");
        return;
    }
    windows_http::Request request;
    request.method = windows_http::Method::Get;
    // The URL check admits only printable ASCII, which widens unchanged.
    request.path.assign(target.begin(), target.end());
    request.max_response_bytes = timeline_max_page_bytes;

    // The generation read here tags this request, so a result that arrives after a newer request
    // or a cancellation is recognised as stale; a fetch that has already completed returns without
    // completing a second time.
    bool cancelled = false;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(context->mutex);
        if (context->completed) {
            return;
        }
        cancelled = context->cancelled;
        generation = context->generation;
    }
    if (cancelled) {
        end_fetch(context, "Weather request cancelled.");
        return;
    }
    if (steady_now_ns() >= context->deadline) {
        end_fetch(context, "Weather request timed out.");
        return;
    }
    // The deadline's nanosecond count since the steady clock's epoch is rebuilt as a steady_clock
    // time point.
    request.deadline = std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::nanoseconds(context->deadline)));

    // The callback holds a shared_ptr to the context, which keeps it alive until the result
    // arrives.
    auto started = context->service->client().start(
        std::move(request), [context, generation](windows_http::Result result) {
            on_timeline_http_result(context, generation, std::move(result));
        });
    if (started.status != windows_http::StartStatus::Started) {
        end_fetch(context, "Weather request could not start.");
        return;
    }
    // The operation is kept only if this request is still the current one; otherwise it is moved
    // out and cancelled once the mutex is released.
    windows_http::Operation stale;
    {
        std::lock_guard lock(context->mutex);
        if (!context->completed && !context->cancelled && context->generation == generation) {
            context->operation = std::move(started.operation);
        } else {
            stale = std::move(started.operation);
        }
    }
    stale.cancel(); // its result then arrives as cancelled
}

void on_timeline_http_result(const std::shared_ptr<FetchContext>& context, std::uint64_t generation,
                             windows_http::Result result) {
    // The result is put in shared ownership and captured by the posted task, which handles it on
    // the weather worker instead of the HTTPS client's thread.
    auto shared = std::make_shared<windows_http::Result>(std::move(result));
    const bool posted = context->service->post([context, generation, shared] {
        handle_timeline_response(context, generation, std::move(*shared));
    });
    if (!posted) {
        end_fetch(context, "Weather request could not be completed.");
    }
}

void handle_timeline_response(const std::shared_ptr<FetchContext>& context,
                              std::uint64_t generation, windows_http::Result result) {
    std::vector<WeatherRecord> records;
    std::uint64_t pages = 0;
    std::uint64_t bytes_received = 0;
    double window_end = 0.0;
    bool current = false;
    windows_http::Operation finished;
    {
        std::lock_guard lock(context->mutex);
        if (context->completed) {
            return;
        }
        if (!context->cancelled && context->generation == generation) {
            current = true;
            finished = std::move(context->operation);
            // The pages gathered so far are taken out of the context, and its vector is cleared
            // because a moved-from vector is left valid but unspecified.
            records = std::move(context->records);
            context->records.clear();
            pages = context->pages;
            bytes_received = context->bytes_received;
            // A negative duration counts as zero: a start of 1000 with a duration of -5 ends the
            // window at 1000.
            window_end = context->request.start + std::max(context->request.duration, 0.0);
        }
    }
    // Resetting the finished operation here releases it outside the mutex.
    finished = windows_http::Operation{};
    if (!current) {
        end_fetch(context, "Weather request cancelled.");
        return;
    }
    if (result.kind != windows_http::ResultKind::Completed) {
        complete_fetch(context, failure(transport_failure_message(result.kind)));
        return;
    }
    if (result.status < 200 || result.status > 299) {
        complete_fetch(context, failure(http_status_message(result.status)));
        return;
    }
    const std::uint64_t body_size = result.body.size();
    // The cap covers every page of this fetch: 60 MiB already received plus a 5 MiB page exceeds
    // 64 MiB and ends the fetch.
    if (bytes_received + body_size > timeline_max_total_bytes) {
        end_fetch(context, "Weather response is empty or too large.");
        return;
    }
    const std::string_view body(reinterpret_cast<const char*>(result.body.data()),
                                result.body.size());
    std::string next;
    std::string error;
    if (!parse_timeline_page(body, records, next, error)) {
        complete_fetch(context, failure(std::move(error)));
        return;
    }
    bytes_received += body_size;
    pages += 1;

    // The list is sorted by time, so its last record is the latest. With the window ending at
    // 90000, a last record at 90000 finishes the fetch even when a "next" link remains.
    if (next.empty() || (!records.empty() && records.back().time >= window_end)) {
        WeatherFetchResult done;
        done.records = std::move(records);
        done.message = "Weather updated.";
        complete_fetch(context, std::move(done));
        return;
    }
    std::string_view ignored;
    // This is checked after the stop test, so a page that completes the window still succeeds at
    // the limit; otherwise no request beyond the sixteenth is made.
    if (pages >= timeline_max_pages) {
        end_fetch(context, "Weather timeline exceeds the pagination limit.");
        return;
    }
    // The link is validated before any state is stored, so a bad link ends the fetch with its own
    // message.
    if (!check_timeline_url(next, ignored)) {
        end_fetch(context, "Weather pagination URL is invalid.");
        return;
    }
    {
        std::lock_guard lock(context->mutex);
        if (context->completed || context->cancelled || context->generation != generation) {
            return; // ended by its last subscriber; nobody is waiting
        }
        // Progress is written back before the next request so that the following response resumes
        // from it; that request is started from this thread.
        context->records = std::move(records);
        context->pages = pages;
        context->bytes_received = bytes_received;
    }
    perform_timeline_request(context, std::move(next));
}

} // namespace vtc
