#pragma once

// Parameter assignments for the development host, from the command line ("name=value" or
// "name@time=value") or from a small text file with one assignment per line; blank lines and
// lines starting with '#' are skipped.

#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace vtc::devhost {

struct ParamAssignment {
    std::string name;
    std::optional<double> time;
    std::string value;
};

// Null when the text has no '=' or an empty name or an unreadable time.
std::optional<ParamAssignment> parse_assignment(const std::string& text);

// Every assignment of a file; on the first bad line answers false and names it in error.
bool parse_assignments(std::istream& in, std::vector<ParamAssignment>& out, std::string& error);

} // namespace vtc::devhost
