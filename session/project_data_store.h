// Keeps an effect instance's FIT and weather inside the host project, as chunk
// lists in hidden string parameters, and loads the instance's session from
// the project's copy or from the file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/weather_record.h"
#include "session/embedded_fit.h"
#include "session/session_data.h"

namespace vtc {

class SessionRepository;

// "data.embedded_fit" / "data.embedded_weather" for chunk 0, then ".<index>".
inline constexpr std::string_view kEmbeddedDataPrefix = "data.embedded_";
std::string embedded_data_param_name(bool weather, std::uint64_t index);

// One entry of the per-instance history of recently used FIT paths.
struct ProjectDataSnapshot {
    std::string path;
    std::vector<std::string> fit_chunks;
    std::vector<std::string> weather_chunks;
    std::uint64_t total_size = 0; // characters in both lists
};

class ProjectDataStore {
public:
    // Reads the current text of the string parameter of that name.
    using ParamReader = std::function<std::string(const std::string& name)>;
    // Sets the string parameter of that name.
    using ParamWriter = std::function<void(const std::string& name, const std::string& value)>;

    // Nothing is read until the first load_fit. Sessions come from
    // SessionRepository::instance() unless a repository is given, which must
    // outlive the store.
    ProjectDataStore(ParamReader reader, ParamWriter writer);
    ProjectDataStore(ParamReader reader, ParamWriter writer, SessionRepository& repository);

    // The session for the FIT at `path` (UTF-8): the project's copy when it has
    // one, else the file, which is then embedded. `force` reads the file even
    // when the project holds a copy. An empty path drops the FIT. Never throws.
    SessionLoadResult load_fit(const std::string& path, bool force);

    // Writes the FIT and weather chunk parameters that changed, chunk 0 last.
    // `records` are the weather records the instance shows (null or empty when
    // none). Problems go into `status`. Never throws.
    void save_weather(std::shared_ptr<const std::vector<WeatherRecord>> records);

    // Drops the FIT as an empty path does, without a result.
    void clear();

    // Read by the effects.
    std::shared_ptr<EmbeddedFIT> embedded_fit; // the project holds a FIT copy when set
    std::string status;                        // last problem with the saved data
    std::shared_ptr<const std::vector<WeatherRecord>> weather;

private:
    std::vector<std::string> read_chunks(bool weather_list);
    void write_chunks(bool weather_list, const std::vector<std::string>& chunks,
                      std::uint64_t& slots);
    void push_snapshot();
    void restore_from_history(const std::string& path);
    void reload_weather();
    void drop_fit();
    SessionLoadResult load_fit_unguarded(const std::string& path, bool force);
    void save_weather_unguarded(std::shared_ptr<const std::vector<WeatherRecord>> records);

    std::vector<ProjectDataSnapshot> history_;
    ParamReader read_param_;
    ParamWriter write_param_;
    SessionRepository* repository_;
    std::string fit_path_;
    std::string last_fit_chunk0_;
    std::string last_weather_chunk0_;
    std::shared_ptr<EmbeddedFIT> saved_fit_;
    std::shared_ptr<const std::vector<WeatherRecord>> saved_weather_;
    std::string saved_weather_fit_sha_;
    std::uint64_t fit_chunk_slots_ = 0;
    std::uint64_t weather_chunk_slots_ = 0;
    bool loaded_ = false;
    bool fit_dirty_ = false;
    bool weather_dirty_ = false;
    bool legacy_oversize_ = false;
    bool fit_damaged_ = false;
};

} // namespace vtc
