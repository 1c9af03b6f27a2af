#include <gtest/gtest.h>

#include <sstream>

#include "ofx/ofx_names.h"
#include "tools/dev_host.h"
#include "tools/param_assignments.h"

namespace {

using namespace vtc::devhost;

TEST(ParamText, ValuesParseByParameterType) {
    const std::vector<std::string> options = {"compact", "dashboard"};
    struct Case {
        const char* type;
        const char* text;
        const char* expected; // formatted, or null when the text is refused
    };
    const Case cases[] = {
        {kOfxParamTypeInteger, "-12", "-12"},
        {kOfxParamTypeInteger, "1.5", nullptr},
        {kOfxParamTypeInteger, "3000000000", nullptr},
        {kOfxParamTypeDouble, "0.25", "0.25"},
        {kOfxParamTypeDouble, "0.25x", nullptr},
        {kOfxParamTypeBoolean, "on", "1"},
        {kOfxParamTypeBoolean, "false", "0"},
        {kOfxParamTypeBoolean, "maybe", nullptr},
        {kOfxParamTypeChoice, "dashboard", "1"},
        {kOfxParamTypeChoice, "0", "0"},
        {kOfxParamTypeChoice, "other", nullptr},
        {kOfxParamTypeDouble2D, "1,2", "1,2"},
        {kOfxParamTypeDouble2D, "1,2,3", nullptr},
        {kOfxParamTypeRGBA, "1,0,0,0.5", "1,0,0,0.5"},
        {kOfxParamTypeRGBA, "1,0,0,", nullptr},
        {kOfxParamTypeString, "a=b, c", "a=b, c"},
        {kOfxParamTypePushButton, "1", nullptr},
    };
    for (const auto& c : cases) {
        const auto v = parse_param_value(c.type, c.text, options);
        ASSERT_EQ(v.has_value(), c.expected != nullptr) << c.type << " " << c.text;
        if (v) {
            EXPECT_EQ(format_param_value(*v), c.expected) << c.type << " " << c.text;
        }
    }
    const auto point = parse_param_value(kOfxParamTypeDouble2D, "1,2", options);
    EXPECT_EQ(point->index(), 3u);
}

TEST(ParamText, AssignmentsFromCommandLineAndFile) {
    auto a = parse_assignment("style.opacity@12.5 = 0.5");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->name, "style.opacity");
    EXPECT_EQ(a->time, 12.5);
    EXPECT_EQ(a->value, "0.5");
    a = parse_assignment("data.fit_path=/tmp/a=b.fit");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->value, "/tmp/a=b.fit");
    EXPECT_FALSE(a->time);
    EXPECT_FALSE(parse_assignment("no value"));
    EXPECT_FALSE(parse_assignment("=1"));
    EXPECT_FALSE(parse_assignment("x@soon=1"));

    std::istringstream file("# a comment\n\ncount = 4\nblue@10=1\n");
    std::vector<ParamAssignment> out;
    std::string error;
    ASSERT_TRUE(parse_assignments(file, out, error));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].name, "blue");
    std::istringstream bad("count = 4\nbroken\n");
    out.clear();
    EXPECT_FALSE(parse_assignments(bad, out, error));
    EXPECT_EQ(error, "line 2: expected name=value or name@time=value");
}

} // namespace
