/*
 * Exercises ProjectDataStore, which keeps a loaded FIT's bytes and its weather list inside host
 * string parameters. It reaches them only through reader and writer callbacks, split into numbered
 * chunks named by embedded_data_param_name. Params plays the host: it outlives the store objects,
 * so a new store over the same Params acts like a reopened project. load_fit reads the file or
 * falls back to the project's copy or its history of paths. save_weather writes only chunks whose
 * text changed, and status carries the last problem. The fake repository turns bytes into sessions
 * that keep them, so tests compare fit_bytes with the file that noise() wrote.
 */
#include "session/project_data_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "session/chunk_list.h"
#include "session/embedded_weather.h"
#include "session/session_repository.h"
#include "tests/support/temp_dir.h"

namespace vtc {
namespace {

namespace fs = std::filesystem;

using Records = std::shared_ptr<const std::vector<WeatherRecord>>;

// The hidden string parameters of one effect instance.
struct Params {
    // Parameter values by name; a missing name reads as an empty string.
    std::map<std::string, std::string> values;
    // Names in the order they were written, so tests can check which chunks were rewritten and in
    // what order.
    std::vector<std::string> writes;
    // Counts reader calls, used to show that a store reads nothing before its first load.
    int reads = 0;

    ProjectDataStore::ParamReader reader() {
        // Captures this, so the Params object must outlive every store built from it; the fixture
        // member keeps it alive for the whole test.
        return [this](const std::string& name) {
            ++reads;
            const auto found = values.find(name);
            return found == values.end() ? std::string() : found->second;
        };
    }
    ProjectDataStore::ParamWriter writer() {
        return [this](const std::string& name, const std::string& value) {
            writes.push_back(name);
            values[name] = value;
        };
    }
    // Looks a value up without counting a read, so tests can inspect params freely.
    std::string operator[](const std::string& name) const {
        const auto found = values.find(name);
        return found == values.end() ? std::string() : found->second;
    }
};

std::vector<std::uint8_t> noise(std::size_t size, unsigned seed) {
    // A fixed seed makes the bytes reproducible: calling noise(size, seed) again later gives the
    // content the file had when it was written.
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Builds count records one hour apart from start, all at temperature 10 and humidity 60.
Records records(double start, const std::string& condition, std::size_t count = 3) {
    auto list = std::make_shared<std::vector<WeatherRecord>>();
    for (std::size_t i = 0; i < count; ++i) {
        list->push_back({start + 3600.0 * static_cast<double>(i), 10, 60, condition});
    }
    return list;
}

// Sessions that remember the bytes or the path they came from.
SessionRepository fake_repository() {
    return SessionRepository(
        [](const std::string&) {
            SessionLoadResult result;
            result.data = std::make_shared<const SessionData>();
            return result;
        },
        [](std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
            auto data = std::make_shared<SessionData>();
            data->fit_bytes = std::move(bytes);
            SessionLoadResult result;
            result.data = std::move(data);
            return result;
        });
}

class ProjectDataStoreTest : public ::testing::Test {
protected:
    test::TempDir dir;
    Params params;
    SessionRepository repository = fake_repository();

    // Writes a noise file into the test folder and returns its path.
    std::string fit(const std::string& name, std::size_t size, unsigned seed) {
        const fs::path path = dir.path() / name;
        write_file(path, noise(size, seed));
        return path.string();
    }
    // Each call builds a fresh store over the same params, so a second store sees what the first
    // one saved.
    std::unique_ptr<ProjectDataStore> store() {
        return std::make_unique<ProjectDataStore>(params.reader(), params.writer(), repository);
    }
};

TEST_F(ProjectDataStoreTest, RestoresFromTheProjectAfterTheFileIsGone) {
    // 50000 bytes need more than one FIT chunk, as the check on the chunk count shows.
    const std::string path = fit("ride.fit", 50000, 1);
    const auto original = noise(50000, 1);
    const Records weather = records(1700000000, "Rain");
    {
        // The inner scope destroys the first store; only what it wrote into params remains.
        auto first = store();
        const SessionLoadResult loaded = first->load_fit(path, false);
        ASSERT_EQ(loaded.code, 0) << loaded.message;
        EXPECT_EQ(*loaded.data->fit_bytes, original);
        first->save_weather(weather);
        EXPECT_EQ(first->status, "");
    }
    EXPECT_EQ(params["data.embedded_fit"].rfind("VTC-FIT-2|", 0), 0u);
    EXPECT_GT(fit_chunk_count(params["data.embedded_fit"]), 1u);
    EXPECT_EQ(params["data.embedded_weather"].rfind("VTC-WEATHER-1|1|", 0), 0u);

    fs::remove(path);
    // With the file removed, the reopened store serves the FIT and its weather from the parameters
    // alone.
    auto reopened = store();
    const SessionLoadResult restored = reopened->load_fit(path, false);
    ASSERT_EQ(restored.code, 0) << restored.message;
    EXPECT_EQ(*restored.data->fit_bytes, original);
    ASSERT_NE(reopened->embedded_fit, nullptr);
    ASSERT_NE(reopened->weather, nullptr);
    ASSERT_EQ(reopened->weather->size(), 3u);
    EXPECT_EQ((*reopened->weather)[2].condition, "Rain");

    // Nothing changed, so a save writes nothing.
    params.writes.clear();
    reopened->save_weather(reopened->weather);
    EXPECT_TRUE(params.writes.empty());

    // Forced while the file is missing: the project's copy still serves.
    const SessionLoadResult forced = reopened->load_fit(path, true);
    ASSERT_EQ(forced.code, 0) << forced.message;
    EXPECT_EQ(*forced.data->fit_bytes, original);
}

TEST_F(ProjectDataStoreTest, SaveBeforeLoadTouchesNothing) {
    auto fresh = store();
    fresh->save_weather(records(1700000000, "Rain"));
    EXPECT_EQ(params.reads, 0);
    EXPECT_TRUE(params.writes.empty());
}

TEST_F(ProjectDataStoreTest, ShrinkingListEmptiesTheTailBeforeChunkZero) {
    const std::string big = fit("big.fit", 60000, 2);
    const std::string small = fit("small.fit", 30000, 3);
    auto instance = store();
    ASSERT_EQ(instance->load_fit(big, false).code, 0);
    instance->save_weather(nullptr);
    // The 60000-byte FIT fills chunks 0 through 4.
    ASSERT_FALSE(params["data.embedded_fit.4"].empty());
    ASSERT_TRUE(params["data.embedded_fit.5"].empty());

    ASSERT_EQ(instance->load_fit(small, false).code, 0);
    params.writes.clear();
    // The 30000-byte FIT uses chunks 0 through 2: chunks 1 and 2 get new text and 3 and 4 are
    // emptied. Chunk 0, whose header fit_chunk_count reads, is written last.
    instance->save_weather(nullptr);
    const std::vector<std::string> expected = {"data.embedded_fit.1", "data.embedded_fit.2",
                                               "data.embedded_fit.3", "data.embedded_fit.4",
                                               "data.embedded_fit"};
    EXPECT_EQ(params.writes, expected);
    EXPECT_EQ(params["data.embedded_fit.3"], "");
    EXPECT_EQ(fit_chunk_count(params["data.embedded_fit"]), 3u);

    // Equal texts are never written again.
    const std::string medium = fit("medium.fit", 15000, 4);
    ASSERT_EQ(instance->load_fit(medium, false).code, 0);
    // Chunk 1 already holds its new text, so only chunk 2 and chunk 0 are written.
    params.values["data.embedded_fit.1"] = instance->embedded_fit->chunks[1];
    params.writes.clear();
    instance->save_weather(nullptr);
    EXPECT_EQ(params.writes,
              (std::vector<std::string>{"data.embedded_fit.2", "data.embedded_fit"}));
}

TEST_F(ProjectDataStoreTest, SwitchingBackRestoresFitAndWeatherFromHistory) {
    const std::string a = fit("a.fit", 20000, 5);
    const std::string b = fit("b.fit", 20000, 6);
    auto instance = store();
    ASSERT_EQ(instance->load_fit(a, false).code, 0);
    const std::string a_fit_chunk0 = instance->embedded_fit->chunks[0];
    instance->save_weather(records(1700000000, "Snow"));
    const std::string a_weather_chunk0 = params["data.embedded_weather"];

    ASSERT_EQ(instance->load_fit(b, false).code, 0);
    // Loading another FIT drops the weather of the previous one.
    EXPECT_EQ(instance->weather, nullptr);
    instance->save_weather(records(1800000000, "Clear"));
    EXPECT_NE(params["data.embedded_fit"], a_fit_chunk0);

    fs::remove(a);
    // The file of a is gone, but the store's history still holds a's copy and its Snow weather.
    const SessionLoadResult back = instance->load_fit(a, false);
    ASSERT_EQ(back.code, 0) << back.message;
    EXPECT_EQ(*back.data->fit_bytes, noise(20000, 5));
    ASSERT_NE(instance->weather, nullptr);
    EXPECT_EQ(instance->weather->front().condition, "Snow");

    // Saving puts a's earlier texts back exactly, so the restored copy and weather match what was
    // saved before.
    instance->save_weather(instance->weather);
    EXPECT_EQ(params["data.embedded_fit"], a_fit_chunk0);
    EXPECT_EQ(params["data.embedded_weather"], a_weather_chunk0);
}

TEST_F(ProjectDataStoreTest, HistoryKeepsThirtyTwoPaths) {
    auto instance = store();
    std::vector<std::string> paths;
    // 34 distinct paths, two more than the history keeps.
    for (int i = 0; i < 34; ++i) {
        std::string name = "f";
        name += std::to_string(i);
        name += ".fit";
        paths.push_back(fit(name, 200, 100 + i));
        ASSERT_EQ(instance->load_fit(paths.back(), false).code, 0);
    }
    for (const auto& path : paths) {
        fs::remove(path);
    }
    // f0 and f1 were pushed out by the 32 paths after them; f2 is still there.
    EXPECT_EQ(instance->load_fit(paths[2], false).code, 0);
    const SessionLoadResult gone = instance->load_fit(paths[0], false);
    // f0 has neither a file nor a history entry, so the load fails with code 2 and the
    // unavailable-source status.
    EXPECT_EQ(gone.code, 2);
    EXPECT_EQ(instance->status, "FIT source is unavailable or unreadable.");
}

// One entry per path: A's copy and weather saved after a change of its file are what switching
// back to A restores, and paths that take turns never push out a third path loaded before them.
TEST_F(ProjectDataStoreTest, HistoryKeepsOneEntryPerPathWithItsNewestCopy) {
    const std::string a = fit("a.fit", 20000, 21);
    const std::string b = fit("b.fit", 20000, 22);
    const std::string c = fit("c.fit", 20000, 23);
    auto instance = store();
    ASSERT_EQ(instance->load_fit(c, false).code, 0);
    ASSERT_EQ(instance->load_fit(a, false).code, 0);
    instance->save_weather(records(1700000000, "Snow"));
    ASSERT_EQ(instance->load_fit(b, false).code, 0);
    instance->save_weather(records(1800000000, "Clear"));
    // a changes on disk, and the forced load below replaces a's entry with the newer content
    // before Rain is saved for it.
    write_file(a, noise(20000, 24));
    ASSERT_EQ(instance->load_fit(a, true).code, 0);
    instance->save_weather(records(1750000000, "Rain"));
    ASSERT_EQ(instance->load_fit(b, false).code, 0);
    instance->save_weather(instance->weather);

    fs::remove(a);
    const SessionLoadResult back = instance->load_fit(a, false);
    ASSERT_EQ(back.code, 0) << back.message;
    // The history gives back the newest content of a (seed 24) and the weather saved with it, not
    // the first copy.
    EXPECT_EQ(*back.data->fit_bytes, noise(20000, 24));
    ASSERT_NE(instance->weather, nullptr);
    EXPECT_EQ(instance->weather->front().condition, "Rain");

    // Forty more turns of A and B, more than the history holds entries.
    for (int turn = 0; turn < 40; ++turn) {
        // Alternating a and b only updates their two entries, so c, loaded first, stays in the
        // history.
        ASSERT_EQ(instance->load_fit(turn % 2 == 0 ? b : a, false).code, 0) << turn;
    }
    fs::remove(b);
    fs::remove(c);
    const SessionLoadResult first = instance->load_fit(c, false);
    ASSERT_EQ(first.code, 0) << first.message;
    EXPECT_EQ(*first.data->fit_bytes, noise(20000, 23));
}

TEST_F(ProjectDataStoreTest, FileThatDiffersFromTheSavedCopy) {
    const std::string path = fit("ride.fit", 40000, 7);
    {
        auto first = store();
        ASSERT_EQ(first->load_fit(path, false).code, 0);
        first->save_weather(records(1700000000, "Rain"));
    }
    // Damage the saved body so that the project's copy cannot serve, then
    // change the file.
    std::string& body = params.values["data.embedded_fit.1"];
    // Swapping one encoded character between 'A' and 'B' keeps the chunk readable as text but
    // breaks its hash, so the project's copy can no longer serve.
    body[100] = body[100] == 'A' ? 'B' : 'A';
    write_file(path, noise(40000, 8));

    auto instance = store();
    const SessionLoadResult refused = instance->load_fit(path, false);
    // Code 4: the file differs from what the project saved and the damaged copy cannot stand in,
    // so the load without force refuses.
    EXPECT_EQ(refused.code, 4);
    EXPECT_EQ(refused.message, "FIT file differs from the data saved in this project.");
    EXPECT_EQ(instance->status, refused.message);

    // Forcing accepts the file's new content and drops the weather tied to the old content.
    const SessionLoadResult forced = instance->load_fit(path, true);
    ASSERT_EQ(forced.code, 0) << forced.message;
    EXPECT_EQ(*forced.data->fit_bytes, noise(40000, 8));
    EXPECT_EQ(instance->weather, nullptr);
}

TEST_F(ProjectDataStoreTest, DamagedCopyIsRepairedFromTheSameFile) {
    const std::string path = fit("ride.fit", 40000, 9);
    {
        auto first = store();
        ASSERT_EQ(first->load_fit(path, false).code, 0);
        first->save_weather(records(1700000000, "Rain"));
    }
    std::string& body = params.values["data.embedded_fit.1"];
    body[100] = body[100] == 'A' ? 'B' : 'A';

    auto instance = store();
    // The file still matches the saved content, so it loads, and its weather comes back even
    // though the copy is damaged.
    const SessionLoadResult loaded = instance->load_fit(path, false);
    ASSERT_EQ(loaded.code, 0) << loaded.message;
    // The project's weather belongs to this content and comes back.
    ASSERT_NE(instance->weather, nullptr);
    instance->save_weather(instance->weather);
    // Saving rewrites the damaged chunk with the correct text.
    EXPECT_EQ(params["data.embedded_fit.1"], instance->embedded_fit->chunks[1]);
}

TEST_F(ProjectDataStoreTest, AReloadOfADamagedFileKeepsTheProjectsCopy) {
    // Files the core cannot read: shorter than 1000 bytes here, or named by path at all.
    SessionRepository picky(
        [](const std::string&) {
            // Every load by path fails with code 7.
            return SessionLoadResult{7, "FIT could not be loaded."};
        },
        [](std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
            // Byte loads below 1000 bytes fail as truncated.
            if (bytes->size() < 1000) {
                return SessionLoadResult{5, "FIT file is truncated."};
            }
            auto data = std::make_shared<SessionData>();
            data->fit_bytes = std::move(bytes);
            SessionLoadResult result;
            result.data = std::move(data);
            return result;
        });
    const std::string path = fit("ride.fit", 40000, 21);
    const Records weather = records(1700000000, "Rain");
    auto instance = std::make_unique<ProjectDataStore>(params.reader(), params.writer(), picky);
    ASSERT_EQ(instance->load_fit(path, false).code, 0);
    instance->save_weather(weather);
    const std::string saved = params["data.embedded_fit"];
    ASSERT_FALSE(saved.empty());

    for (const std::size_t damaged_size : {500u, 0u}) {
        // Truncated: read and embedded, but it does not load. Empty: not even embedded.
        write_file(path, noise(damaged_size, 22));
        const SessionLoadResult reload = instance->load_fit(path, true);
        // A forced reload of a broken file fails and sets status, yet the saved FIT and weather
        // parameters stay as they were.
        EXPECT_NE(reload.code, 0) << damaged_size;
        EXPECT_FALSE(instance->status.empty()) << damaged_size;
        instance->save_weather(weather);
        EXPECT_EQ(params["data.embedded_fit"], saved) << damaged_size;
        EXPECT_NE(params["data.embedded_weather"], "") << damaged_size;
        // The project still serves its copy.
        const SessionLoadResult again = instance->load_fit(path, false);
        ASSERT_EQ(again.code, 0) << again.message;
        // A later load without force still gets the original 40000 bytes from the project.
        EXPECT_EQ(*again.data->fit_bytes, noise(40000, 21));
    }

    // A good file replaces the copy.
    write_file(path, noise(30000, 23));
    ASSERT_EQ(instance->load_fit(path, true).code, 0);
    instance->save_weather(nullptr);
    // After a forced load of a good file, the saved FIT text changes.
    EXPECT_NE(params["data.embedded_fit"], saved);
}

TEST_F(ProjectDataStoreTest, UnreadableProjectDataStaysUntilAFitIsHeld) {
    const std::string path = fit("ride.fit", 1000, 10);
    // An unreadable chunk 0, plus a stray chunk far beyond any list.
    params.values["data.embedded_fit"] = "garbage";
    params.values["data.embedded_fit.200"] = "left over";
    auto instance = store();
    const SessionLoadResult refused = instance->load_fit(path, false);
    // Code 4: the unreadable project data blocks a load without force, even though the file
    // exists.
    EXPECT_EQ(refused.code, 4);
    EXPECT_EQ(refused.message, "Embedded FIT data is invalid or damaged.");
    EXPECT_EQ(instance->status, refused.message);

    // While no FIT is held, save leaves the unreadable data untouched.
    instance->save_weather(nullptr);
    EXPECT_TRUE(params.writes.empty());

    ASSERT_EQ(instance->load_fit(path, true).code, 0);
    instance->save_weather(nullptr);
    // Once a forced load holds a FIT, saving clears the stray chunk and writes the new chunk 0.
    EXPECT_EQ(params["data.embedded_fit.200"], "");
    EXPECT_EQ(params["data.embedded_fit"], instance->embedded_fit->chunks[0]);
}

TEST_F(ProjectDataStoreTest, ProjectListForAnotherPathFallsBackToTheFile) {
    const std::string a = fit("a.fit", 1000, 11);
    const std::string b = fit("b.fit", 1000, 12);
    {
        auto first = store();
        ASSERT_EQ(first->load_fit(a, false).code, 0);
        first->save_weather(nullptr);
    }
    auto instance = store();
    // The project holds a list for a, so loading b reads b's own file.
    const SessionLoadResult loaded = instance->load_fit(b, false);
    ASSERT_EQ(loaded.code, 0) << loaded.message;
    EXPECT_EQ(*loaded.data->fit_bytes, noise(1000, 12));

    fs::remove(b);
    auto missing = store();
    params.values.clear();
    // With b removed and no saved data, the load fails with code 2; its message and the store's
    // status are different texts.
    const SessionLoadResult absent = missing->load_fit(b, false);
    EXPECT_EQ(absent.code, 2);
    EXPECT_EQ(absent.message, "FIT file is unavailable.");
    EXPECT_EQ(missing->status, "FIT source is unavailable or unreadable.");
}

TEST_F(ProjectDataStoreTest, WeatherProblems) {
    const std::string path = fit("ride.fit", 1000, 13);
    auto instance = store();
    ASSERT_EQ(instance->load_fit(path, false).code, 0);
    instance->save_weather(records(1700000000, "Rain"));
    const std::string saved = params["data.embedded_weather"];
    ASSERT_FALSE(saved.empty());

    // 60 records with 1024-byte conditions exceed the weather capacity; the embedding tests show
    // 48 such records already do.
    const Records too_large = records(1700000000, std::string(1024, 'c'), 60);
    instance->weather = too_large;
    instance->save_weather(too_large);
    // The oversized list is not saved: status is set, the saved weather parameter is emptied and
    // the list in memory stays.
    EXPECT_EQ(instance->status, "Weather is too large to save with the project.");
    EXPECT_EQ(params["data.embedded_weather"], "");
    EXPECT_EQ(instance->weather, too_large);

    // A weather list that belongs to another FIT reads as damaged.
    std::vector<std::string> foreign;
    std::string error;
    // Embeds a valid weather list tied to a hash that no FIT here has, then plants it in the
    // project.
    ASSERT_TRUE(embed_weather(*records(1, "x"), std::string(64, 'a'), foreign, error));
    params.values["data.embedded_weather"] = foreign[0];
    auto reopened = store();
    ASSERT_EQ(reopened->load_fit(path, false).code, 0);
    // The reopened store refuses that weather and reports it as damaged, and the next save clears
    // it.
    EXPECT_EQ(reopened->weather, nullptr);
    EXPECT_EQ(reopened->status, "Saved weather data is damaged. Refresh weather to replace it.");
    reopened->save_weather(nullptr);
    EXPECT_EQ(params["data.embedded_weather"], "");
}

TEST_F(ProjectDataStoreTest, EmptyPathDropsTheFit) {
    const std::string path = fit("ride.fit", 1000, 14);
    auto instance = store();
    ASSERT_EQ(instance->load_fit(path, false).code, 0);
    instance->save_weather(records(1700000000, "Rain"));
    // Loading an empty path drops the held FIT with code 2.
    const SessionLoadResult dropped = instance->load_fit("", false);
    EXPECT_EQ(dropped.code, 2);
    EXPECT_EQ(dropped.message, "FIT file is unavailable.");
    EXPECT_EQ(instance->embedded_fit, nullptr);
    // With no FIT held, save clears chunk 0, chunk 1 and the weather parameter even though a
    // weather list is passed.
    instance->save_weather(records(1700000000, "Rain"));
    EXPECT_EQ(params["data.embedded_fit"], "");
    EXPECT_EQ(params["data.embedded_fit.1"], "");
    EXPECT_EQ(params["data.embedded_weather"], "");
}

TEST_F(ProjectDataStoreTest, FailingAccessorsNeverEscape) {
    const std::string path = fit("ride.fit", 1000, 15);
    // A reader that throws and a null writer.
    ProjectDataStore broken(
        [](const std::string&) -> std::string { throw std::runtime_error("host"); }, nullptr,
        repository);
    const SessionLoadResult result = broken.load_fit(path, false);
    // The exception from the reader becomes code 100 instead of propagating out of load_fit.
    EXPECT_EQ(result.code, 100);
    EXPECT_EQ(result.message, "FIT could not be loaded.");

    // A missing writer does not stop loading; only save reports it, through status.
    ProjectDataStore no_writer(params.reader(), nullptr, repository);
    ASSERT_EQ(no_writer.load_fit(path, false).code, 0);
    no_writer.save_weather(nullptr);
    EXPECT_EQ(no_writer.status, "Project data could not be saved.");
}

TEST(EmbeddedDataParamName, Names) {
    // Index 0 is the bare name, and other indexes add a dot and the number, for FIT and weather
    // alike.
    EXPECT_EQ(embedded_data_param_name(false, 0), "data.embedded_fit");
    EXPECT_EQ(embedded_data_param_name(false, 255), "data.embedded_fit.255");
    EXPECT_EQ(embedded_data_param_name(true, 0), "data.embedded_weather");
    EXPECT_EQ(embedded_data_param_name(true, 15), "data.embedded_weather.15");
}

} // namespace
} // namespace vtc
