#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace vtc::test {

// CRC-16/ARC as the FIT protocol uses it, computed bit by bit so that it checks the
// reader's table-driven version independently. Pass a previous result to continue.
std::uint16_t fit_crc16(const std::uint8_t* data, std::size_t size, std::uint16_t crc = 0);

// FIT base type bytes.
namespace fit_type {
inline constexpr std::uint8_t enumeration = 0x00;
inline constexpr std::uint8_t sint8 = 0x01;
inline constexpr std::uint8_t uint8 = 0x02;
inline constexpr std::uint8_t sint16 = 0x83;
inline constexpr std::uint8_t uint16 = 0x84;
inline constexpr std::uint8_t sint32 = 0x85;
inline constexpr std::uint8_t uint32 = 0x86;
inline constexpr std::uint8_t string = 0x07;
inline constexpr std::uint8_t float32 = 0x88;
inline constexpr std::uint8_t float64 = 0x89;
inline constexpr std::uint8_t uint8z = 0x0A;
inline constexpr std::uint8_t uint16z = 0x8B;
inline constexpr std::uint8_t uint32z = 0x8C;
inline constexpr std::uint8_t byte = 0x0D;
inline constexpr std::uint8_t sint64 = 0x8E;
inline constexpr std::uint8_t uint64 = 0x8F;
inline constexpr std::uint8_t uint64z = 0x90;
} // namespace fit_type

// One field of a definition; size 0 means the width of the base type.
struct FitField {
    std::uint8_t number = 0;
    std::uint8_t base_type = 0;
    std::uint8_t size = 0;
};

struct FitDeveloperField {
    std::uint8_t number = 0;
    std::uint8_t size = 0;
    std::uint8_t developer_data_index = 0;
};

// The value of one field in a data message:
// - an integer is written as its two's complement in the field's byte order (a float type
//   gets the number as a float), cut to the field's size, so out-of-range values and fields
//   shorter than their type can be written;
// - a double is written as float32/float64 bits for float types, else as an integer;
// - raw bytes are written exactly as given, whatever the field's size;
// - text is written NUL-padded or cut to the field's size.
class FitValue {
public:
    template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
    FitValue(T value) : value_(static_cast<std::uint64_t>(value)) {}
    FitValue(double value) : value_(value) {}
    FitValue(std::vector<std::uint8_t> raw) : value_(std::move(raw)) {}
    FitValue(const char* text) : value_(std::string(text)) {}
    FitValue(std::string text) : value_(std::move(text)) {}

    // Appends the value for a field of `size` bytes and `base_type`.
    void write(std::vector<std::uint8_t>& out, std::uint8_t base_type, std::size_t size,
               bool big_endian) const;

private:
    std::variant<std::uint64_t, double, std::vector<std::uint8_t>, std::string> value_;
};

enum class FitHeaderCrc { right, wrong, zero };

struct FitFileOptions {
    std::uint8_t header_size = 14; // any value 12..255 (smaller values are written as given)
    FitHeaderCrc header_crc = FitHeaderCrc::right; // only written when the header has room
    bool wrong_file_crc = false;
    std::optional<std::uint32_t> data_size; // overrides the data size in the header
    std::uint8_t protocol_version = 0x20;
    std::uint16_t profile_version = 2132;
};

struct FitDeveloperDataId {
    std::optional<std::uint8_t> developer_data_index;
    std::optional<std::uint16_t> manufacturer_id;
    std::vector<std::uint8_t> application_id; // written when not empty, any length
};

struct FitFieldDescription {
    std::optional<std::uint8_t> developer_data_index;
    std::optional<std::uint8_t> field_number;
    std::optional<std::uint8_t> base_type;
    std::string name; // written when not empty
    std::optional<std::uint8_t> scale;
    std::optional<std::int8_t> offset;
    std::optional<std::uint16_t> native_message_number;
    std::optional<std::uint8_t> native_field_number;
};

// Builds FIT files message by message for tests: any header, byte order, local type,
// base type and raw bytes, including the malformed ones.
class FitWriter {
public:
    // A definition message for local type 0..15. The developer flag is set when
    // developer fields are given or `developer_flag` asks for it.
    FitWriter& define(std::uint8_t local_type, std::uint16_t global_message_number,
                      std::vector<FitField> fields,
                      std::vector<FitDeveloperField> developer_fields = {}, bool big_endian = false,
                      bool developer_flag = false);

    // A data message with a normal header, encoded by the local type's last definition;
    // one value per field and per developer field.
    FitWriter& message(std::uint8_t local_type, std::vector<FitValue> values,
                       std::vector<FitValue> developer_values = {});

    // A data message with a compressed-timestamp header (local type 0..3, offset 0..31).
    FitWriter& compressed_message(std::uint8_t local_type, std::uint8_t time_offset,
                                  std::vector<FitValue> values,
                                  std::vector<FitValue> developer_values = {});

    // Bytes appended to the data area as they are.
    FitWriter& raw(std::vector<std::uint8_t> bytes);

    // Defines and writes a developer data id (207) or field description (206) message.
    FitWriter& developer_data_id(const FitDeveloperDataId& id, std::uint8_t local_type = 14,
                                 bool compressed_header = false);
    FitWriter& field_description(const FitFieldDescription& description,
                                 std::uint8_t local_type = 15, bool compressed_header = false);

    // The data area written so far.
    const std::vector<std::uint8_t>& data() const { return data_; }

    // Header, data area and file checksum.
    std::vector<std::uint8_t> finish(const FitFileOptions& options = {}) const;

private:
    struct Definition {
        bool defined = false;
        bool big_endian = false;
        std::vector<FitField> fields;
        std::vector<FitDeveloperField> developer_fields;
    };

    void write_values(std::uint8_t local_type, const std::vector<FitValue>& values,
                      const std::vector<FitValue>& developer_values);

    std::array<Definition, 16> definitions_;
    std::vector<std::uint8_t> data_;
};

// The width of a base type byte (0 for strings and unknown types).
std::size_t fit_type_width(std::uint8_t base_type);

} // namespace vtc::test
