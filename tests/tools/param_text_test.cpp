/*
 * Checks the text forms the development host reads and writes for parameter values.
 * parse_param_value turns text into a typed value according to the OFX parameter type, and
 * format_param_value prints that value back. parse_assignment reads one name[@time]=value line,
 * and parse_assignments reads a stream of such lines. write_project writes a project file, and
 * parse_assignments must read every name, time and value back unchanged. Files that start with
 * "#format escaped" must use backslash escapes strictly, while files without that line are read
 * literally.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "ofx/ofx_names.h"
#include "tools/dev_host.h"
#include "tools/param_assignments.h"

namespace {

using namespace vtc::devhost;

// Each case pairs an OFX type and an input with its expected formatted result, or null where the
// text must be refused. "3000000000" is refused as an integer because it is above 2147483647.
// Choice text names an option or gives an index, so "dashboard" becomes 1. Double2D takes exactly
// two comma-separated parts and RGBA takes four non-empty parts. Push buttons take no value at
// all.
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
        // ASSERT ends the test on a presence mismatch, so the formatted comparison only runs for
        // values the case expects to exist.
        ASSERT_EQ(v.has_value(), c.expected != nullptr) << c.type << " " << c.text;
        if (v) {
            EXPECT_EQ(format_param_value(*v), c.expected) << c.type << " " << c.text;
        }
    }
    const auto point = parse_param_value(kOfxParamTypeDouble2D, "1,2", options);
    // Pins the alternative index that a Double2D value holds, so a change in the order of the
    // value type's alternatives fails here.
    EXPECT_EQ(point->index(), 3u);

    // A choice whose options are digits: a user's "1" is the option named so, the host's own
    // "1" (a saved value) is index 1.
    const std::vector<std::string> places = {"Automatic", "0", "1", "2"};
    // Without the fourth argument, the name match comes first: places[2] is "1", so the result is
    // index 2.
    EXPECT_EQ(format_param_value(*parse_param_value(kOfxParamTypeChoice, "1", places)), "2");
    EXPECT_EQ(format_param_value(*parse_param_value(kOfxParamTypeChoice, "1", places, true)), "1");
    // Even as a saved value, a name that is not a number still resolves by name, to index 0.
    EXPECT_EQ(
        format_param_value(*parse_param_value(kOfxParamTypeChoice, "Automatic", places, true)),
        "0");
}

TEST(ParamText, AssignmentsFromCommandLineAndFile) {
    // Spaces around "=" are trimmed, and "@12.5" sets the time.
    auto a = parse_assignment("style.opacity@12.5 = 0.5");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->name, "style.opacity");
    EXPECT_EQ(a->time, 12.5);
    EXPECT_EQ(a->value, "0.5");
    // Only the first "=" splits the line, so the path keeps its own "=". Without "@" the time
    // stays empty.
    a = parse_assignment("data.fit_path=/tmp/a=b.fit");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->value, "/tmp/a=b.fit");
    EXPECT_FALSE(a->time);
    // A missing "=", an empty name and a time that is not a number are each refused.
    EXPECT_FALSE(parse_assignment("no value"));
    EXPECT_FALSE(parse_assignment("=1"));
    EXPECT_FALSE(parse_assignment("x@soon=1"));

    // Lines starting with "#" and blank lines are skipped, which leaves two assignments.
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

TEST(ParamText, SavedProjectsComeBackByteForByte) {
    // The values cover control bytes, CR/LF, tabs, backslashes, non-ASCII text, leading and
    // trailing spaces, an empty value and a name containing "=", "@" and "#". Each one sets
    // choice_index to true, and that flag must come back true.
    const std::vector<ParamAssignment> values = {
        {"data.embedded_weather", std::nullopt, "VTC-WEATHER-1|1|24|ab|cd\nQUJD+/==", true},
        {"label", 0.1 + 0.2, " Speed \\ km\n", true},
        {"lines", -1.0 / 3.0, "one\r\ntwo\n\nthree\tfour", true},
        {"backslashes", std::nullopt, "C:\\new\\n\\x41\\", true},
        {"meaning", std::nullopt, "#no comment @ all = here", true},
        {"controls", std::nullopt, std::string("\x01\x7f\0end", 6), true},
        {"text", std::nullopt, "S\u00fcd \u6e29\u5ea6  two  spaces ", true},
        {"empty", std::nullopt, "", true},
        {"odd=name@x#", std::nullopt, "1", true},
    };
    std::ostringstream file;
    // The newline inside the comment is written as a space, so the comment stays on one "#" line
    // (see the prefix checked below).
    write_project(file, {"a comment\nover two lines"}, values);
    std::istringstream in(file.str());
    std::vector<ParamAssignment> back;
    std::string error;
    ASSERT_TRUE(parse_assignments(in, back, error)) << error << "\n" << file.str();
    ASSERT_EQ(back.size(), values.size()) << file.str();
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(back[i].name, values[i].name);
        // Times are compared exactly, so 0.1 + 0.2 must be written with all 17 significant digits,
        // as 0.30000000000000004.
        EXPECT_EQ(back[i].time, values[i].time) << values[i].name;
        EXPECT_EQ(back[i].value, values[i].value) << values[i].name;
        EXPECT_TRUE(back[i].choice_index) << values[i].name;
    }
    // One assignment a line, what has meaning escaped.
    const std::string text = file.str();
    // An rfind anchored at position 0 checks that the file starts with this prefix.
    EXPECT_EQ(text.rfind("#format escaped\n# a comment over two lines\n", 0), 0u) << text;
    // The leading space becomes \x20 so that trimming around "=" cannot remove it. The backslash
    // is doubled and the newline becomes \n.
    EXPECT_NE(text.find("\nlabel@0.30000000000000004=\\x20Speed \\\\ km\\n\n"), std::string::npos)
        << text;
    // In a name, "=", "@" and "#" are hex-escaped, so they cannot be taken as the separator, the
    // time marker or a comment.
    EXPECT_NE(text.find("\nodd\\x3dname\\x40x\\x23=1\n"), std::string::npos) << text;
}

TEST(ParamText, ProjectFilesWithoutTheFormatLineReadAsTheyStand) {
    std::istringstream old("path = C:\\new\\n\nstyle.units = 1\n");
    std::vector<ParamAssignment> out;
    std::string error;
    ASSERT_TRUE(parse_assignments(old, out, error));
    ASSERT_EQ(out.size(), 2u);
    // Without the format line, "\n" stays as two literal characters, and choice_index reads back
    // false.
    EXPECT_EQ(out[0].value, "C:\\new\\n");
    EXPECT_FALSE(out[1].choice_index);

    // In an escaped file a backslash must start an escape.
    for (const char* line : {"a=\\q", "a=x\\", "a=\\x4", "a=\\xZZ", "b\\=1"}) {
        std::istringstream bad(std::string("#format escaped\n") + line + "\n");
        out.clear();
        EXPECT_FALSE(parse_assignments(bad, out, error)) << line;
        EXPECT_EQ(error, "line 2: a backslash must start \\\\, \\n, \\r, \\t or \\xHH") << line;
    }
}

} // namespace
