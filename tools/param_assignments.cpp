/*
 * Reads and writes parameter assignments as text lines. parse_assignment splits one line at its
 * first '=' and takes an optional time after the first '@' of the name. parse_assignments runs it
 * over a stream, skipping blank and comment lines. After the kEscapedFormat line it passes names
 * and values through unescape_project_text and marks them choice_index. write_project goes the
 * other way: it writes the format line, the comments and one escape_project_text line per
 * assignment, so a saved project reads back with the same names, values and times.
 */
#include "tools/param_assignments.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <locale>
#include <span>
#include <sstream>
#include <utility>

#include "platform/encoding/hex.h"

namespace vtc::devhost {

namespace {

// Drops spaces, tabs and carriage returns from both ends, so lines of CRLF files lose their '\r';
// an all-blank string gives an empty one.
std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// The characters written as a backslash and a letter, with their letters.
constexpr std::pair<char, char> kEscapes[] = {{'\\', '\\'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}};

} // namespace

std::string format_double(double d) {
    char buffer[64];
    // Without a format argument, to_chars writes the shortest text that reads back as the same
    // double.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
    return std::string(buffer, result.ptr);
}

std::optional<ParamAssignment> parse_assignment(const std::string& text) {
    const auto eq = text.find('=');
    if (eq == std::string::npos)
        return std::nullopt;
    std::string key = trim(text.substr(0, eq));
    ParamAssignment a;
    a.value = trim(text.substr(eq + 1));
    // The time sits after the first '@' of the key, so "gain @ 1.5 = 2" gives name "gain", time
    // 1.5 and value "2"; "=2" and "@1=2" fail on the empty name.
    const auto at = key.find('@');
    if (at != std::string::npos) {
        std::istringstream in(trim(key.substr(at + 1)));
        // The classic locale keeps '.' as the decimal point, and the time must use up the whole
        // text and be finite, so "1.5s" or "inf" is refused.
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
    bool escaped = false;
    while (std::getline(in, line)) {
        ++number;
        const std::string t = trim(line);
        // This test comes before the comment test because the format line itself starts with '#'.
        if (t == kEscapedFormat) {
            escaped = true;
            continue;
        }
        if (t.empty() || t[0] == '#')
            continue;
        auto a = parse_assignment(t);
        if (!a) {
            error = "line " + std::to_string(number) + ": expected name=value or name@time=value";
            return false;
        }
        // Lines are trimmed before unescaping, so a space that escape_project_text kept at either
        // end arrives as an escape and survives.
        if (escaped) {
            auto name = unescape_project_text(a->name);
            auto value = unescape_project_text(a->value);
            if (!name || !value) {
                error = "line " + std::to_string(number) +
                        ": a backslash must start \\\\, \\n, \\r, \\t or \\xHH";
                return false;
            }
            a->name = std::move(*name);
            a->value = std::move(*value);
            a->choice_index = true;
        }
        out.push_back(std::move(*a));
    }
    return true;
}

std::string escape_project_text(std::string_view text, bool name) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A space is escaped only at the first or last position, where trimming would drop it;
        // bytes from 0x80 up pass through unchanged.
        const bool at_end = i == 0 || i + 1 == text.size();
        const auto* escape = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                          [&](const auto& e) { return e.first == text[i]; });
        if (escape != std::end(kEscapes)) {
            out += '\\';
            out += escape->second;
        } else if (c < 0x20 || c == 0x7f || (c == ' ' && at_end) ||
                   (name && (c == '=' || c == '@' || c == '#'))) {
            out += "\\x";
            out += platform::lower_hex(std::span<const std::uint8_t>(&c, 1));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::optional<std::string> unescape_project_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // A backslash as the last character starts no escape.
        if (++i == text.size())
            return std::nullopt;
        const auto* escape = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                          [&](const auto& e) { return e.second == text[i]; });
        if (escape != std::end(kEscapes)) {
            out += escape->first;
            continue;
        }
        // "\x" needs two more characters that hex_value accepts, so "\x4" at the end or "\xg1"
        // gives null.
        if (text[i] != 'x' || i + 2 >= text.size())
            return std::nullopt;
        const int high = platform::hex_value(text[i + 1]);
        const int low = platform::hex_value(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

void write_project(std::ostream& out, const std::vector<std::string>& comments,
                   const std::vector<ParamAssignment>& values) {
    out << kEscapedFormat << "\n";
    for (std::string comment : comments) {
        // Comments are not escaped, so line breaks become spaces to keep each comment on its
        // single "# " line.
        for (char& c : comment)
            if (c == '\n' || c == '\r')
                c = ' ';
        out << "# " << comment << "\n";
    }
    for (const auto& v : values) {
        out << escape_project_text(v.name, true);
        if (v.time)
            out << "@" << format_double(*v.time);
        out << "=" << escape_project_text(v.value, false) << "\n";
    }
}

} // namespace vtc::devhost
