// The whole description of every effect in the bundle, as a host reads it: each parameter in
// declaration order with its type, labels, default, ranges, options, parent, hint and flags, and
// the page's children. Hosts show parameters in this order and saved projects name them by these
// keys, so any difference is a change a user sees. To regenerate after an intended change, run
// the test with VTC_REGENERATE_GOLDEN=1 and read the difference of
// tests/plugin/golden/describe.txt before committing it.

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ofx/ofx_names.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tools/dev_host.h"

namespace vtc {
namespace {

using namespace vtc::devhost;

constexpr const char* kGenerator = kOfxImageEffectContextGenerator;

std::string number(double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

enum class Kind { integer, real, text };

// A property's values as text, or nothing when the parameter lacks it.
std::string values(const PropertyStore& props, const char* name, Kind kind) {
    if (!props.has(name)) {
        return {};
    }
    std::string out;
    const int count = props.get_dimension(name);
    for (int i = 0; i < count; ++i) {
        if (i != 0) {
            out += ',';
        }
        switch (kind) {
        case Kind::integer:
            out += std::to_string(props.get_int(name, i));
            break;
        case Kind::real:
            out += number(props.get_double(name, i));
            break;
        case Kind::text:
            out += quoted(props.get_string(name, i));
            break;
        }
    }
    return out;
}

// The properties written out, with the value a parameter has when the effect leaves them alone
// (those are left out).
struct Property {
    const char* name;
    const char* shown;
    Kind kind;
    const char* unset;
};

const std::vector<Property> kProperties{
    {kOfxParamPropDefault, "default", Kind::real, nullptr},
    {kOfxParamPropMin, "min", Kind::real, nullptr},
    {kOfxParamPropMax, "max", Kind::real, nullptr},
    {kOfxParamPropDisplayMin, "display_min", Kind::real, nullptr},
    {kOfxParamPropDisplayMax, "display_max", Kind::real, nullptr},
    {kOfxParamPropIncrement, "increment", Kind::real, "1"},
    {kOfxParamPropDigits, "digits", Kind::integer, "2"},
    {kOfxParamPropDoubleType, "double_type", Kind::text, "\"" kOfxParamDoubleTypePlain "\""},
    {kOfxParamPropChoiceOption, "options", Kind::text, nullptr},
    {kOfxParamPropParent, "parent", Kind::text, "\"\""},
    {kOfxParamPropSecret, "secret", Kind::integer, "0"},
    {kOfxParamPropEnabled, "enabled", Kind::integer, "1"},
    {kOfxParamPropGroupOpen, "open", Kind::integer, nullptr},
    {kOfxParamPropAnimates, "animates", Kind::integer, nullptr},
    {kOfxParamPropPersistant, "persistent", Kind::integer, "1"},
    {kOfxParamPropEvaluateOnChange, "evaluate_on_change", Kind::integer, "1"},
    {kOfxParamPropCanUndo, "can_undo", Kind::integer, "1"},
    {kOfxParamPropPluginMayWrite, "plugin_may_write", Kind::integer, "0"},
    {kOfxParamPropCacheInvalidation, "cache_invalidation", Kind::text,
     "\"" kOfxParamInvalidateValueChange "\""},
    {kOfxParamPropStringMode, "string_mode", Kind::text, "\"" kOfxParamStringIsSingleLine "\""},
    {kOfxParamPropStringFilePathExists, "file_path_exists", Kind::integer, "1"},
    {kOfxParamPropScriptName, "script_name", Kind::text, nullptr},
    {kOfxParamPropHint, "hint", Kind::text, "\"\""},
};

// Integer, boolean and choice values are integers in the host; the rest of the defaults and
// ranges are doubles.
Kind value_kind(const std::string& type) {
    if (type == kOfxParamTypeInteger || type == kOfxParamTypeBoolean ||
        type == kOfxParamTypeChoice) {
        return Kind::integer;
    }
    return type == kOfxParamTypeString ? Kind::text : Kind::real;
}

// A parameter's type, labels and the properties the effect set, one line each.
std::string describe_parameter(Plugin& plugin, const ParamInfo& param) {
    const PropertyStore& props = *plugin.parameter_properties(kGenerator, param.name);
    std::ostringstream out;
    out << param.type;
    // A label the effect left alone is the key; the short and long labels are written where they
    // differ from the label.
    const std::string label = props.get_string(kOfxPropLabel);
    if (label != param.name) {
        out << " " << quoted(label);
    }
    for (const char* other : {kOfxPropShortLabel, kOfxPropLongLabel}) {
        const std::string text = props.get_string(other);
        if (text != label) {
            out << " " << other << "=" << quoted(text);
        }
    }
    out << "\n";
    for (const Property& p : kProperties) {
        Kind kind = p.kind;
        const std::string name = p.name;
        if (name == kOfxParamPropDefault || name == kOfxParamPropMin || name == kOfxParamPropMax ||
            name == kOfxParamPropDisplayMin || name == kOfxParamPropDisplayMax) {
            kind = value_kind(param.type);
        }
        const std::string text = values(props, p.name, kind);
        if (!props.has(p.name) || (p.unset != nullptr && text == p.unset)) {
            continue;
        }
        if (name == kOfxParamPropScriptName && text == quoted(param.name)) {
            continue;
        }
        out << "    " << p.shown << " = " << text << "\n";
    }
    if (param.type == kOfxParamTypePage) {
        const int count = props.get_dimension(kOfxParamPropPageChild);
        for (int i = 0; i < count; ++i) {
            out << "    child " << props.get_string(kOfxParamPropPageChild, i) << "\n";
        }
    }
    return out.str();
}

// The key without its trailing chunk number ("data.embedded_fit.12" -> "data.embedded_fit.").
std::string_view numbered_stem(std::string_view key) {
    const std::size_t end = key.find_last_not_of("0123456789");
    return end == std::string_view::npos || end + 1 == key.size() ? key : key.substr(0, end + 1);
}

// Every parameter in declaration order. A run of numbered chunks described alike (the hidden
// stores) is written once, with the range of its keys.
void describe_parameters(Plugin& plugin, std::ostream& out) {
    const std::vector<ParamInfo> params = plugin.parameters(kGenerator);
    for (std::size_t i = 0; i < params.size();) {
        const std::string text = describe_parameter(plugin, params[i]);
        std::size_t next = i + 1;
        const std::string_view stem = numbered_stem(params[i].name);
        while (next < params.size() && stem != params[i].name &&
               numbered_stem(params[next].name) == stem &&
               describe_parameter(plugin, params[next]) == text) {
            ++next;
        }
        out << params[i].name;
        if (next - i > 1) {
            out << " .. " << params[next - 1].name;
        }
        out << " " << text;
        i = next;
    }
}

std::string describe_bundle() {
    Host host;
    Binary binary(host, VTC_VELOTRACE_BUNDLE);
    std::ostringstream out;
    for (int i = 0; i < binary.plugin_count(); ++i) {
        Plugin& plugin = binary.plugin(i);
        EXPECT_EQ(plugin.load(), kOfxStatOK);
        EXPECT_EQ(plugin.describe(), kOfxStatOK);
        EXPECT_EQ(plugin.describe_in_context(kGenerator), kOfxStatOK);
        const PropertyStore& effect = *plugin.context_descriptor_properties(kGenerator);
        out << "== " << plugin.identifier() << " " << quoted(effect.get_string(kOfxPropLabel))
            << " in " << quoted(effect.get_string(kOfxImageEffectPluginPropGrouping)) << ", clips";
        for (const std::string& clip : plugin.clips(kGenerator)) {
            out << " " << clip;
        }
        out << "\n";
        describe_parameters(plugin, out);
        plugin.unload();
    }
    return out.str();
}

TEST(DescribeGolden, EveryEffectDescribesItsParametersAsBefore) {
    // English labels, and no user default layout to supply defaults.
    test::TempDir settings;
    const test::ScopedEnv appdata("APPDATA", settings.path().string());
    const test::ScopedEnv language("VTC_RESOLVE_LANGUAGE", nullptr);
    const std::string actual = describe_bundle();
    const std::filesystem::path path = test::source_dir() / "tests/plugin/golden/describe.txt";
    const char* regenerate = std::getenv("VTC_REGENERATE_GOLDEN");
    if (regenerate != nullptr && std::string(regenerate) == "1") {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    const std::string expected = test::read_file(path);
    ASSERT_FALSE(expected.empty()) << "missing " << path << " (VTC_REGENERATE_GOLDEN=1 writes it)";
    if (actual == expected) {
        return;
    }
    // The first differing line, with the section and parameter it belongs to.
    std::istringstream a(actual);
    std::istringstream e(expected);
    std::string actual_line;
    std::string expected_line;
    std::string section;
    std::string param;
    int line = 0;
    while (true) {
        const bool more_actual = static_cast<bool>(std::getline(a, actual_line));
        const bool more_expected = static_cast<bool>(std::getline(e, expected_line));
        ++line;
        if (!more_actual && !more_expected) {
            break;
        }
        if (!more_actual || !more_expected || actual_line != expected_line) {
            FAIL() << "line " << line << " in " << section << " at " << param
                   << "\n  expected: " << (more_expected ? expected_line : "(end)")
                   << "\n  actual:   " << (more_actual ? actual_line : "(end)");
        }
        if (expected_line.starts_with("== ")) {
            section = expected_line;
        } else if (!expected_line.starts_with(" ")) {
            param = expected_line;
        }
    }
}

} // namespace
} // namespace vtc
