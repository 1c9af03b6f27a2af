/*
 * Runs import jobs on the window's behalf. ImportJobRunner::run turns each ImportJob into one
 * JobOutcome: run_job dispatches on the type, and load_activity_page fetches the page that
 * list-bearing types end with. The COROS and Garmin clients are created lazily by coros() and
 * garmin() and kept across jobs. pending_ is kept the same way: a coros_begin job stores the
 * authorization that a later coros_complete job consumes. Exceptions are caught in run, and an
 * unsafe key or operation from a client is replaced by activity.failed or dropped before it
 * reaches the window.
 */
#include "companion/import/jobs.h"

#include "activity_import/common/message_keys.h"
#include "activity_import/fit/extraction.h"
#include "platform/system/secure_memory.h"

#include <algorithm>

namespace vtc {

namespace {

// Rethrows to inspect the exception's type: an activity::Error is sanitized, and anything else
// becomes the generic activity.failed error.
activity::Error startup_error(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const activity::Error& error) {
        return sanitize_error(error);
    } catch (...) {
        return activity::Error(activity::keys::kActivityFailed);
    }
}

} // namespace

ImportJob::~ImportJob() {
    // The job is not copyable, so these are the only copies of the credentials the struct holds;
    // each is wiped on destruction.
    platform::wipe(email);
    platform::wipe(password);
    platform::wipe(mfa_code);
}

ImportJobRunner::ImportJobRunner(ImportJobServices services) : services_(std::move(services)) {}

ImportJobRunner::~ImportJobRunner() = default;

// If the constructor throws, coros_ stays null, so the next call tries to create the client again.
activity::CorosClient& ImportJobRunner::coros() {
    if (!coros_) {
        coros_ = std::make_unique<activity::CorosClient>(services_.runtime);
    }
    return *coros_;
}

activity::GarminClient& ImportJobRunner::garmin() {
    if (!garmin_) {
        garmin_ = std::make_unique<activity::GarminClient>(services_.runtime);
    }
    return *garmin_;
}

// Each client on its own: one that cannot be made leaves the other usable, and is tried again
// by the next job that needs it.
void ImportJobRunner::create_clients(JobOutcome& outcome) {
    try {
        coros();
    } catch (...) {
        outcome.coros_startup_error = startup_error(std::current_exception());
    }
    try {
        garmin();
    } catch (...) {
        outcome.garmin_startup_error = startup_error(std::current_exception());
    }
}

std::unique_ptr<JobOutcome> ImportJobRunner::run(const ImportJob& job) {
    // Type, page and end day are copied before running, so a failed outcome still tells the window
    // which request it answers.
    auto outcome = std::make_unique<JobOutcome>();
    outcome->type = job.type;
    outcome->page = job.page;
    outcome->end_day = job.end_day;
    try {
        run_job(job, *outcome);
    } catch (const activity::Error& error) {
        // Mirrors sanitize_error on the outcome's flat error fields; any other exception type
        // leaves only the generic key.
        outcome->error_key = is_safe_key(error.key) ? error.key : activity::keys::kActivityFailed;
        outcome->error_status = error.status;
        outcome->error_native_code = error.native_code;
        outcome->error_operation = is_safe_key(error.operation) ? error.operation : std::string();
    } catch (...) {
        outcome->error_key = activity::keys::kActivityFailed;
    }
    // Connection flags are read after the job whether it succeeded or failed; a client that was
    // never created leaves both flags false.
    if (coros_) {
        outcome->coros_connected = coros_->is_connected();
    }
    if (garmin_) {
        outcome->garmin_connected = garmin_->is_connected();
        outcome->garmin_region = garmin_->region();
    }
    return outcome;
}

void ImportJobRunner::run_job(const ImportJob& job, JobOutcome& outcome) {
    switch (job.type) {
    case ImportJobType::status: {
        create_clients(outcome);
        // Tests the raw pointers rather than calling coros() or garmin(), so a client that just
        // failed to start is not retried and thrown a second time.
        const bool connected =
            job.coros ? coros_ && coros_->is_connected() : garmin_ && garmin_->is_connected();
        if (connected) {
            load_activity_page(job, outcome);
        }
        return;
    }
    case ImportJobType::coros_begin: {
        // Replaces any earlier pending authorization; only the newest state can be completed.
        pending_ = coros().begin_authorization();
        outcome.authorization_url = pending_.authorizationURL;
        outcome.coros_state = pending_.state;
        return;
    }
    case ImportJobType::coros_complete:
        // pending_ is cleared only after completion succeeds; if completion throws, the
        // authorization stays pending.
        coros().complete_authorization(job.callback_url, pending_);
        pending_ = activity::CorosPendingAuthorization();
        load_activity_page(job, outcome);
        return;
    case ImportJobType::garmin_sign_in: {
        const auto region =
            job.china ? activity::GarminRegion::China : activity::GarminRegion::International;
        outcome.mfa_needed = garmin().sign_in(job.email, job.password, region);
        if (!outcome.mfa_needed) {
            load_activity_page(job, outcome);
        }
        return;
    }
    case ImportJobType::garmin_verify:
        garmin().verify_mfa(job.mfa_code);
        load_activity_page(job, outcome);
        return;
    case ImportJobType::list:
        load_activity_page(job, outcome);
        return;
    case ImportJobType::disconnect:
        if (job.coros) {
            coros().disconnect();
            pending_ = activity::CorosPendingAuthorization();
        } else {
            garmin().disconnect();
        }
        return;
    case ImportJobType::import: {
        // part.index is zero when the activity has no parts; Garmin downloads by id alone.
        activity::Bytes body = job.coros ? coros().download_fit(job.activity, job.part.index)
                                         : garmin().download_activity(job.activity.id);
        const activity::Bytes fit = activity::extract_fit(body);
        // Drops the downloaded body before the FIT file is stored, so both buffers are not held
        // during import.
        body = {};
        outcome.imported_path = services_.import_fit(fit);
        return;
    }
    }
    // Reached only for a type value outside the enum's cases.
    throw activity::Error(activity::keys::kActivityFailed);
}

// COROS pages step back 30 days from end_day. With end_day today: page 1 lists today−59..today−30,
// and page 2 lists today−89..today−60. Page 3 would give end today−90 below start today−89, which
// throws activity.invalidDate. Garmin pages are offset page × 20 with a count of 20.
void ImportJobRunner::load_activity_page(const ImportJob& job, JobOutcome& outcome) {
    if (job.coros) {
        const ImportDay today = services_.today();
        const ImportDay end = job.end_day - static_cast<ImportDay>(kCorosWindowDays) * job.page;
        const ImportDay start = std::max(today - kCorosOldestDayBack, end - (kCorosWindowDays - 1));
        if (end < start || end > today) {
            throw activity::Error("activity.invalidDate");
        }
        outcome.activities = coros().list_activities(format_yyyymmdd(start), format_yyyymmdd(end));
        return;
    }
    outcome.activities =
        garmin().list_activities(static_cast<std::uint64_t>(job.page) * kGarminPageSize,
                                 static_cast<std::uint64_t>(kGarminPageSize));
}

} // namespace vtc
