#pragma once

// Parameter assignments for the development host, from the command line ("name=value" or
// "name@time=value") or from a small text file with one assignment per line; blank lines and
// lines starting with '#' are skipped, and spaces around names and values are dropped.
//
// A project the host saves (write_project) must bring every value back byte for byte, while
// string values may hold line breaks (the project's embedded FIT and weather data do). Its first
// line is kEscapedFormat, which makes the reader unescape the names and values of the lines
// after it: "\\" is a backslash, "\n" a line feed, "\r" a carriage return, "\t" a tab and "\xHH"
// the byte HH. Files without that line are read as they stand, backslashes included.

#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vtc::devhost {

struct ParamAssignment {
    std::string name;
    std::optional<double> time;
    std::string value;
    // The value is text the host wrote (Instance::saved_values, a saved project), where a
    // choice is its index: read as an index first. Otherwise an option's text comes first, as a
    // user types it (an option named "1" may stand for another index than 1).
    bool choice_index = false;
};

inline constexpr const char* kEscapedFormat = "#format escaped";

// The shortest text that reads back as the same double.
std::string format_double(double d);

// Null when the text has no '=' or an empty name or an unreadable time.
std::optional<ParamAssignment> parse_assignment(const std::string& text);

// Every assignment of a file; on the first bad line answers false and names it in error. The
// assignments after kEscapedFormat are the host's own text (choice_index).
bool parse_assignments(std::istream& in, std::vector<ParamAssignment>& out, std::string& error);

// The escaped form of a name or a value: what the format gives meaning to is escaped (the
// backslash, control bytes, a space at either end, and in names '=', '@' and '#').
std::string escape_project_text(std::string_view text, bool name);
// The text back, or null for a backslash that starts no escape.
std::optional<std::string> unescape_project_text(std::string_view text);

// Writes kEscapedFormat, the comment lines (each prefixed with "# ") and one escaped line per
// assignment, times written so that they read back as the same double.
void write_project(std::ostream& out, const std::vector<std::string>& comments,
                   const std::vector<ParamAssignment>& values);

} // namespace vtc::devhost
