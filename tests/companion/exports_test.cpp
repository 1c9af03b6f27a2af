// Velodesk carries the telemetry core and exports its C interface, exactly the listed names, as
// the plug-in does.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>

namespace {

std::set<std::string> listed_exports() {
    std::ifstream in(VTC_CORE_EXPORTS_LIST);
    std::set<std::string> names;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            names.insert(line);
        }
    }
    return names;
}

// Defined dynamic symbols of ours (C names starting with "vtc_", C++ names in namespace vtc),
// as nm reports them.
std::set<std::string> exported_vtc_names(const std::string& program) {
    const std::string command = "nm -D --defined-only '" + program + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::set<std::string> names;
    if (!pipe) {
        return names;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        const std::string name = text.substr(text.rfind(' ') + 1);
        if (name.rfind("vtc_", 0) == 0 || name.find("3vtc") != std::string::npos) {
            names.insert(name);
        }
    }
    return names;
}

TEST(CompanionExports, TheCoresCInterfaceAndNothingElseOfOurs) {
    const std::set<std::string> listed = listed_exports();
    ASSERT_EQ(listed.size(), 39u);
    EXPECT_EQ(exported_vtc_names(VTC_COMPANION_PROGRAM_FILE), listed);
}

} // namespace
