#include "platform/encoding/json_reader.h"

#include "platform/encoding/hex.h"
#include "platform/encoding/utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace vtc::platform {

namespace {

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// from_chars reports both overflow and underflow as out of range; strtod semantics keep an
// underflow as a (finite) zero, so tell them apart by the decimal magnitude of the token.
bool is_underflow(std::string_view token) noexcept {
    std::size_t i = 0;
    if (i < token.size() && token[i] == '-') {
        ++i;
    }
    // magnitude becomes the decimal exponent of the first nonzero digit. For "0.0001e-400" the '1'
    // is the fourth fraction digit, giving -4, and the exponent brings it to -404, an underflow;
    // "123e500" gives 2 + 500, an overflow.
    long long magnitude = 0;
    bool found = false;
    long long int_digits = 0;
    for (; i < token.size() && is_digit(token[i]); ++i, ++int_digits) {
        if (!found && token[i] != '0') {
            found = true;
            magnitude = -int_digits;
        }
    }
    if (found) {
        // Each integer digit after the first nonzero one raises the exponent by one: "123" is
        // 1.23e2, so 0 + 3 - 1 = 2.
        magnitude += int_digits - 1;
    }
    if (i < token.size() && token[i] == '.') {
        ++i;
        for (long long frac = 1; i < token.size() && is_digit(token[i]); ++i, ++frac) {
            if (!found && token[i] != '0') {
                found = true;
                magnitude = -frac;
            }
        }
    }
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
            negative = token[i] == '-';
            ++i;
        }
        long long exponent = 0;
        for (; i < token.size() && is_digit(token[i]); ++i) {
            // Clamping keeps an exponent written with many digits from overflowing long long.
            exponent = std::min(exponent * 10 + (token[i] - '0'), 1000000000LL);
        }
        magnitude += negative ? -exponent : exponent;
    }
    return found && magnitude < 0;
}

constexpr bool is_high_surrogate(std::uint32_t unit) noexcept {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

constexpr bool is_low_surrogate(std::uint32_t unit) noexcept {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

constexpr std::uint32_t combine_surrogates(std::uint32_t high, std::uint32_t low) noexcept {
    // Joins a high/low pair into one code point above U+FFFF: D83D and DE00 give 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600.
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

} // namespace

void JsonReader::skip_whitespace() noexcept {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            return;
        }
        ++pos_;
    }
}

bool JsonReader::consume(char c) noexcept {
    skip_whitespace();
    if (pos_ < text_.size() && text_[pos_] == c) {
        ++pos_;
        return true;
    }
    return false;
}

bool JsonReader::peek(char c) noexcept {
    skip_whitespace();
    return pos_ < text_.size() && text_[pos_] == c;
}

bool JsonReader::at_end() noexcept {
    skip_whitespace();
    return pos_ == text_.size();
}

bool JsonReader::skip_literal(std::string_view literal) noexcept {
    if (text_.substr(pos_, literal.size()) != literal) {
        return false;
    }
    pos_ += literal.size();
    return true;
}

bool JsonReader::read_hex4(std::uint32_t& value) noexcept {
    // pos_ moves only after all four digits are read; on too little text or a non-hex digit the
    // function fails with pos_ unchanged.
    if (text_.size() - pos_ < 4) {
        return false;
    }
    value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int digit = hex_value(text_[pos_ + i]);
        if (digit < 0) {
            return false;
        }
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    pos_ += 4;
    return true;
}

bool JsonReader::read_escape(std::string& out) {
    ++pos_; // the backslash
    if (pos_ >= text_.size()) {
        return false;
    }
    switch (text_[pos_++]) {
    case '"':
        out.push_back('"');
        return true;
    case '\\':
        out.push_back('\\');
        return true;
    case '/':
        out.push_back('/');
        return true;
    case 'b':
        out.push_back('\b');
        return true;
    case 'f':
        out.push_back('\f');
        return true;
    case 'n':
        out.push_back('\n');
        return true;
    case 'r':
        out.push_back('\r');
        return true;
    case 't':
        out.push_back('\t');
        return true;
    case 'u':
        break;
    default:
        return false;
    }
    std::uint32_t unit = 0;
    if (!read_hex4(unit)) {
        return false;
    }
    if (is_high_surrogate(unit)) {
        // Only a directly following low-surrogate escape completes the pair.
        const std::size_t after_high = pos_;
        std::uint32_t low = 0;
        if (text_.substr(pos_, 2) == "\\u" && (pos_ += 2, read_hex4(low)) &&
            is_low_surrogate(low)) {
            unit = combine_surrogates(unit, low);
        } else if (rules_.strings == JsonStrings::strict) {
            return false;
        } else {
            pos_ = after_high;
            unit = 0xFFFD;
        }
    } else if (is_low_surrogate(unit)) {
        if (rules_.strings == JsonStrings::strict) {
            return false;
        }
        unit = 0xFFFD;
    }
    // unit is never a surrogate here: a pair combines to at most 0x10FFFF, and a lone half has
    // become U+FFFD or already failed. append_utf8 therefore always encodes it.
    append_utf8(out, unit);
    return true;
}

bool JsonReader::read_string(std::string& out, std::size_t max_bytes) {
    // out is cleared first, so after a failure it holds a partial string, not the caller's old
    // content.
    out.clear();
    if (!consume('"')) {
        return false;
    }
    while (pos_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            ++pos_;
            return true;
        }
        // A raw control character must be escaped in JSON, so any byte below 0x20 fails under both
        // rules.
        if (c < 0x20) {
            return false;
        }
        if (c == '\\') {
            if (!read_escape(out)) {
                return false;
            }
        } else if (c < 0x80 || rules_.strings == JsonStrings::lenient) {
            out.push_back(static_cast<char>(c));
            ++pos_;
        } else {
            const std::size_t start = pos_;
            char32_t code_point = 0;
            if (!decode_utf8_char(text_, pos_, code_point)) {
                return false;
            }
            out.append(text_.substr(start, pos_ - start));
        }
        // The limit is checked after each character or escape, so the read fails as soon as the
        // decoded text passes max_bytes.
        if (out.size() > max_bytes) {
            return false;
        }
    }
    return false;
}

bool JsonReader::skip_digits() noexcept {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
        ++pos_;
    }
    return pos_ > start;
}

bool JsonReader::scan_number(std::string_view& token) noexcept {
    skip_whitespace();
    const std::size_t begin = pos_;
    if (pos_ < text_.size() && text_[pos_] == '-') {
        ++pos_;
    }
    // A single 0 may start the integer part but not be followed by a digit: "0.5" and "-0" pass,
    // "01" fails, and a bare "-" fails in skip_digits.
    if (pos_ < text_.size() && text_[pos_] == '0') {
        ++pos_;
        if (pos_ < text_.size() && is_digit(text_[pos_])) {
            return false;
        }
    } else if (!skip_digits()) {
        return false;
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        if (!skip_digits()) {
            return false;
        }
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
            ++pos_;
        }
        if (!skip_digits()) {
            return false;
        }
    }
    // The token ends at the first character that cannot extend the number; whatever follows is
    // left for the caller's next operation.
    token = text_.substr(begin, pos_ - begin);
    return true;
}

bool JsonReader::read_number(double& out) {
    std::string_view token;
    if (!scan_number(token)) {
        return false;
    }
    double value = 0.0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    // from_chars flags 1e-400 and 1e400 alike. Only the first is read as a zero carrying the
    // token's sign; the second fails.
    if (ec == std::errc::result_out_of_range) {
        if (!is_underflow(token)) {
            return false;
        }
        value = token.front() == '-' ? -0.0 : 0.0;
    } else if (ec != std::errc{} || end != token.data() + token.size()) {
        return false;
    }
    if (!std::isfinite(value)) {
        return false;
    }
    out = value;
    return true;
}

bool JsonReader::read_unsigned(std::uint64_t& out) noexcept {
    skip_whitespace();
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) {
        return false;
    }
    // Following the JSON grammar, "0" alone is accepted but a zero followed by another digit is
    // refused.
    if (text_[pos_] == '0' && pos_ + 1 < text_.size() && is_digit(text_[pos_ + 1])) {
        return false;
    }
    std::uint64_t value = 0;
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
        const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
        // Overflow is tested before multiplying. With a maximum of 18446744073709551615, value
        // 1844674407370955161 accepts a last digit 5 but not 6, since (max - 6) / 10 is one less
        // than value.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
        ++pos_;
    }
    out = value;
    return true;
}

bool JsonReader::skip_value(int depth) {
    // Each array or object adds one level: in "[[1]]" the 1 is at depth 2. A value deeper than
    // max_skip_depth fails before anything of it is read.
    if (depth > rules_.max_skip_depth) {
        return false;
    }
    skip_whitespace();
    if (pos_ >= text_.size()) {
        return false;
    }
    switch (text_[pos_]) {
    case '"':
        // Skipped strings and keys are still read in full, with escapes and, under strict rules,
        // UTF-8 checked, under the byte limit for skipped text.
        return read_string(scratch_, rules_.max_skipped_string_bytes);
    case 't':
        return skip_literal("true");
    case 'f':
        return skip_literal("false");
    case 'n':
        return skip_literal("null");
    case '{':
        ++pos_;
        if (consume('}')) {
            return true;
        }
        // Each member needs a string key, ':' and a value; a trailing comma fails because the next
        // read_string expects a quote.
        do {
            if (!read_string(scratch_, rules_.max_skipped_string_bytes) || !consume(':') ||
                !skip_value(depth + 1)) {
                return false;
            }
        } while (consume(','));
        return consume('}');
    case '[':
        ++pos_;
        if (consume(']')) {
            return true;
        }
        do {
            if (!skip_value(depth + 1)) {
                return false;
            }
        } while (consume(','));
        return consume(']');
    default:
        // Anything else must be a number, so a stray character fails in scan_number. With
        // finite_skipped_numbers, a number beyond a double such as 1e999 fails as well; otherwise
        // only its grammar is checked.
        if (rules_.finite_skipped_numbers) {
            double ignored = 0.0;
            return read_number(ignored);
        }
        std::string_view ignored;
        return scan_number(ignored);
    }
}

} // namespace vtc::platform
