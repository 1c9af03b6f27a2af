#pragma once

// A strict JSON reader for the small documents the features read member by member (the update
// manifest, the weather timeline). It is a cursor over text it does not own, not a tree: each
// caller walks its own object, reads the members it knows and skips the rest. Nothing here
// uses the process locale.
//
// Why not nlohmann-json's SAX parser: its lexer refuses ill-formed UTF-8 in strings and lone
// \u surrogates outright, while the weather reader keeps raw bytes as they are and turns a lone
// surrogate into U+FFFD; and its parser stops at a number that overflows a double, while the
// manifest reader passes over such a number in a member it does not use.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace vtc::platform {

// How the characters of a string are read; the two documents differ here.
enum class JsonStrings {
    // Raw bytes must be strict UTF-8; a \u surrogate must be one half of a pair written as two
    // escapes, which becomes one four-byte character.
    strict,
    // Raw bytes are copied as they are; a pair of \u surrogates becomes one four-byte character
    // and a surrogate without its other half becomes U+FFFD (what follows it is read on its own).
    lenient,
};

struct JsonRules {
    JsonStrings strings = JsonStrings::strict;
    // Nesting allowed below a skipped value: a value deeper than this fails.
    int max_skip_depth = 8;
    // Bytes of a key or string inside a skipped value, once decoded.
    std::size_t max_skipped_string_bytes = std::numeric_limits<std::size_t>::max();
    // Whether a skipped number must also convert to a finite double (1e999 fails).
    bool finite_skipped_numbers = false;
};

class JsonReader {
public:
    JsonReader(std::string_view text, JsonRules rules) noexcept : text_(text), rules_(rules) {}

    // Every operation below skips leading whitespace (space, tab, LF, CR), advances over what it
    // consumed and returns false on a malformation (the position is then unspecified).

    void skip_whitespace() noexcept;
    bool consume(char c) noexcept; // takes c when it is next
    bool peek(char c) noexcept;    // tells whether c is next
    bool at_end() noexcept;        // tells whether the text is used up

    // A string, escapes decoded as the rules say; false also when it decodes to more than
    // `max_bytes` bytes.
    bool read_string(std::string& out,
                     std::size_t max_bytes = std::numeric_limits<std::size_t>::max());
    // The JSON number grammar (no leading zero, no '+', digits on both sides of '.'), converted
    // to the nearest double; the value must be finite, and an underflow reads as zero.
    bool read_number(double& out);
    // Digits only (no sign, fraction or exponent, no leading zero), at most UINT64_MAX.
    bool read_unsigned(std::uint64_t& out) noexcept;
    // Passes over one value of any kind; `depth` is the nesting already below the first skipped
    // value (0 for the value itself).
    bool skip_value(int depth = 0);

private:
    bool scan_number(std::string_view& token) noexcept;
    bool skip_digits() noexcept;
    bool skip_literal(std::string_view literal) noexcept;
    bool read_hex4(std::uint32_t& value) noexcept;
    bool read_escape(std::string& out);

    std::string_view text_;
    JsonRules rules_;
    std::size_t pos_ = 0;
    std::string scratch_; // skipped strings land here, reusing its capacity
};

} // namespace vtc::platform
