#include "tools/param_assignments.h"

#include <cmath>
#include <locale>
#include <sstream>

namespace vtc::devhost {

namespace {

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

} // namespace

std::optional<ParamAssignment> parse_assignment(const std::string& text) {
    const auto eq = text.find('=');
    if (eq == std::string::npos)
        return std::nullopt;
    std::string key = trim(text.substr(0, eq));
    ParamAssignment a;
    a.value = trim(text.substr(eq + 1));
    const auto at = key.find('@');
    if (at != std::string::npos) {
        std::istringstream in(trim(key.substr(at + 1)));
        in.imbue(std::locale::classic());
        double t = 0;
        if (!(in >> t) || !(in >> std::ws).eof() || !std::isfinite(t))
            return std::nullopt;
        a.time = t;
        key = trim(key.substr(0, at));
    }
    if (key.empty())
        return std::nullopt;
    a.name = key;
    return a;
}

bool parse_assignments(std::istream& in, std::vector<ParamAssignment>& out, std::string& error) {
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string t = trim(line);
        if (t.empty() || t[0] == '#')
            continue;
        auto a = parse_assignment(t);
        if (!a) {
            error = "line " + std::to_string(number) + ": expected name=value or name@time=value";
            return false;
        }
        out.push_back(std::move(*a));
    }
    return true;
}

} // namespace vtc::devhost
