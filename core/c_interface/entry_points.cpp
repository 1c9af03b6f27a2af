// The exported C interface. Every entry point catches everything: nothing is thrown across it.
#include "core/c_interface/records.h"
#include "core/fit/base_types.h"
#include "core/fit/decode.h"
#include "core/fit_series/build_series.h"
#include "core/fit_series/record_rows.h"
#include "core/pipeline/corrections.h"
#include "core/pipeline/derived_tracks.h"
#include "core/pipeline/normalize.h"
#include "core/pipeline/series_queries.h"
#include "core/sampling/interpolation_detail.h"
#include "core/sampling/step_plan.h"
#include "platform/encoding/utf8.h"
#include "platform/files/file.h"
#include "platform/system/errors.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <system_error>
#include <type_traits>

using vtc::PointRequest;
using vtc::TelemetrySeries;
using vtc::fit::FITError;
using vtc::fit::FITErrorKind;

namespace {

// The largest file or byte buffer the session entry points accept: 134217728 bytes, 128 MiB. The
// core-parse entry points use their limits' max_file_bytes instead.
constexpr uint64_t kSessionFileLimit = 134217728;

// Status texts shared by the catch-all handlers below.
const char* const kInvalidFitInput = "Invalid FIT input.";
const char* const kFitNotLoaded = "FIT could not be loaded.";
const char* const kInvalidValue = "Invalid telemetry value request.";
const char* const kValueNotCreated = "Telemetry value could not be created.";

// Decodes the records straight into the rows of the series; bytes the loader read itself are
// released before the series is built.
VTCTelemetrySession* build_session(const vtc::fit::DecodeLimits& limits, const uint8_t* data,
                                   uint64_t size, std::vector<uint8_t>* owned = nullptr) {
    vtc::RecordRows records;
    vtc::fit::Activity activity = vtc::fit::decode(limits, vtc::fit::ByteSpan{data, size}, records);
    // Swapping with an empty vector releases the memory, not just the contents, so the file's
    // bytes are not held while the series is built. Only callers that own their buffer pass it.
    if (owned != nullptr) {
        std::vector<uint8_t>().swap(*owned);
    }
    TelemetrySeries series =
        vtc::build_series_from_fit(std::move(activity), std::move(records.rows));
    return vtc::make_session(std::move(series));
}

// How far opening a FIT file by path got.
enum class FitFileOpen {
    opened,
    unavailable, // the path's status could not be read
    not_regular, // a directory, device, FIFO or socket, found before or at the open
    too_large,   // above the caller's limit before the open
    unreadable,  // the open failed
};

// The result of open_fit_file; fd is set only when outcome is opened.
struct FitFile {
    FitFileOpen outcome = FitFileOpen::unavailable;
    std::error_code error; // for unavailable and unreadable
    uint64_t size = 0;     // the path's size for too_large, the open file's size once opened
    vtc::platform::UniqueFd fd;
};

// The one way both file loaders open a FIT file: the path's status, the regular-file and size
// checks, then an open that never blocks on a FIFO or device.
FitFile open_fit_file(const char* path, uint64_t max_bytes) {
    FitFile file;
    vtc::platform::FileInfo info;
    // The path's status is read before opening, so a folder or an oversized file is refused
    // without being opened.
    if (!vtc::platform::file_info(path, info, file.error)) {
        file.outcome = FitFileOpen::unavailable;
        return file;
    }
    if (!info.regular) {
        file.outcome = FitFileOpen::not_regular;
        return file;
    }
    if (info.size > max_bytes) {
        file.outcome = FitFileOpen::too_large;
        file.size = info.size;
        return file;
    }
    // Links are followed, so the checks above apply to the link's target.
    file.fd = vtc::platform::open_regular_file(path, vtc::platform::FollowLinks::yes, file.error);
    // The status is read again from the open descriptor, so file.size is the size of what was
    // actually opened and not of what the path named earlier.
    if (file.fd && !vtc::platform::file_info(file.fd.get(), info)) {
        file.error = vtc::platform::last_error();
        file.fd.reset();
    }
    if (!file.fd) {
        // An open refused with is_a_directory or invalid_argument counts as not regular, the same
        // as a status that said so.
        const bool not_regular =
            file.error == std::errc::is_a_directory || file.error == std::errc::invalid_argument;
        file.outcome = not_regular ? FitFileOpen::not_regular : FitFileOpen::unreadable;
        return file;
    }
    file.outcome = FitFileOpen::opened;
    file.size = info.size;
    return file;
}

// Reads the file behind a core-parse path; false with the diagnostics written when the file
// cannot be had. FIT errors are thrown for the caller's handler.
bool read_parse_file(const char* path, const vtc::fit::DecodeLimits& limits,
                     VTCParseDiagnostics* diagnostics, std::vector<uint8_t>& bytes) {
    // error is null when there are no diagnostics.
    VTCError* error = diagnostics != nullptr ? &diagnostics->error : nullptr;
    FitFile file = open_fit_file(path, limits.max_file_bytes);
    switch (file.outcome) {
    case FitFileOpen::opened:
        break;
    case FitFileOpen::unavailable:
        vtc::set_error(error, vtc::status_from_error_code(file.error), "FIT file is unavailable.");
        return false;
    case FitFileOpen::not_regular:
        // These two are thrown rather than written, so core_parse reports them through
        // report_fit_error with their FIT kind; the size case carries the limit and the size
        // found.
        throw FITError(FITErrorKind::not_regular_file, "FIT input must be a regular file.", 0, 0,
                       0);
    case FitFileOpen::too_large:
        throw FITError(FITErrorKind::file_too_large, "FIT file exceeds the configured size limit.",
                       0, limits.max_file_bytes, file.size);
    case FitFileOpen::unreadable:
        vtc::set_error(error, vtc::status_from_error_code(file.error), "FIT file cannot be read.");
        return false;
    }
    // One byte past the limit lets the decoder see a file that grew; no limit means no cap.
    const uint64_t cap = limits.max_file_bytes == std::numeric_limits<uint64_t>::max()
                             ? limits.max_file_bytes
                             : limits.max_file_bytes + 1;
    // A true result from read_to_end is taken as a failed read and thrown as io_error, which
    // core_parse turns into a status.
    if (vtc::platform::read_to_end(file.fd.get(), cap, file.size, bytes)) {
        throw std::system_error(std::make_error_code(std::errc::io_error));
    }
    return true;
}

// Writes the error into the diagnostics when there are any, and gives the null session the entry
// point returns.
VTCTelemetrySession* parse_failed(VTCParseDiagnostics* diagnostics, int32_t code,
                                  const char* text) {
    if (diagnostics != nullptr) {
        vtc::set_error(&diagnostics->error, code, text);
    }
    return nullptr;
}

template <class Work>
VTCTelemetrySession* core_parse(VTCParseDiagnostics* diagnostics, Work work) {
    // The diagnostics are set up before any work, so every return, success included, leaves them
    // in a known state.
    vtc::init_parse_diagnostics(diagnostics);
    try {
        return work();
    } catch (const FITError& e) {
        // Once reported, a FIT error falls through to the null return at the end.
        vtc::report_fit_error(diagnostics, e);
    } catch (const std::invalid_argument&) {
        return parse_failed(diagnostics, VTC_STATUS_INVALID_ARGUMENT, kInvalidFitInput);
    } catch (const std::system_error& e) {
        // fresh means no error is recorded yet, so the system error's own code is mapped to a
        // status; if one is already there, the exception came after it and is reported as
        // internal.
        const bool fresh = diagnostics == nullptr || diagnostics->error.code == 0;
        return parse_failed(diagnostics,
                            fresh ? vtc::status_from_error_code(e.code()) : VTC_STATUS_INTERNAL,
                            kFitNotLoaded);
    } catch (...) {
        return parse_failed(diagnostics, VTC_STATUS_INTERNAL, kFitNotLoaded);
    }
    return nullptr;
}

template <class Work>
VTCTelemetrySession* session_create(VTCError* error, Work work) {
    // Unlike series_create, it does not reset the error, because its callers reset it before their
    // own argument checks. Allocation failures get their own message.
    try {
        return work();
    } catch (const FITError& e) {
        vtc::set_fit_error(e, error);
    } catch (const std::bad_alloc&) {
        vtc::set_error(error, VTC_STATUS_INTERNAL, "FIT session allocation failed.");
    } catch (...) {
        vtc::set_error(error, VTC_STATUS_INTERNAL, kFitNotLoaded);
    }
    return nullptr;
}

template <class Work>
VTCTelemetrySession* series_create(VTCError* error, Work work) {
    // The error is reset first so success leaves none. An invalid_argument thrown by the work
    // becomes VTC_STATUS_INVALID_ARGUMENT.
    vtc::reset_error(error);
    try {
        return work();
    } catch (const FITError& e) {
        vtc::set_fit_error(e, error);
    } catch (const std::invalid_argument&) {
        vtc::set_error(error, VTC_STATUS_INVALID_ARGUMENT, kInvalidValue);
    } catch (...) {
        vtc::set_error(error, VTC_STATUS_INTERNAL, kValueNotCreated);
    }
    return nullptr;
}

const TelemetrySeries* series_of(const VTCTelemetrySession* session) {
    // A null session gives a null series, which the callee receives as it is.
    return session != nullptr ? &session->series : nullptr;
}

// The step a thread sampled last and, once it samples a step after its last one (a video in
// order), the plan of that step for the times that follow inside it.
struct SampleCursor {
    // The serial of the session this thread sampled last; 0 before its first sample.
    uint64_t owner = 0;
    // The row that starts that step.
    size_t ia = 0;
    // Built by sample_v6_from and read first by session_sample.
    vtc::interpolation::StepPlan<VTCSampleV6> plan;

    // Whether the step from row i of the session follows this thread's last one: the same step
    // or the next.
    bool follows(uint64_t session, size_t i) const { return owner == session && i - ia <= 1; }
};
// constinit means the thread_local needs no dynamic initialisation on first use, and each thread
// has its own cursor. follows relies on unsigned wrap-around: with ia 5, rows 5 and 6 give 0 and
// 1, while row 4 gives a huge difference and fails.
constinit thread_local SampleCursor sample_cursor;

// An empty record of version 6, copied rather than cleared field by field.
constexpr VTCSampleV6 kEmptySampleV6 = [] {
    // Only the version and size are set; every other field starts at zero.
    VTCSampleV6 r{};
    r.version = 6;
    r.size = sizeof(VTCSampleV6);
    return r;
}();
// The public record is fixed at 200 bytes, so any change to its layout fails to build here.
static_assert(sizeof(VTCSampleV6) == 200);

// The record of a step that is not plain, by the rules interpolate_step decides at each call.
VTC_NO_INLINE void sample_v6_by_rules(const VTCTelemetrySession& session, size_t ia, size_t ib,
                                      double t, double w, VTCSampleV6& out) {
    // Starting from the empty record leaves every field the rules do not write at zero. The sink's
    // writer tracks which fields were written, and that set is copied into out.fields at the end.
    out = kEmptySampleV6;
    out.time = t;
    vtc::interpolation::RuledRecordSink<VTCSampleV6> sink(session.series, t, w, out,
                                                          session.rules_v6);
    vtc::interpolation::interpolate_step(session.series, ia, ib, w, sink);
    out.fields = sink.writer.fields;
}

// The record at time t, weight w strictly inside the plain step (StoreRules::steps) from row ia.
VTC_ALWAYS_INLINE void sample_plain(const VTCTelemetrySession& session, size_t ia, uint32_t step,
                                    double t, double w, VTCSampleV6& out) {
    const vtc::interpolation::StoreRules<VTCSampleV6>& rules = session.rules_v6;
    // plain_record is a template already filled for plain steps, so write_plain_step only writes
    // what varies within the step.
    out = rules.plain_record;
    out.time = t;
    vtc::interpolation::write_plain_step(session.series, rules, ia, step, t, w, out);
}

// Any request the fast path of sample_v6 below leaves, from the guess it took.
VTC_NO_INLINE bool sample_v6_from(const VTCTelemetrySession& session, double t, size_t guess,
                                  VTCSampleV6& out, SampleCursor& cursor) {
    const TelemetrySeries& series = session.series;
    size_t ia = 0;
    size_t ib = 0;
    vtc::interpolation::neighbours(series.samples, t, ia, ib, guess);
    const double w = vtc::interpolation::weight(series.samples, ia, ib, t);
    // The cursor's previous step is tested before it is overwritten. When this request is in the
    // same step or the next one, a plan is built, and session_sample answers later times in that
    // step from it directly.
    const bool follows = cursor.follows(session.serial, ia);
    cursor.owner = session.serial;
    cursor.ia = ia;
    // make_step_plan may decline, and then the plain and ruled paths below answer.
    if (follows &&
        vtc::interpolation::make_step_plan(series, session.rules_v6, ia, ib, w, session.serial,
                                           kEmptySampleV6, cursor.plan)) {
        cursor.plan.write(t, w, out);
        return true;
    }
    // A weight strictly inside means the two rows ia and ia + 1.
    if (w > 0.0 && w < 1.0) {
        // steps[ia] of 0 marks a step that is not plain. A weight of exactly 0 or 1, a request on
        // a row, also takes the ruled path.
        if (const uint32_t step = session.rules_v6.steps[ia]; step != 0) {
            sample_plain(session, ia, step, t, w, out);
            return true;
        }
    }
    sample_v6_by_rules(session, ia, ib, t, w, out);
    // Always true: the request was validated in sample_checked.
    return true;
}

// A time the cursor's plan answers never comes here (session_sample takes it first).
VTC_ALWAYS_INLINE bool sample_v6(const VTCTelemetrySession& session, double t, VTCSampleV6& out,
                                 SampleCursor& cursor) {
    const TelemetrySeries& series = session.series;
    const vtc::interpolation::StoreRules<VTCSampleV6>& rules = session.rules_v6;
    const double* e = series.samples.times();
    const size_t n = series.samples.size();
    // The rows come from memory while the times are compared.
    const size_t guess = rules.guess(n, t);
    series.samples.prefetch_pair(guess);
    VTC_PREFETCH(rules.steps.data() + guess);
    // The common request: strictly inside the step the guess names (so neighbours gives that
    // step and weight's clamp changes nothing), a plain one, and not the step of the thread's
    // last request or the one after it, which sample_v6_from plans.
    if (guess + 1 < n && e[guess] < t && t < e[guess + 1]) {
        // Rows at 10 s and 12 s with t at 10.5 give w = 0.5 / 2 = 0.25.
        const double w = (t - e[guess]) / (e[guess + 1] - e[guess]);
        const uint32_t step = rules.steps[guess];
        // w is checked again because the division can round to exactly 0 or 1 when t lies next to
        // a row. A step that follows the thread's last one goes to sample_v6_from, so it can be
        // planned.
        if (w > 0.0 && w < 1.0 && step != 0 && !cursor.follows(session.serial, guess)) {
            // The cursor is updated here as well, so the next request can tell whether it follows
            // this step.
            cursor.owner = session.serial;
            cursor.ia = guess;
            sample_plain(session, guess, step, t, w, out);
            return true;
        }
    }
    return sample_v6_from(session, t, guess, out, cursor);
}

// A request after session_sample's first look, with its error record reset. cursor: the
// thread's, for version 6.
template <class Record>
VTC_OPAQUE bool sample_checked(const VTCTelemetrySession* session, double time, Record* out,
                               VTCError* error, uint32_t version, SampleCursor* cursor) noexcept {
    // A null session, a null record, a NaN or infinite time, or an empty series is refused.
    if (session == nullptr || out == nullptr || !std::isfinite(time) ||
        session->series.samples.empty()) {
        vtc::set_error(error, VTC_STATUS_INVALID_ARGUMENT, "Invalid sample request.");
        return false;
    }
    const double duration = session->series.duration;
    double t = time;
    // The time is clamped into the series: with duration 420, -3 becomes 0 and 500 becomes 420.
    if (t < 0.0) {
        t = 0.0;
    } else if (t > duration) {
        t = duration;
    }
    if constexpr (std::is_same_v<Record, VTCSampleV6>) {
        return sample_v6(*session, t, *out, *cursor);
    } else {
        // Versions before 6 are filled with the general per-version record writer and use no
        // cursor.
        vtc::init_sample_record(out, version);
        vtc::sample_record(session->series, t, *out);
        return true;
    }
}

template <class Record>
bool session_sample(const VTCTelemetrySession* session, double time, Record* out, VTCError* error,
                    uint32_t version) noexcept {
    // Most callers pass no error record; a render asks for many samples per frame.
    if (error != nullptr) {
        // When error is null, nothing is reset and any failure goes unrecorded.
        vtc::reset_error(error);
    }
    if constexpr (std::is_same_v<Record, VTCSampleV6>) {
        // The thread's cursor found once: in a shared library each look costs a call.
        SampleCursor& cursor = sample_cursor;
        if (session != nullptr && out != nullptr) {
            // A video asks for times inside the step it planned last; such a time passes the
            // checks in sample_checked and stays as it is.
            const vtc::interpolation::StepPlan<VTCSampleV6>& plan = cursor.plan;
            double w = 0;
            // The plan is asked with the session's serial and the unclamped time, and gives back
            // the weight it writes with.
            if (plan.answers(session->serial, time, w)) {
                plan.write(time, w, *out);
                return true;
            }
        }
        return sample_checked(session, time, out, error, version, &cursor);
    } else {
        // Records before version 6 take no cursor and no plan.
        return sample_checked(session, time, out, error, version, nullptr);
    }
}

template <class Point, class Convert>
bool copy_points(const VTCTelemetrySession* session, Point* out, uint64_t capacity, uint64_t* count,
                 bool route, VTCError* error, Convert convert) noexcept {
    vtc::reset_error(error);
    // check_point_request decides from the session, the buffer, the capacity and count whether to
    // refuse, report that nothing needs copying, or copy. route is true for route points and false
    // for altitude points.
    switch (vtc::check_point_request(session, out, capacity, count, route, error)) {
    case PointRequest::refused:
        return false;
    case PointRequest::nothing:
        return true;
    case PointRequest::copy:
        break;
    }
    // convert runs only when check_point_request says to copy.
    convert(session->series, out);
    return true;
}

} // namespace

extern "C" {

VTCTelemetrySession* vtc_core_parse_bytes_v1(const uint8_t* data, uint64_t size,
                                             const VTCParseLimits* limits,
                                             VTCParseDiagnostics* diagnostics) {
    return core_parse(diagnostics, [&] {
        // The limits are converted inside the work, so any exception they throw is reported in the
        // diagnostics.
        const vtc::fit::DecodeLimits decode_limits = vtc::decode_limits_from(limits);
        return build_session(decode_limits, data, size);
    });
}

VTCTelemetrySession* vtc_core_parse_file_v1(const char* utf8_path, const VTCParseLimits* limits,
                                            VTCParseDiagnostics* diagnostics) {
    return core_parse(diagnostics, [&]() -> VTCTelemetrySession* {
        const vtc::fit::DecodeLimits decode_limits = vtc::decode_limits_from(limits);
        // A null or empty path is an invalid argument, and a path that is not UTF-8 an illegal
        // byte sequence; each is reported through core_parse's handlers.
        if (utf8_path == nullptr || *utf8_path == '\0') {
            throw std::invalid_argument("Missing FIT path.");
        }
        if (!vtc::platform::is_valid_utf8(utf8_path)) {
            throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence));
        }
        std::vector<uint8_t> bytes;
        // false means the diagnostics already hold the file error, and the null passes straight
        // out.
        if (!read_parse_file(utf8_path, decode_limits, diagnostics, bytes)) {
            return nullptr;
        }
        // bytes is handed over as owned, so build_session frees it right after decoding.
        return build_session(decode_limits, bytes.data(), bytes.size(), &bytes);
    });
}

uint16_t vtc_fit_crc_v1(const uint8_t* data, uint64_t size) {
    // A null pointer gives 0 whatever the size.
    if (data == nullptr) {
        return 0;
    }
    return vtc::fit::crc16(data, size);
}

bool vtc_fit_number_v1(const uint8_t* data, uint64_t size, uint8_t base_type, bool big_endian,
                       double* out) {
    // Null data is accepted only for an empty span; any exception from read_number becomes false.
    if (out == nullptr || (data == nullptr && size != 0)) {
        return false;
    }
    try {
        const std::optional<double> value =
            vtc::fit::read_number(vtc::fit::ByteSpan{data, size}, base_type, big_endian);
        if (!value) {
            return false;
        }
        *out = *value;
        return true;
    } catch (...) {
        return false;
    }
}

double vtc_fit_scaled_value_v1(double raw, double scale, double offset) {
    // Any scale below 0.000001, zero and negative included, is raised to it, so the divisor is
    // never zero. Raw 1000, scale 5 and offset 500 give 1000 / 5 - 500 = -300.
    return raw / std::max(scale, 0.000001) - offset;
}

VTCTelemetrySession* vtc_series_create_v1(const VTCSeriesSample* samples, uint64_t count,
                                          const VTCCaloriePoint* calories, uint64_t calorie_count,
                                          bool optional_step, VTCError* error) {
    return series_create(error, [&] {
        TelemetrySeries series;
        series.samples = vtc::samples_from_public(samples, count);
        // The calorie points are checked after the samples are converted. Null storage with a
        // nonzero count, or more than kMaxPublicSamples points, is refused.
        if ((calories == nullptr && calorie_count != 0) || calorie_count > vtc::kMaxPublicSamples) {
            throw std::invalid_argument("Invalid calorie point storage.");
        }
        if (calorie_count != 0) {
            series.calorie_points.assign(calories, calories + calorie_count);
        }
        vtc::normalize_public_series(series, optional_step);
        return vtc::make_session(std::move(series));
    });
}

VTCTelemetrySession* vtc_series_correct_running_decelerations_v1(const VTCSeriesSample* samples,
                                                                 uint64_t count, VTCError* error) {
    return series_create(error, [&] {
        TelemetrySeries series;
        series.samples = vtc::samples_from_public(samples, count);
        // The corrections run on the samples in input order, before sorting.
        vtc::correct_running_decelerations(series.samples);
        // Lookups by time need sample order; sorted input is left as it was.
        vtc::sort_samples(series.samples);
        // The duration is the last sorted sample's elapsed time, never below 0; an empty series
        // has 0.
        series.duration =
            series.samples.empty() ? 0.0 : std::max(series.samples.back().elapsed, 0.0);
        // The derived tracks are rebuilt from the corrected, sorted samples.
        vtc::rebuild_derived_tracks(series);
        return vtc::make_session(std::move(series));
    });
}

VTCTelemetrySession* vtc_series_smooth_altitude_v1(const VTCTelemetrySession* session,
                                                   VTCError* error) {
    return series_create(error, [&] {
        if (session == nullptr) {
            throw std::invalid_argument("Missing telemetry value.");
        }
        // The series is copied, so the input session keeps its altitude and the result is a new
        // session.
        TelemetrySeries series = session->series;
        vtc::smooth_altitude(series);
        return vtc::make_session(std::move(series));
    });
}

VTCTelemetrySession* vtc_series_trim_v1(const VTCTelemetrySession* session, double start,
                                        double end, bool use_end, VTCError* error) {
    return series_create(error, [&] {
        // A null session reaches trim_series as a null series.
        return vtc::make_session(vtc::trim_series(series_of(session), start, end, use_end));
    });
}

VTCTelemetrySession* vtc_series_with_utc_offset_v1(const VTCTelemetrySession* session,
                                                   int32_t offset_seconds, bool present,
                                                   VTCError* error) {
    return series_create(error, [&] {
        return vtc::make_session(vtc::with_utc_offset(series_of(session), offset_seconds, present));
    });
}

uint64_t vtc_series_sample_count_v1(const VTCTelemetrySession* session) {
    return session != nullptr ? session->series.samples.size() : 0;
}

bool vtc_series_copy_sample_v1(const VTCTelemetrySession* session, uint64_t index,
                               VTCSeriesSample* out) {
    // An index past the last sample, or any null, gives false and leaves out untouched.
    if (session == nullptr || out == nullptr || index >= session->series.samples.size()) {
        return false;
    }
    vtc::to_series_sample(session->series.samples[index], *out);
    return true;
}

bool vtc_series_sample_v1(const VTCTelemetrySession* session, double time, VTCSeriesSample* out) {
    if (session == nullptr || out == nullptr || !std::isfinite(time)) {
        return false;
    }
    try {
        // Unlike the session sample calls, the time is passed on without clamping; any exception
        // gives false.
        vtc::to_series_sample(vtc::sample_at(session->series, time), *out);
        return true;
    } catch (...) {
        return false;
    }
}

bool vtc_series_activity_start_v1(const VTCTelemetrySession* session, double* out) {
    if (session == nullptr || out == nullptr) {
        return false;
    }
    const std::optional<double> start = vtc::activity_start(session->series);
    if (!start) {
        return false;
    }
    *out = *start;
    return true;
}

bool vtc_series_date_v1(const VTCTelemetrySession* session, double time, double* out) {
    if (session == nullptr || out == nullptr || !std::isfinite(time)) {
        return false;
    }
    try {
        const std::optional<double> date = vtc::date_at(session->series, time);
        if (!date) {
            return false;
        }
        *out = *date;
        return true;
    } catch (...) {
        return false;
    }
}

bool vtc_series_bounds_v1(const VTCTelemetrySession* session, VTCBounds* out) {
    if (session == nullptr || out == nullptr) {
        return false;
    }
    const std::optional<VTCBounds> bounds = vtc::position_bounds(session->series);
    if (!bounds) {
        return false;
    }
    *out = *bounds;
    return true;
}

double vtc_series_duration_v1(const VTCTelemetrySession* session) {
    return session != nullptr ? vtc::series_duration(session->series) : 0.0;
}

bool vtc_series_equal_v1(const VTCTelemetrySession* a, const VTCTelemetrySession* b) {
    return vtc::series_equal(series_of(a), series_of(b));
}

bool vtc_series_startup_correction_v1(const VTCSeriesSample* samples, uint64_t count,
                                      VTCStartupCorrection* out) {
    if (out == nullptr) {
        return false;
    }
    try {
        const std::optional<VTCStartupCorrection> c =
            vtc::compute_startup_correction(vtc::samples_from_public(samples, count));
        if (!c) {
            return false;
        }
        *out = *c;
        return true;
    } catch (...) {
        return false;
    }
}

uint64_t vtc_series_motion_corrections_v1(const VTCSeriesSample* samples, uint64_t count,
                                          VTCMotionCorrection* out, uint64_t capacity) {
    try {
        const std::vector<VTCMotionCorrection> found =
            vtc::compute_motion_corrections(vtc::samples_from_public(samples, count));
        // The count is returned even when nothing is copied, so a call with a null or small buffer
        // tells the caller how much room to give. An exception gives 0.
        if (out != nullptr && capacity >= found.size()) {
            std::copy(found.begin(), found.end(), out);
        }
        return found.size();
    } catch (...) {
        return 0;
    }
}

VTCTelemetrySession* vtc_session_create_v1(const char* utf8_path, VTCError* error) {
    vtc::reset_error(error);
    // The path is checked before the handler, so these failures have their own status.
    if (utf8_path == nullptr || *utf8_path == '\0') {
        vtc::set_error(error, VTC_STATUS_INVALID_ARGUMENT, "FIT path is required.");
        return nullptr;
    }
    return session_create(error, [&]() -> VTCTelemetrySession* {
        const auto fail = [&](int32_t code, const char* text) -> VTCTelemetrySession* {
            vtc::set_error(error, code, text);
            return nullptr;
        };
        // A path that is not UTF-8 is reported as internal with the general message.
        if (!vtc::platform::is_valid_utf8(utf8_path)) {
            return fail(VTC_STATUS_INTERNAL, kFitNotLoaded);
        }
        FitFile file = open_fit_file(utf8_path, kSessionFileLimit);
        switch (file.outcome) {
        case FitFileOpen::opened:
            break;
        case FitFileOpen::unavailable:
            // A status read refused for access counts as unreadable; any other failure counts as
            // unavailable.
            return vtc::is_access_denied(file.error)
                       ? fail(VTC_STATUS_FILE_UNREADABLE, "FIT file cannot be read.")
                       : fail(VTC_STATUS_FILE_UNAVAILABLE, "FIT file is unavailable.");
        case FitFileOpen::not_regular:
            return fail(VTC_STATUS_VALIDATION_FAILED, "FIT input must be a regular file.");
        case FitFileOpen::too_large:
            return fail(VTC_STATUS_VALIDATION_FAILED, "FIT file exceeds the size limit.");
        case FitFileOpen::unreadable:
            return fail(VTC_STATUS_FILE_UNREADABLE, "FIT file cannot be read.");
        }
        // The file may have grown between the status and the open.
        const uint64_t size = file.size;
        if (size > kSessionFileLimit) {
            return fail(VTC_STATUS_VALIDATION_FAILED, "FIT file exceeds the size limit.");
        }
        std::vector<uint8_t> bytes;
        // At most the opened size is read, so growth after the open is not loaded; a true result
        // is a load failure.
        if (vtc::platform::read_to_end(file.fd.get(), size, size, bytes)) {
            return fail(VTC_STATUS_INTERNAL, "FIT file could not be loaded.");
        }
        // Fewer bytes than the descriptor reported is refused rather than decoded.
        if (bytes.size() < size) {
            return fail(VTC_STATUS_VALIDATION_FAILED, "FIT file could not be read.");
        }
        // Default decode limits apply here; the size was already bounded by kSessionFileLimit.
        return build_session(vtc::fit::DecodeLimits{}, bytes.data(), bytes.size(), &bytes);
    });
}

VTCTelemetrySession* vtc_session_create_from_bytes_v1(const uint8_t* data, uint64_t size,
                                                      VTCError* error) {
    vtc::reset_error(error);
    // Null data or zero bytes is refused before any decoding.
    if (data == nullptr || size == 0) {
        vtc::set_error(error, VTC_STATUS_INVALID_ARGUMENT, "FIT bytes are required.");
        return nullptr;
    }
    if (size > kSessionFileLimit) {
        vtc::set_error(error, VTC_STATUS_VALIDATION_FAILED, "FIT file exceeds the size limit.");
        return nullptr;
    }
    return session_create(error,
                          [&] { return build_session(vtc::fit::DecodeLimits{}, data, size); });
}

void vtc_session_retain_v1(VTCTelemetrySession* session) {
    if (session != nullptr) {
        // The reference count is atomic, so retain and release may be called from different
        // threads.
        session->references.fetch_add(1);
    }
}

void vtc_session_release_v1(VTCTelemetrySession* session) {
    // fetch_sub returns the count before the decrement, so only the release that takes it from 1
    // to 0 deletes the session.
    if (session != nullptr && session->references.fetch_sub(1) == 1) {
        delete session;
    }
}

bool vtc_session_sample_v1(const VTCTelemetrySession* session, double time, VTCSampleV1* out,
                           VTCError* error) {
    // The version number tells the record writers which layout out has.
    return session_sample(session, time, out, error, 1);
}

bool vtc_session_sample_v2(const VTCTelemetrySession* session, double time, VTCSampleV2* out,
                           VTCError* error) {
    return session_sample(session, time, out, error, 2);
}

bool vtc_session_sample_v3(const VTCTelemetrySession* session, double time, VTCSampleV3* out,
                           VTCError* error) {
    return session_sample(session, time, out, error, 3);
}

bool vtc_session_sample_v4(const VTCTelemetrySession* session, double time, VTCSampleV4* out,
                           VTCError* error) {
    return session_sample(session, time, out, error, 4);
}

bool vtc_session_sample_v5(const VTCTelemetrySession* session, double time, VTCSampleV5* out,
                           VTCError* error) {
    return session_sample(session, time, out, error, 5);
}

bool vtc_session_sample_v6(const VTCTelemetrySession* session, double time, VTCSampleV6* out,
                           VTCError* error) {
    return session_sample(session, time, out, error, 6);
}

uint64_t vtc_session_available_fields_v1(const VTCTelemetrySession* session) {
    return session != nullptr ? session->series.available_fields : 0;
}

double vtc_session_duration_v1(const VTCTelemetrySession* session) {
    return session != nullptr ? session->series.duration : 0.0;
}

double vtc_session_wall_duration_v1(const VTCTelemetrySession* session) {
    return session != nullptr ? session->series.wall_duration : 0.0;
}

bool vtc_session_file_utc_offset_v1(const VTCTelemetrySession* session, int32_t* out) {
    // out is zeroed first, so it reads 0 whenever false is returned, even for a null session.
    if (out != nullptr) {
        *out = 0;
    }
    // The offset is optional in the series; false when the file gave none.
    if (session == nullptr || !session->series.utc_offset) {
        return false;
    }
    if (out != nullptr) {
        *out = *session->series.utc_offset;
    }
    return true;
}

uint64_t vtc_session_route_point_count_v1(const VTCTelemetrySession* session) {
    return session != nullptr ? session->series.route_points.size() : 0;
}

bool vtc_session_copy_route_points_v1(const VTCTelemetrySession* session, VTCRoutePoint* out,
                                      uint64_t capacity, uint64_t* count, VTCError* error) {
    return copy_points(session, out, capacity, count, true, error,
                       [](const TelemetrySeries& s, VTCRoutePoint* to) {
                           // The stored points already have the public layout, so they are copied
                           // as they are.
                           std::memcpy(to, s.route_points.data(),
                                       s.route_points.size() * sizeof(VTCRoutePoint));
                       });
}

uint64_t vtc_session_altitude_point_count_v1(const VTCTelemetrySession* session) {
    return session != nullptr ? session->series.altitude_points.size() : 0;
}

bool vtc_session_copy_altitude_points_v1(const VTCTelemetrySession* session,
                                         VTCAltitudePointV1* out, uint64_t capacity,
                                         uint64_t* count, VTCError* error) {
    return copy_points(session, out, capacity, count, false, error,
                       [](const TelemetrySeries& s, VTCAltitudePointV1* to) {
                           // Each stored V2 point is rebuilt in the V1 layout, with its flags
                           // reduced to the VTC_ALTITUDE_VALID bit.
                           for (const VTCAltitudePointV2& p : s.altitude_points) {
                               *to++ = VTCAltitudePointV1{p.wall_time, p.elapsed, p.altitude,
                                                          p.flags & VTC_ALTITUDE_VALID, p.reserved};
                           }
                       });
}

bool vtc_session_copy_altitude_points_v2(const VTCTelemetrySession* session,
                                         VTCAltitudePointV2* out, uint64_t capacity,
                                         uint64_t* count, VTCError* error) {
    return copy_points(session, out, capacity, count, false, error,
                       [](const TelemetrySeries& s, VTCAltitudePointV2* to) {
                           // Version 2 is the stored layout, so it is copied as it is.
                           std::memcpy(to, s.altitude_points.data(),
                                       s.altitude_points.size() * sizeof(VTCAltitudePointV2));
                       });
}

} // extern "C"
