#include "platform/regional.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using vtc::platform::ui_language_id_from_locale;
using vtc::platform::user_ui_language_id;

TEST(UiLanguageId, FromLocaleNames) {
    const struct {
        const char* locale;
        std::uint16_t id;
    } cases[] = {
        {"zh_TW.UTF-8", 0x0404},
        {"zh_CN.UTF-8", 0x0804},
        {"zh_HK", 0x0C04},
        {"zh_SG.GB2312", 0x1004},
        {"zh_MO", 0x1404},
        {"zh", 0x0804},
        {"de_CH@euro", 0x0407},
        {"fr_CA.UTF-8", 0x040C},
        {"it_IT", 0x0410},
        {"ja_JP.UTF-8", 0x0411},
        {"ko_KR.EUC-KR", 0x0412},
        {"en_GB.UTF-8", 0x0409},
        {"C", 0x0409},
        {"POSIX", 0x0409},
        {"C.UTF-8", 0x0409},
        {"pt_BR.UTF-8", 0x0409},
        {"", 0x0409},
        {"zhx_TW", 0x0409},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ui_language_id_from_locale(c.locale), c.id) << c.locale;
    }
}

TEST(UiLanguageId, LanguageListFirstThenTheLocaleVariablesInOrder) {
    std::map<std::string, std::string> env;
    auto lookup = [&](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(user_ui_language_id(lookup), 0x0409);
    env["LANG"] = "ja_JP.UTF-8";
    EXPECT_EQ(user_ui_language_id(lookup), 0x0411);
    env["LC_MESSAGES"] = "ko_KR.UTF-8";
    EXPECT_EQ(user_ui_language_id(lookup), 0x0412);
    env["LC_ALL"] = "zh_HK.UTF-8";
    EXPECT_EQ(user_ui_language_id(lookup), 0x0C04);
    env["LC_ALL"] = ""; // an empty variable counts as unset
    EXPECT_EQ(user_ui_language_id(lookup), 0x0412);
    env["LANGUAGE"] = "zh_TW:de";
    EXPECT_EQ(user_ui_language_id(lookup), 0x0404);
}

} // namespace
