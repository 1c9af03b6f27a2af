/*
 * Checks that a reader never sees part of an OpenWeather API key while other threads replace it.
 * Four threads each write their own key twenty times and read the key back after every write. A
 * read counts as torn when it finds no key or a string that is not exactly one of the four whole
 * keys. APPDATA is pointed at a temporary folder for the run and restored afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "session/user_settings.h"
#include "tests/support/temp_dir.h"

namespace vtc {
namespace {

TEST(UserSettingsConcurrency, ReadersSeeWholeKeysOnly) {
    test::TempDir dir;
    const char* old = std::getenv("APPDATA");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("APPDATA", dir.path().c_str(), 1);

    std::set<std::string> keys;
    for (int i = 0; i < 4; ++i) {
        // The keys are 100, 600, 1100 and 1600 copies of 'a' to 'd', so a truncated or mixed read
        // matches none of them.
        keys.insert(std::string(100 + i * 500, static_cast<char>('a' + i)));
    }
    std::string error;
    ASSERT_TRUE(write_openweather_api_key(*keys.begin(), error)) << error;

    std::vector<std::thread> threads;
    // Each thread only increments its own slot, so the counters need no lock.
    std::vector<int> torn(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const std::string mine(100 + t * 500, static_cast<char>('a' + t));
            for (int round = 0; round < 20; ++round) {
                std::string write_error;
                EXPECT_TRUE(write_openweather_api_key(mine, write_error)) << write_error;
                const auto read = read_openweather_api_key();
                if (!read || keys.count(*read) == 0) {
                    ++torn[t];
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const int count : torn) {
        EXPECT_EQ(count, 0);
    }
    if (saved) {
        ::setenv("APPDATA", saved->c_str(), 1);
    } else {
        ::unsetenv("APPDATA");
    }
}

} // namespace
} // namespace vtc
