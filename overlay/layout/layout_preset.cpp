/*
 * Writes a LayoutPreset as line-based text, reads that text back, and loads and saves it as files.
 * The text is the header line followed by one entry per line: a value letter, the quoted key, then
 * the value's fields separated by spaces. The writer's escaping and number format let LineReader,
 * driven by read_entry, recover the same map. read_layout_preset builds into a local map and
 * commits it only after every line has parsed. The file functions add a size cap, a path check and
 * the per-user default path, and catch exceptions, reporting them as false or nothing.
 */
#include "overlay/layout/layout_preset.h"

#include "overlay/params/gauge_catalogue.h"
#include "platform/encoding/utf8.h"
#include "platform/files/small_file.h"
#include "platform/system/app_data.h"
#include "session/user_settings.h"

#include <array>
#include <charconv>
#include <cmath>

namespace vtc {

namespace {

// Must equal the whole first line exactly; read_layout_preset compares it with everything before
// the first line feed.
constexpr std::string_view kHeader = "VTC_LAYOUT 1";

// Fixed messages handed out through read_entry and fail. Their string_views point at static
// storage, so they stay valid after the parse returns.
constexpr std::string_view kUnsupportedVersion = "Unsupported layout preset version.";
constexpr std::string_view kTooManyValues = "Layout preset has too many values.";
constexpr std::string_view kInvalidEntry = "Layout preset contains an invalid entry.";
constexpr std::string_view kInvalidBoolean = "Layout preset contains an invalid boolean.";
constexpr std::string_view kInvalidChoice = "Layout preset contains an invalid choice.";
constexpr std::string_view kInvalidNumber = "Layout preset contains an invalid number.";
constexpr std::string_view kInvalidPosition = "Layout preset contains an invalid position.";
constexpr std::string_view kInvalidColor = "Layout preset contains an invalid color.";
constexpr std::string_view kInvalidString = "Layout preset contains an invalid string.";
constexpr std::string_view kUnknownType = "Layout preset contains an unknown value type.";
constexpr std::string_view kMalformedEntry =
    "Layout preset contains a duplicate or malformed entry.";
constexpr std::string_view kNotParsed = "Layout preset could not be parsed.";

// Backslash and quote get a backslash in front, and a line feed becomes backslash-n; these are the
// three cases LineReader::text undoes. Every other byte, including a carriage return, is copied
// raw.
void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            // A raw line feed would split the entry and make the whole layout unreadable.
            out += "\\n";
        } else {
            out += c;
        }
    }
    out += '"';
}

// Seventeen significant digits in general format are enough for a double to read back unchanged;
// 0.5 prints as 0.5 and 0.1 as 0.10000000000000001. The 32-character buffer holds the longest such
// form, sign and exponent included. Each value is preceded by one space.
void append_number(std::string& out, double value) {
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::general, 17);
    out += ' ';
    out.append(buffer.data(), result.ptr);
}

// An int32 needs at most 11 characters, as -2147483648 does, so 16 always suffices.
void append_integer(std::string& out, std::int32_t value) {
    std::array<char, 16> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out += ' ';
    out.append(buffer.data(), result.ptr);
}

// A carriage return counts as blank, so one left at the end of an entry line is skipped by at_end.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Reads fields off one entry line.
class LineReader {
public:
    // Only a view is kept, so the line's characters must outlive the reader.
    explicit LineReader(std::string_view line) : line_(line) {}

    void skip_blanks() {
        while (pos_ < line_.size() && is_blank(line_[pos_])) {
            ++pos_;
        }
    }
    bool at_end() {
        skip_blanks();
        return pos_ == line_.size();
    }
    // Returns any non-blank character; read_entry decides whether it is a known letter.
    std::optional<char> letter() {
        skip_blanks();
        if (pos_ == line_.size()) {
            return std::nullopt;
        }
        return line_[pos_++];
    }
    // A quoted field, or a bare word up to the next blank.
    std::optional<std::string> text() {
        skip_blanks();
        if (pos_ == line_.size()) {
            return std::nullopt;
        }
        std::string value;
        // A bare word has no escapes and ends at the first blank, so a key written without quotes
        // is also accepted.
        if (line_[pos_] != '"') {
            while (pos_ < line_.size() && !is_blank(line_[pos_])) {
                value += line_[pos_++];
            }
            return value;
        }
        // Quoted text may hold blanks. A backslash pair turns 'n' into a line feed and any other
        // character into itself, so backslash-quote yields a quote. A backslash at the end of the
        // line, or no closing quote, fails the field.
        ++pos_;
        while (pos_ < line_.size()) {
            const char c = line_[pos_++];
            if (c == '"') {
                return value;
            }
            if (c == '\\') {
                if (pos_ == line_.size()) {
                    return std::nullopt;
                }
                const char escaped = line_[pos_++];
                value += escaped == 'n' ? '\n' : escaped;
            } else {
                value += c;
            }
        }
        return std::nullopt;
    }
    std::optional<double> number() {
        skip_blanks();
        const char* first = line_.data() + pos_;
        const char* last = line_.data() + line_.size();
        // from_chars does not accept a leading plus, so one is stripped here, and a minus right
        // after it is refused: "+-1" fails rather than reading as -1.
        if (first != last && *first == '+') {
            ++first;
            if (first != last && *first == '-') {
                return std::nullopt;
            }
        }
        double value = 0.0;
        const auto result = std::from_chars(first, last, value, std::chars_format::general);
        // Spellings such as inf or nan parse but are rejected as not finite. pos_ moves only on
        // success and stops at the first character outside the number, so "1.5x" reads 1.5 and
        // leaves "x" for at_end to reject.
        if (result.ec != std::errc() || !std::isfinite(value)) {
            return std::nullopt;
        }
        pos_ = static_cast<std::size_t>(result.ptr - line_.data());
        return value;
    }
    std::optional<std::int32_t> integer() {
        skip_blanks();
        const char* first = line_.data() + pos_;
        const char* last = line_.data() + line_.size();
        if (first != last && *first == '+') {
            ++first;
            if (first != last && *first == '-') {
                return std::nullopt;
            }
        }
        std::int32_t value = 0;
        // The sign is handled as in number. A value outside the int32 range fails, and "1.5" reads
        // 1 and leaves ".5", which makes the entry malformed.
        const auto result = std::from_chars(first, last, value);
        if (result.ec != std::errc()) {
            return std::nullopt;
        }
        pos_ = static_cast<std::size_t>(result.ptr - line_.data());
        return value;
    }

private:
    std::string_view line_;
    std::size_t pos_ = 0;
};

// Reads exactly N numbers in order and fails at the first that is missing or invalid; a position
// uses two and a color four.
template <std::size_t N>
std::optional<std::array<double, N>> numbers(LineReader& reader) {
    std::array<double, N> values{};
    for (auto& v : values) {
        const auto n = reader.number();
        if (!n) {
            return std::nullopt;
        }
        v = *n;
    }
    return values;
}

// Parses one non-empty entry line; returns the failure message or nothing.
std::optional<std::string_view> read_entry(std::string_view line, LayoutPreset& map) {
    // The entry grammar is letter, key, value fields, then the end of the line. For example, p "k"
    // 0.5 0.25 becomes key k holding the position (0.5, 0.25).
    LineReader reader(line);
    const auto letter = reader.letter();
    if (!letter) {
        return kInvalidEntry;
    }
    auto key = reader.text();
    // An empty key, written as "", is refused; an empty string value is still allowed below.
    if (!key || key->empty()) {
        return kInvalidEntry;
    }
    LayoutValue value;
    switch (*letter) {
    case 'b': {
        const auto v = reader.integer();
        // Booleans are written as integers, and only 0 and 1 are accepted; 2 fails.
        if (!v || (*v != 0 && *v != 1)) {
            return kInvalidBoolean;
        }
        value = *v == 1;
        break;
    }
    case 'i': {
        const auto v = reader.integer();
        if (!v) {
            return kInvalidChoice;
        }
        value = *v;
        break;
    }
    case 'd': {
        const auto v = reader.number();
        if (!v) {
            return kInvalidNumber;
        }
        value = *v;
        break;
    }
    case 'p': {
        const auto v = numbers<2>(reader);
        if (!v) {
            return kInvalidPosition;
        }
        value = LayoutPosition{(*v)[0], (*v)[1]};
        break;
    }
    case 'c': {
        const auto v = numbers<4>(reader);
        if (!v) {
            return kInvalidColor;
        }
        value = LayoutColor{(*v)[0], (*v)[1], (*v)[2], (*v)[3]};
        break;
    }
    case 's': {
        auto v = reader.text();
        if (!v) {
            return kInvalidString;
        }
        value = std::move(*v);
        break;
    }
    default:
        return kUnknownType;
    }
    // Trailing fields and a key seen on an earlier line share one message. The map is touched only
    // once the whole line is valid.
    if (!reader.at_end() || map.contains(*key)) {
        return kMalformedEntry;
    }
    map.emplace(std::move(*key), std::move(value));
    return std::nullopt;
}

// Sets the message and returns false, so each call site can fail with a single return statement.
bool fail(std::string& message, std::string_view text) {
    message.assign(text);
    return false;
}

} // namespace

// Booleans, integers and strings hold no floating value, so they count as finite.
bool layout_value_is_finite(const LayoutValue& value) noexcept {
    if (const auto* d = std::get_if<double>(&value)) {
        return std::isfinite(*d);
    }
    if (const auto* p = std::get_if<LayoutPosition>(&value)) {
        return std::isfinite(p->x) && std::isfinite(p->y);
    }
    if (const auto* c = std::get_if<LayoutColor>(&value)) {
        return std::isfinite(c->red) && std::isfinite(c->green) && std::isfinite(c->blue) &&
               std::isfinite(c->alpha);
    }
    return true;
}

std::optional<std::string> write_layout_preset(const LayoutPreset& preset) {
    std::string out(kHeader);
    out += '\n';
    // Lines follow the map's iteration order. Any non-finite number turns the whole result into
    // nothing rather than a partial text.
    for (const auto& [key, value] : preset) {
        if (!layout_value_is_finite(value)) {
            return std::nullopt;
        }
        // Indexed by the variant's alternative, in the same b, i, d, p, c, s order that
        // letter_index uses.
        static constexpr std::array<char, 6> letters = {'b', 'i', 'd', 'p', 'c', 's'};
        out += letters[value.index()];
        out += ' ';
        append_quoted(out, key);
        if (const auto* b = std::get_if<bool>(&value)) {
            append_integer(out, *b ? 1 : 0);
        } else if (const auto* i = std::get_if<std::int32_t>(&value)) {
            append_integer(out, *i);
        } else if (const auto* d = std::get_if<double>(&value)) {
            append_number(out, *d);
        } else if (const auto* p = std::get_if<LayoutPosition>(&value)) {
            append_number(out, p->x);
            append_number(out, p->y);
        } else if (const auto* c = std::get_if<LayoutColor>(&value)) {
            append_number(out, c->red);
            append_number(out, c->green);
            append_number(out, c->blue);
            append_number(out, c->alpha);
        } else if (const auto* s = std::get_if<std::string>(&value)) {
            out += ' ';
            append_quoted(out, *s);
        }
        out += '\n';
    }
    return out;
}

bool read_layout_preset(std::string_view text, LayoutPreset& preset, std::string& message) {
    try {
        // With no line feed, the whole text must be the header, and the preset read is then empty.
        const auto header_end = text.find('\n');
        if (text.substr(0, header_end) != kHeader) {
            return fail(message, kUnsupportedVersion);
        }
        LayoutPreset map;
        std::size_t begin = header_end == std::string_view::npos ? text.size() : header_end + 1;
        // Lines are split on line feeds only; empty lines are skipped and do not count as entries.
        while (begin < text.size()) {
            auto end = text.find('\n', begin);
            if (end == std::string_view::npos) {
                end = text.size();
            }
            const auto line = text.substr(begin, end - begin);
            begin = end + 1;
            if (line.empty()) {
                continue;
            }
            // Checked before parsing, so the entry after the 2048th non-empty line fails even when
            // it is valid.
            if (map.size() >= kMaxLayoutEntries) {
                return fail(message, kTooManyValues);
            }
            if (const auto error = read_entry(line, map)) {
                return fail(message, *error);
            }
        }
        // The map is moved in only here, so any failure leaves preset as it was.
        preset = std::move(map);
        message.clear();
        return true;
    } catch (...) {
        // Allocation failures and any other exceptions become the generic parse failure, which
        // keeps the no-throw contract.
        return fail(message, kNotParsed);
    }
}

std::optional<std::string> default_layout_preset_path() {
    try {
        const auto folder = platform::app_data_folder();
        if (!folder) {
            return std::nullopt;
        }
        return (*folder / "Velotrace" / "default.vtclayout").string();
    } catch (...) {
        return std::nullopt;
    }
}

bool load_layout_preset_file(const std::string& path, LayoutPreset& preset, std::string& message) {
    try {
        // A path that is not valid UTF-8 is refused before any file access, with the same message
        // as a failed read.
        if (!platform::is_valid_utf8(path)) {
            return fail(message, "Layout preset could not be read.");
        }
        std::string text;
        // Links are followed, and a file over the byte cap comes back as too_large.
        switch (platform::read_small_file(path, kMaxLayoutFileBytes, platform::FollowLinks::yes,
                                          text)) {
        case platform::SmallFileStatus::ok:
            return read_layout_preset(text, preset, message);
        case platform::SmallFileStatus::open_failed:
            return fail(message, "Layout preset could not be opened.");
        case platform::SmallFileStatus::too_large:
            return fail(message, "Layout preset is too large.");
        case platform::SmallFileStatus::read_failed:
            return fail(message, "Layout preset could not be read.");
        }
        // Reached only for a status outside the listed ones.
        return fail(message, "Layout preset could not be read.");
    } catch (...) {
        return fail(message, "Layout preset could not be read.");
    }
}

bool save_layout_preset_file(const std::string& path, const LayoutPreset& preset,
                             std::string& message) {
    // An empty path is refused before any folder or file is touched.
    if (path.empty()) {
        return fail(message, "Layout preset path is empty.");
    }
    try {
        const std::filesystem::path target(path);
        // A bare file name has no parent, so no folder is created for it.
        if (target.has_parent_path()) {
            create_private_folders(target.parent_path());
        }
        const auto text = write_layout_preset(preset);
        // A non-finite number surfaces here as the invalid-number message, and no file is written.
        if (!text) {
            return fail(message, kInvalidNumber);
        }
        // The text's bytes are passed as unsigned bytes with their length, without a terminating
        // zero.
        if (!write_file_atomically(target, reinterpret_cast<const std::uint8_t*>(text->data()),
                                   text->size())) {
            return fail(message, "Layout preset could not be written.");
        }
        message.clear();
        return true;
    } catch (...) {
        return fail(message, "Layout preset could not be written.");
    }
}

std::optional<LayoutPreset> read_user_default_layout() {
    const std::optional<std::string> path = default_layout_preset_path();
    if (!path || path->empty()) {
        return std::nullopt;
    }
    LayoutPreset preset;
    std::string message;
    // The failure message is dropped. A preset that parses but whose entry count
    // is_known_layout_size rejects is also treated as absent.
    if (!load_layout_preset_file(*path, preset, message) || !is_known_layout_size(preset.size())) {
        return std::nullopt;
    }
    return preset;
}

} // namespace vtc
