#pragma once

// The import window's jobs and their results. Every action that needs a provider or storage is
// one ImportJob, run on the worker thread by an ImportJobRunner, which keeps the provider clients
// and the pending COROS authorization from job to job and answers one JobOutcome per job.

#include "activity_import/common/error.h"
#include "activity_import/common/records.h"
#include "activity_import/coros/client.h"
#include "activity_import/garmin/client.h"
#include "companion/import/format.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vtc {

enum class ImportJobType : std::int32_t {
    status = 0,         // at start: make both clients, list the connected provider's page 0
    coros_begin = 1,    // COROS authorization begin
    coros_complete = 2, // COROS authorization completion with the callback URL, then list
    garmin_sign_in = 3, // then list, unless a verification code is needed
    garmin_verify = 4,  // then list
    list = 5,
    disconnect = 6,
    import = 7, // download, extract the FIT file, store and prove it
};

struct ImportJob {
    ImportJobType type = ImportJobType::status;
    bool coros = true;  // the job's provider: COROS, else Garmin
    bool china = false; // Garmin sign-in for the region "china"
    std::int32_t page = 0;
    ImportDay end_day = 0; // last day of the COROS range
    std::string email;     // Garmin sign-in
    std::string password;  // Garmin sign-in
    std::string mfa_code;  // Garmin verification
    std::string callback_url;
    activity::ActivitySummary activity; // import: the chosen list entry
    activity::ActivityPart part;        // import: the chosen segment; zero without parts

    ImportJob() = default;
    ImportJob(const ImportJob&) = delete;
    ImportJob& operator=(const ImportJob&) = delete;
    // Overwrites the e-mail, the password and the code before they are freed.
    ~ImportJob();
};

struct JobOutcome {
    ImportJobType type = ImportJobType::status;
    bool coros_connected = false;
    bool garmin_connected = false;
    bool mfa_needed = false;
    activity::GarminRegion garmin_region = activity::GarminRegion::International;
    std::int32_t page = 0;
    ImportDay end_day = 0;
    std::vector<activity::ActivitySummary> activities;
    std::string authorization_url; // COROS authorization begin
    std::string coros_state;       // its 43-character state
    std::string error_key;         // empty: success
    std::string error_operation;
    std::int32_t error_status = 0;
    std::uint32_t error_native_code = 0;
    std::string imported_path; // import: the stored FIT file
    std::optional<activity::Error> coros_startup_error;
    std::optional<activity::Error> garmin_startup_error;
};

// What jobs reach besides the clients.
struct ImportJobServices {
    activity::Runtime runtime; // each client gets a copy
    // Stores a FIT file, has the telemetry core prove it and answers its path.
    std::function<std::string(const activity::Bytes& fit)> import_fit;
    std::function<ImportDay()> today;
};

// Garmin lists pages of this many activities.
inline constexpr std::int32_t kGarminPageSize = 20;
// COROS lists windows of this many days, never reaching back further than today minus 89.
inline constexpr std::int32_t kCorosWindowDays = 30;
inline constexpr std::int32_t kCorosOldestDayBack = 89;

// Used by one thread at a time.
class ImportJobRunner {
public:
    explicit ImportJobRunner(ImportJobServices services);
    ~ImportJobRunner();
    ImportJobRunner(const ImportJobRunner&) = delete;
    ImportJobRunner& operator=(const ImportJobRunner&) = delete;

    // Runs the job; its failures become the outcome's error fields.
    std::unique_ptr<JobOutcome> run(const ImportJob& job);

private:
    void run_job(const ImportJob& job, JobOutcome& outcome);
    void create_clients(JobOutcome& outcome);
    activity::CorosClient& coros();
    activity::GarminClient& garmin();
    void load_activity_page(const ImportJob& job, JobOutcome& outcome);

    ImportJobServices services_;
    std::unique_ptr<activity::CorosClient> coros_;
    std::unique_ptr<activity::GarminClient> garmin_;
    activity::CorosPendingAuthorization pending_;
};

} // namespace vtc
