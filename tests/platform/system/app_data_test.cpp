#include "platform/system/app_data.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

TEST(AppDataFolder, ChoosesFirstAbsoluteCandidate) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env env;
        const char* expected; // nullptr: none
    };
    const Case cases[] = {
        {{{"APPDATA", "/a"}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "/a"},
        {{{"APPDATA", ""}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "/x"},
        {{{"APPDATA", "relative"}, {"HOME", "/h"}}, "/h/.config"},
        {{{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/h"}}, "/h/.config"},
        {{{"HOME", "/h"}}, "/h/.config"},
        {{{"HOME", "h"}}, nullptr},
        {{}, nullptr},
    };
    for (const auto& c : cases) {
        auto lookup = [&](const char* name) -> const char* {
            auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        const auto folder = vtc::platform::app_data_folder(lookup);
        if (c.expected == nullptr) {
            EXPECT_FALSE(folder.has_value());
        } else {
            ASSERT_TRUE(folder.has_value());
            EXPECT_EQ(folder->string(), c.expected);
        }
    }
}

} // namespace
