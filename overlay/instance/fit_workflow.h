#pragma once

// The FIT workflow the overlay and the gauge effects share, on the host's UI thread: loading or
// restoring the activity that "data.fit_path" names through the instance's project-data store,
// and telling the user how it went through "data.status", the relink button, the host's
// persistent warning "fit.load_failed" and the hidden "data.revision".

#include <functional>
#include <memory>
#include <string>

#include "effect_services/weather_memory_cache.h"
#include "ofx/support.h"
#include "session/project_data_store.h"
#include "session/session_data.h"

namespace vtc {

// One instance's handles and slots, borrowed for a call. Render threads read the session and
// project weather slots with atomic loads only; these functions replace them with atomic stores.
struct FitWorkflow {
    OFX::ImageEffect* effect = nullptr;
    OFX::Clip* output = nullptr;
    OFX::StringParam* fit_path = nullptr;
    OFX::StringParam* status = nullptr;
    OFX::PushButtonParam* relink = nullptr;
    OFX::IntParam* revision = nullptr;
    ProjectDataStore* store = nullptr;
    std::shared_ptr<const SessionData>* session = nullptr;
    WeatherRecords* project_weather = nullptr;
    std::string* loaded_path = nullptr;

    // Loads the current path unless it is the loaded one (or force), restoring the project's
    // copy first; an empty path forgets the activity. `loaded` sees a new session after it is
    // published and before the status is written. The caller holds its FIT-load mutex.
    void load(bool force, bool write_status,
              const std::function<void(const SessionData&)>& loaded = {}) const;
    // Forgets every loaded session of the process until the next load. The caller holds its
    // FIT-load mutex.
    void clear_cache() const;
    // Sets (or, for an empty text, clears) the host's warning; with bump, counts the revision
    // up, wrapping to 0 after INT_MAX.
    void report_status(const std::string& text, bool bump) const;
    // The path's hint says whether the project carries the FIT data; an embedding problem shows
    // the relink button.
    void update_embedding_hint() const;
    void show_relink_button(const std::string& label, const std::string& hint) const;
    // Whether the path is the loaded one and a session is there.
    bool has_loaded_session(const std::string& path) const;
    // The effect's frame rate, else the output clip's.
    double frame_rate() const;
};

} // namespace vtc
