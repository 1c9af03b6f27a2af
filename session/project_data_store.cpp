/*
 * Stores an instance's FIT and weather as chunk lists in numbered string parameters, and on each
 * load decides whether the session comes from the project's copy, the file, or the per-path
 * history. load_fit reads the lists once per path and remembers the chunk 0 text it last saw.
 * save_weather later writes only what differs, FIT before weather, because weather chunks are
 * bound to the FIT's SHA-256. The slot counts record how many parameters a list occupied, so a
 * shorter list can blank the rest. Both public entry points trap every exception, and save_weather
 * writes nothing until load_fit has run once.
 */
#include "session/project_data_store.h"

#include <algorithm>

#include "session/chunk_list.h"
#include "session/embedded_weather.h"
#include "session/fit_source.h"
#include "session/session_repository.h"

namespace vtc {
namespace {

constexpr const char* kFileUnavailable = "FIT file is unavailable.";
constexpr const char* kDamaged = "Embedded FIT data is invalid or damaged.";
constexpr const char* kLegacyTooLarge =
    "Embedded FIT from an older version is too large to restore.";
constexpr const char* kDiffers = "FIT file differs from the data saved in this project.";
constexpr const char* kWeatherDamaged =
    "Saved weather data is damaged. Refresh weather to replace it.";
constexpr const char* kWeatherTooLarge = "Weather is too large to save with the project.";
constexpr const char* kNotLoaded = "FIT could not be loaded.";
constexpr const char* kNotSaved = "Project data could not be saved.";

// push_snapshot enforces these limits on history_ by removing the oldest entries.
constexpr std::size_t kMaxHistoryEntries = 32;
constexpr std::uint64_t kMaxHistoryCharacters = 16777216;
// Slot count assumed when chunk 0 cannot be read, so that the next write blanks every parameter a
// list could have used.
constexpr std::uint64_t kAllFitSlots = 256;

} // namespace

// Index 0 names the bare parameter; index 3 of the FIT list gives "data.embedded_fit.3".
std::string embedded_data_param_name(bool weather, std::uint64_t index) {
    std::string name = weather ? "data.embedded_weather" : "data.embedded_fit";
    if (index != 0) {
        name += '.';
        name += std::to_string(index);
    }
    return name;
}

ProjectDataStore::ProjectDataStore(ParamReader reader, ParamWriter writer,
                                   SessionRepository& repository)
    : read_param_(std::move(reader)), write_param_(std::move(writer)), repository_(&repository) {}

std::vector<std::string> ProjectDataStore::read_chunks(bool weather_list) {
    std::vector<std::string> chunks;
    std::string chunk0 = read_param_(embedded_data_param_name(weather_list, 0));
    // An empty chunk 0 means there is no list, whatever the numbered parameters hold.
    if (chunk0.empty()) {
        return chunks;
    }
    const std::uint64_t count =
        weather_list ? weather_chunk_count(chunk0) : fit_chunk_count(chunk0);
    // The count comes from chunk 0's own header; when it is 0, chunk 0 is still returned alone,
    // hence the reserve of at least one.
    chunks.reserve(static_cast<std::size_t>(std::max<std::uint64_t>(count, 1)));
    chunks.push_back(std::move(chunk0));
    for (std::uint64_t i = 1; i < count; ++i) {
        chunks.push_back(read_param_(embedded_data_param_name(weather_list, i)));
    }
    return chunks;
}

void ProjectDataStore::write_chunks(bool weather_list, const std::vector<std::string>& chunks,
                                    std::uint64_t& slots) {
    // Old slots are covered too: with 5 slots and 2 new chunks, indices 2 to 4 are written empty.
    const std::uint64_t n = std::max<std::uint64_t>(slots, chunks.size());
    const std::string empty;
    const auto write_if_changed = [&](std::uint64_t index, const std::string& wanted) {
        const std::string name = embedded_data_param_name(weather_list, index);
        // Reading first avoids writing text that has not changed.
        if (read_param_(name) != wanted) {
            write_param_(name, wanted);
        }
    };
    for (std::uint64_t i = 1; i < n; ++i) {
        write_if_changed(i, i < chunks.size() ? chunks[static_cast<std::size_t>(i)] : empty);
    }
    // Chunk 0 last: a reader that sees it sees a complete list.
    const std::string& chunk0 = chunks.empty() ? empty : chunks.front();
    write_if_changed(0, chunk0);
    // The remembered chunk 0 lets load_fit tell whether the project's lists are still as this
    // store left them.
    slots = chunks.size();
    (weather_list ? last_weather_chunk0_ : last_fit_chunk0_) = chunk0;
}

void ProjectDataStore::push_snapshot() {
    // Only a held copy with a known path is worth keeping.
    if (!embedded_fit || fit_path_.empty()) {
        return;
    }
    ProjectDataSnapshot entry;
    entry.path = fit_path_;
    entry.fit_chunks = embedded_fit->chunks;
    if (weather) {
        std::string error;
        // Weather is stored bound to the FIT's SHA-256, as in the project; its error is not
        // checked.
        embed_weather(*weather, embedded_fit->fit_sha256, entry.weather_chunks, error);
    }
    for (const auto& chunk : entry.fit_chunks) {
        entry.total_size += chunk.size();
    }
    for (const auto& chunk : entry.weather_chunks) {
        entry.total_size += chunk.size();
    }
    // There is one entry per path: an older entry for the same path is replaced, and the new one
    // goes to the back.
    std::erase_if(history_, [&entry](const auto& old) { return old.path == entry.path; });
    history_.push_back(std::move(entry));

    const auto total = [this] {
        std::uint64_t sum = 0;
        for (const auto& old : history_) {
            sum += old.total_size;
        }
        return sum;
    };
    // Oldest entries go first, and the total is summed again after each removal. A new entry that
    // alone passes 16777216 characters therefore empties the history.
    while (!history_.empty() &&
           (history_.size() > kMaxHistoryEntries || total() > kMaxHistoryCharacters)) {
        history_.erase(history_.begin());
    }
}

void ProjectDataStore::restore_from_history(const std::string& path) {
    const auto found = std::find_if(history_.begin(), history_.end(),
                                    [&path](const auto& entry) { return entry.path == path; });
    if (found == history_.end()) {
        return;
    }
    std::string error;
    // Weather is restored only after the FIT, since it is checked against that FIT's SHA-256.
    if (!restore_fit_chunks(found->fit_chunks, path, embedded_fit, error)) {
        return;
    }
    restore_weather_chunks(found->weather_chunks, embedded_fit->fit_sha256, weather, error);
    status.clear();
    // Makes the next save_weather write the restored weather.
    weather_dirty_ = true;
}

void ProjectDataStore::reload_weather() {
    weather.reset();
    const std::vector<std::string> chunks = read_chunks(true);
    // The slot count follows what the project holds, so a later write blanks all of it.
    weather_chunk_slots_ = chunks.size();
    // Without a FIT there is no SHA-256 to check the weather against, so none is restored.
    if (embedded_fit && !chunks.empty()) {
        std::string error;
        if (!restore_weather_chunks(chunks, embedded_fit->fit_sha256, weather, error)) {
            status = kWeatherDamaged;
            // Marked dirty so that the next save replaces the damaged list.
            weather_dirty_ = true;
        }
    }
    // These values are the baseline for save_weather's change check.
    saved_weather_ = weather;
    saved_weather_fit_sha_ = embedded_fit ? embedded_fit->fit_sha256 : std::string();
}

void ProjectDataStore::drop_fit() {
    embedded_fit.reset();
    weather.reset();
    status.clear();
    fit_path_.clear();
    // Both flags are dirty so that the next save_weather blanks the FIT and weather parameters;
    // clearing the damage flags lets that save go ahead.
    fit_dirty_ = true;
    weather_dirty_ = true;
    legacy_oversize_ = false;
    fit_damaged_ = false;
}

void ProjectDataStore::clear() {
    try {
        push_snapshot();
    } catch (...) {
        // Only the history entry is lost; the FIT is dropped all the same.
    }
    drop_fit();
}

SessionLoadResult ProjectDataStore::load_fit(const std::string& path, bool force) {
    try {
        return load_fit_unguarded(path, force);
    } catch (...) {
        // Any exception, including one from the parameter callbacks, yields code 100.
        return {100, kNotLoaded};
    }
}

SessionLoadResult ProjectDataStore::load_fit_unguarded(const std::string& path, bool force) {
    SessionRepository& repository = *repository_;
    status.clear();

    if (path.empty()) {
        // The first call with an empty path still learns the slot counts, so the save after
        // drop_fit blanks every parameter in use.
        if (!loaded_) {
            const std::vector<std::string> fit_list = read_chunks(false);
            fit_chunk_slots_ = fit_list.size();
            // A count of 0 from a non-empty chunk 0 means its header is unreadable, so the number
            // of slots is unknown.
            if (!fit_list.empty() && fit_chunk_count(fit_list.front()) == 0) {
                fit_chunk_slots_ = kAllFitSlots;
            }
            weather_chunk_slots_ = read_chunks(true).size();
            loaded_ = true;
        }
        push_snapshot();
        drop_fit();
        return {2, kFileUnavailable};
    }

    const bool same = path == fit_path_;
    // A new path ends the old FIT. It goes to history first, so a later load of that path can
    // restore it.
    if (!same) {
        push_snapshot();
        embedded_fit.reset();
        weather.reset();
    }
    fit_path_ = path;

    // The project's lists are read once per path; repeated loads of the same path reuse what is
    // held.
    if (!loaded_ || !same) {
        const std::vector<std::string> fit_list = read_chunks(false);
        const std::string chunk0 = fit_list.empty() ? std::string() : fit_list.front();
        const std::string weather0 = read_param_(embedded_data_param_name(true, 0));
        // True when this store read the lists before and chunk 0 of both lists is the text it last
        // read or wrote.
        const bool unchanged =
            loaded_ && chunk0 == last_fit_chunk0_ && weather0 == last_weather_chunk0_;
        last_fit_chunk0_ = chunk0;
        last_weather_chunk0_ = weather0;

        legacy_oversize_ = fit_chunks_too_large(chunk0);
        // A chunk 0 from which no SHA-256 can be read for any path.
        const bool unreadable = !chunk0.empty() && embedded_fit_sha256(chunk0, "").empty();
        loaded_ = true;
        // When the extent is unknown, all 256 slots are blanked on the next write.
        fit_chunk_slots_ = legacy_oversize_ || unreadable ? kAllFitSlots : fit_list.size();

        if (!fit_list.empty()) {
            std::string error;
            restore_fit_chunks(fit_list, path, embedded_fit, error);
            // The restored copy is the save baseline, so it is not written again.
            saved_fit_ = embedded_fit;
        }
        if (embedded_fit) {
            fit_damaged_ = false;
        } else if (legacy_oversize_ || unreadable || (unchanged && fit_damaged_)) {
            fit_damaged_ = true;
        } else {
            // The list names this path and still did not restore.
            fit_damaged_ = !embedded_fit_sha256(chunk0, path).empty();
        }
        reload_weather();
        // History is tried only when the project's data is not damaged and either gave no copy or
        // is as this store left it; in the second case the history entry replaces the restored
        // copy.
        if (!fit_damaged_ && (!embedded_fit || unchanged)) {
            restore_from_history(path);
        }
    }

    // Without force, a held copy is served and the file is not read.
    if (!force && embedded_fit) {
        return repository.load_verified_bytes(embedded_fit->fit_sha256, embedded_fit->bytes);
    }

    const std::string saved_sha = embedded_fit_sha256(last_fit_chunk0_, "");
    const std::string saved_sha_for_path = embedded_fit_sha256(last_fit_chunk0_, path);
    // Without force, an unreadable chunk 0 stops the load before the file is read.
    if (!force && !last_fit_chunk0_.empty() && saved_sha.empty()) {
        status = kDamaged;
        return {4, kDamaged};
    }

    std::shared_ptr<EmbeddedFIT> new_fit;
    std::string error;
    if (embed_fit(path, new_fit, error, force)) {
        // The project holds a copy for this path that the file no longer matches; without force
        // the file is refused.
        if (!force && !saved_sha_for_path.empty() && saved_sha_for_path != new_fit->fit_sha256) {
            status = kDiffers;
            return {4, kDiffers};
        }
        SessionLoadResult result =
            repository.load_verified_bytes(new_fit->fit_sha256, new_fit->bytes);
        if (result.data) {
            bool project_weather_fits = false;
            if (!embedded_fit) {
                weather.reset();
                // Project weather is reused only when it was saved for this same file content.
                project_weather_fits = saved_sha == new_fit->fit_sha256;
            } else if (embedded_fit->fit_sha256 != new_fit->fit_sha256) {
                // The weather belongs to the old content's SHA-256, so it is dropped.
                weather.reset();
            }
            embedded_fit = std::move(new_fit);
            if (project_weather_fits) {
                reload_weather();
            }
            // The new copy is still written later, because save_weather writes whenever saved_fit_
            // differs from embedded_fit.
            fit_dirty_ = false;
        } else if (embedded_fit) {
            // A reload of a file that does not load: the project's copy stays, and says why.
            status = result.message.empty() ? kNotLoaded : result.message;
        } else {
            weather.reset();
            // With no copy and the flag dirty, the next save writes an empty FIT list unless
            // fit_damaged_ holds it back.
            fit_dirty_ = true;
        }
        return result;
    }

    if (embedded_fit && error == kFitSourceUnavailable) {
        // The file is gone; the project's copy serves.
        return repository.load_verified_bytes(embedded_fit->fit_sha256, embedded_fit->bytes);
    }

    // Until the file has loaded, the project's copy is kept aside: a reload of a damaged file
    // must not leave the project without its only good copy.
    std::shared_ptr<EmbeddedFIT> kept_fit = std::move(embedded_fit);
    std::shared_ptr<const std::vector<WeatherRecord>> kept_weather = std::move(weather);
    const bool kept_dirty = fit_dirty_;
    embedded_fit.reset();
    weather.reset();
    fit_dirty_ = true;
    status = error;
    // Reading the path directly is allowed with force, or when the project holds no copy for this
    // path.
    if (force || saved_sha_for_path.empty()) {
        SessionLoadResult result = repository.load_path(path, force);
        if (result.data) {
            // A loaded file clears the damage flags, so save_weather no longer holds back and
            // writes the now empty FIT list.
            legacy_oversize_ = false;
            fit_damaged_ = false;
        } else {
            // Only a forced load can reach here with a copy, because without force a held copy was
            // returned earlier.
            if (kept_fit) {
                embedded_fit = std::move(kept_fit);
                weather = std::move(kept_weather);
                fit_dirty_ = kept_dirty;
            }
            if (legacy_oversize_) {
                result.message = kLegacyTooLarge;
            }
        }
        return result;
    }
    // Reached only without force and with no copy held, so nothing kept aside is lost; code 2
    // means an unavailable file, and every other failure gives 4.
    return {error == kFitSourceUnavailable ? 2 : 4, legacy_oversize_ ? kLegacyTooLarge : kDamaged};
}

void ProjectDataStore::save_weather(std::shared_ptr<const std::vector<WeatherRecord>> records) {
    try {
        save_weather_unguarded(std::move(records));
    } catch (...) {
        // Assigning status can throw as well, and save_weather must not throw.
        try {
            status = kNotSaved;
        } catch (...) {
        }
    }
}

void ProjectDataStore::save_weather_unguarded(
    std::shared_ptr<const std::vector<WeatherRecord>> records) {
    // Before load_fit the slot counts are unknown, so nothing is written.
    if (!loaded_) {
        return;
    }
    if (fit_damaged_ && !embedded_fit) {
        // Damaged data in the project stays as it is until a FIT is held.
        return;
    }
    // The comparison is by pointer: any copy other than the one last written or restored from the
    // project counts as a change.
    const bool write_fit = fit_dirty_ || saved_fit_ != embedded_fit;
    if (fit_dirty_) {
        // Weather chunks are bound to the FIT's SHA-256, so a rewritten FIT rewrites the weather
        // too.
        weather_dirty_ = true;
    }
    if (write_fit) {
        write_chunks(false, embedded_fit ? embedded_fit->chunks : std::vector<std::string>(),
                     fit_chunk_slots_);
        saved_fit_ = embedded_fit;
        fit_dirty_ = false;
        legacy_oversize_ = false;
        fit_damaged_ = false;
    }

    if (!embedded_fit) {
        // Weather is stored only when a FIT is there to own it.
        records.reset();
    }
    const std::string owner = embedded_fit ? embedded_fit->fit_sha256 : std::string();
    // Nothing is written when the weather is clean and the same records object was saved for the
    // same FIT.
    if (!weather_dirty_ && records == saved_weather_ && owner == saved_weather_fit_sha_) {
        return;
    }
    std::vector<std::string> chunks;
    std::string error;
    // Null or empty records write an empty list, which blanks every weather slot.
    if (!records || records->empty() || embed_weather(*records, owner, chunks, error)) {
        write_chunks(true, chunks, weather_chunk_slots_);
        weather = records;
        saved_weather_ = std::move(records);
        saved_weather_fit_sha_ = owner;
        weather_dirty_ = false;
        return;
    }
    // When the weather is too large, its parameters are blanked and the baseline is reset, so a
    // later call tries again; weather keeps the previous records.
    status = kWeatherTooLarge;
    write_chunks(true, {}, weather_chunk_slots_);
    saved_weather_.reset();
    saved_weather_fit_sha_.clear();
}

} // namespace vtc
