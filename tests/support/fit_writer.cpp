/*
 * Builds FIT files byte by byte for tests. FitWriter appends definition and data messages to data_
 * and keeps each local type's latest layout in definitions_, so that message and
 * compressed_message can encode their values through FitValue::write by that layout.
 * developer_data_id and field_description define a layout and write one message in a single call.
 * finish wraps data_ in a header and a trailing checksum without changing the writer, so it can be
 * called more than once. A local type must be defined before messages use it, and a later define
 * changes the layout only for messages written after it.
 */
#include "tests/support/fit_writer.h"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace vtc::test {
namespace {

// Least significant byte first: 0x1234 with width 2 appends 0x34, 0x12.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Writes the low `width` bytes of `bits`, then fills the rest of the field with 0xFF.
void put_element(std::vector<std::uint8_t>& out, std::uint64_t bits, std::size_t width,
                 std::size_t size, bool big_endian) {
    // n is the number of bytes taken from bits: a width-2 type in a 4-byte field writes 2 bytes
    // and then two 0xFF, and a width-4 type in a 1-byte field writes only the low byte.
    const std::size_t n = width < size ? width : size;
    for (std::size_t i = 0; i < n; ++i) {
        // Big endian reverses the order: with n = 2, i = 0 takes byte 1. Shifts of 8 or more only
        // come up when the field size stands in for a missing type width (n above 8), and those
        // bytes are written as 0 rather than shifting a 64-bit value by 64 or more.
        const std::size_t shift = big_endian ? (n - 1 - i) : i;
        out.push_back(shift < 8 ? static_cast<std::uint8_t>(bits >> (8 * shift)) : 0);
    }
    out.insert(out.end(), size - n, 0xFF);
}

// The low five bits hold the type number. Float32 (0x88) and float64 (0x89) both mask to 8 and 9.
bool is_float(std::uint8_t base_type) {
    const std::uint8_t n = base_type & 0x1F;
    return n == 8 || n == 9;
}

// Float32 goes through float, so its bits fit in the low 4 bytes that put_element takes.
std::uint64_t float_bits(double value, std::uint8_t base_type) {
    if ((base_type & 0x1F) == 8) {
        return std::bit_cast<std::uint32_t>(static_cast<float>(value));
    }
    return std::bit_cast<std::uint64_t>(value);
}

} // namespace

// Each byte is folded in lowest bit first. With size 0 the crc passed in comes back unchanged,
// which is what lets a caller continue from an earlier result.
std::uint16_t fit_crc16(const std::uint8_t* data, std::size_t size, std::uint16_t crc) {
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                                 : static_cast<std::uint16_t>(crc >> 1);
        }
    }
    return crc;
}

std::size_t fit_type_width(std::uint8_t base_type) {
    // Indexed by the type number in the low five bits. Numbers past the table give 0, and callers
    // treat 0 as use the field's size.
    static constexpr std::uint8_t widths[17] = {1, 1, 1, 2, 2, 4, 4, 0, 4, 8, 1, 2, 4, 1, 8, 8, 8};
    const std::uint8_t n = base_type & 0x1F;
    return n < 17 ? widths[n] : 0;
}

void FitValue::write(std::vector<std::uint8_t>& out, std::uint8_t base_type, std::size_t size,
                     bool big_endian) const {
    // For strings and unknown types the whole field comes from the value.
    std::size_t width = fit_type_width(base_type);
    if (width == 0) {
        width = size;
    }
    // Raw bytes ignore size, so a test can write more or fewer bytes than the definition declares.
    if (const auto* raw = std::get_if<std::vector<std::uint8_t>>(&value_)) {
        out.insert(out.end(), raw->begin(), raw->end());
    } else if (const auto* text = std::get_if<std::string>(&value_)) {
        // Exactly size bytes: longer text is cut and shorter text padded with NULs. No terminator
        // is forced, so "abc" in a 3-byte field has none.
        for (std::size_t i = 0; i < size; ++i) {
            out.push_back(i < text->size() ? static_cast<std::uint8_t>((*text)[i]) : 0);
        }
    } else if (const auto* number = std::get_if<double>(&value_)) {
        // Going through int64 makes negatives two's complement: -1.0 becomes all ones, cut to the
        // field's width.
        const std::uint64_t bits =
            is_float(base_type) ? float_bits(*number, base_type)
                                : static_cast<std::uint64_t>(static_cast<std::int64_t>(*number));
        put_element(out, bits, width, size, big_endian);
    } else {
        // The constructor stored the integer as uint64. For float types it is read back as signed,
        // so FitValue(-1) in a float32 field writes -1.0f.
        const std::uint64_t integer = std::get<std::uint64_t>(value_);
        const std::uint64_t bits =
            is_float(base_type)
                ? float_bits(static_cast<double>(static_cast<std::int64_t>(integer)), base_type)
                : integer;
        put_element(out, bits, width, size, big_endian);
    }
}

FitWriter& FitWriter::define(std::uint8_t local_type, std::uint16_t global_message_number,
                             std::vector<FitField> fields,
                             std::vector<FitDeveloperField> developer_fields, bool big_endian,
                             bool developer_flag) {
    // The local type must fit the four low bits of the record header.
    if (local_type > 15) {
        throw std::invalid_argument("local type above 15");
    }
    // Sizes are filled in before anything is written, so the bytes of the definition and the later
    // encoding agree. A string left at size 0 stays 0.
    for (FitField& field : fields) {
        if (field.size == 0) {
            field.size = static_cast<std::uint8_t>(fit_type_width(field.base_type));
        }
    }
    const bool has_developer = developer_flag || !developer_fields.empty();
    // 0x40 marks a definition message and 0x20 the developer-data flag. Local type 3 with
    // developer fields gives 0x63.
    data_.push_back(static_cast<std::uint8_t>(0x40 | (has_developer ? 0x20 : 0) | local_type));
    // A reserved byte, then the architecture byte: 1 for big endian, 0 for little.
    data_.push_back(0);
    data_.push_back(big_endian ? 1 : 0);
    if (big_endian) {
        data_.push_back(static_cast<std::uint8_t>(global_message_number >> 8));
        data_.push_back(static_cast<std::uint8_t>(global_message_number));
    } else {
        put_le(data_, global_message_number, 2);
    }
    data_.push_back(static_cast<std::uint8_t>(fields.size()));
    for (const FitField& field : fields) {
        data_.insert(data_.end(), {field.number, field.size, field.base_type});
    }
    // The count is written whenever the flag is set, so developer_flag without fields writes a
    // count of 0.
    if (has_developer) {
        data_.push_back(static_cast<std::uint8_t>(developer_fields.size()));
        for (const FitDeveloperField& field : developer_fields) {
            data_.insert(data_.end(), {field.number, field.size, field.developer_data_index});
        }
    }
    // Replaces any earlier definition of this local type. Messages already written keep their
    // bytes.
    definitions_[local_type] =
        Definition{true, big_endian, std::move(fields), std::move(developer_fields)};
    return *this;
}

void FitWriter::write_values(std::uint8_t local_type, const std::vector<FitValue>& values,
                             const std::vector<FitValue>& developer_values) {
    // A local type that was never defined, or a value count that differs from the field count,
    // throws before any byte is appended.
    const Definition& definition = definitions_.at(local_type);
    if (!definition.defined || values.size() != definition.fields.size() ||
        developer_values.size() != definition.developer_fields.size()) {
        throw std::invalid_argument("values do not match the local type's definition");
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        const FitField& field = definition.fields[i];
        values[i].write(data_, field.base_type, field.size, definition.big_endian);
    }
    for (std::size_t i = 0; i < developer_values.size(); ++i) {
        // Developer values are encoded as the byte type at each developer field's declared size,
        // in the definition's byte order.
        developer_values[i].write(data_, fit_type::byte, definition.developer_fields[i].size,
                                  definition.big_endian);
    }
}

FitWriter& FitWriter::message(std::uint8_t local_type, std::vector<FitValue> values,
                              std::vector<FitValue> developer_values) {
    if (local_type > 15) {
        throw std::invalid_argument("local type above 15");
    }
    // A normal data header has its top bits clear, so the byte is just the local type.
    data_.push_back(local_type);
    write_values(local_type, values, developer_values);
    return *this;
}

FitWriter& FitWriter::compressed_message(std::uint8_t local_type, std::uint8_t time_offset,
                                         std::vector<FitValue> values,
                                         std::vector<FitValue> developer_values) {
    // The compressed header has two bits for the local type and five for the offset.
    if (local_type > 3 || time_offset > 31) {
        throw std::invalid_argument("compressed header takes local types 0..3, offsets 0..31");
    }
    // Local type 2 with offset 5 gives 0x80 | 0x40 | 5 = 0xC5.
    data_.push_back(static_cast<std::uint8_t>(0x80 | (local_type << 5) | time_offset));
    write_values(local_type, values, developer_values);
    return *this;
}

// No definition is tracked for raw bytes. They still count in the data size that finish writes.
FitWriter& FitWriter::raw(std::vector<std::uint8_t> bytes) {
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return *this;
}

// Only the members that are present become fields, in field-number order, and they replace any
// earlier definition of local_type.
FitWriter& FitWriter::developer_data_id(const FitDeveloperDataId& id, std::uint8_t local_type,
                                        bool compressed_header) {
    std::vector<FitField> fields;
    std::vector<FitValue> values;
    if (!id.application_id.empty()) {
        fields.push_back({1, fit_type::byte, static_cast<std::uint8_t>(id.application_id.size())});
        // A byte vector becomes a raw FitValue, so the id is written exactly as given.
        values.emplace_back(id.application_id);
    }
    if (id.manufacturer_id) {
        fields.push_back({2, fit_type::uint16});
        values.emplace_back(*id.manufacturer_id);
    }
    if (id.developer_data_index) {
        fields.push_back({3, fit_type::uint8});
        values.emplace_back(*id.developer_data_index);
    }
    define(local_type, 207, std::move(fields));
    return compressed_header ? compressed_message(local_type, 0, std::move(values))
                             : message(local_type, std::move(values));
}

FitWriter& FitWriter::field_description(const FitFieldDescription& description,
                                        std::uint8_t local_type, bool compressed_header) {
    std::vector<FitField> fields;
    std::vector<FitValue> values;
    // Fields added here keep size 0, so define gives each one its type's width.
    auto add = [&](std::uint8_t number, std::uint8_t type, FitValue value) {
        fields.push_back({number, type});
        values.push_back(std::move(value));
    };
    if (description.developer_data_index) {
        add(0, fit_type::uint8, *description.developer_data_index);
    }
    if (description.field_number) {
        add(1, fit_type::uint8, *description.field_number);
    }
    if (description.base_type) {
        add(2, fit_type::uint8, *description.base_type);
    }
    if (!description.name.empty()) {
        fields.push_back(
            {3, fit_type::string, static_cast<std::uint8_t>(description.name.size() + 1)});
        values.emplace_back(description.name);
    }
    if (description.scale) {
        add(6, fit_type::uint8, *description.scale);
    }
    if (description.offset) {
        // The integral constructor sign-extends, so an offset of -1 is written as 0xFF in the
        // one-byte field.
        add(7, fit_type::sint8, *description.offset);
    }
    if (description.native_message_number) {
        add(14, fit_type::uint16, *description.native_message_number);
    }
    if (description.native_field_number) {
        add(15, fit_type::uint8, *description.native_field_number);
    }
    define(local_type, 206, std::move(fields));
    return compressed_header ? compressed_message(local_type, 0, std::move(values))
                             : message(local_type, std::move(values));
}

std::vector<std::uint8_t> FitWriter::finish(const FitFileOptions& options) const {
    const std::size_t header_size = options.header_size;
    // At least 12 bytes are always laid out. With header_size 10, byte 0 still says 10, but 12
    // header bytes are written.
    std::vector<std::uint8_t> file(header_size < 12 ? 12 : header_size, 0);
    file[0] = options.header_size;
    file[1] = options.protocol_version;
    file[2] = static_cast<std::uint8_t>(options.profile_version);
    file[3] = static_cast<std::uint8_t>(options.profile_version >> 8);
    // An override lets a test state a size that does not match the data area.
    const std::uint32_t data_size =
        options.data_size.value_or(static_cast<std::uint32_t>(data_.size()));
    for (std::size_t i = 0; i < 4; ++i) {
        file[4 + i] = static_cast<std::uint8_t>(data_size >> (8 * i));
    }
    std::memcpy(file.data() + 8, ".FIT", 4);
    // A header CRC needs two bytes after the first twelve. With header_size 13 none is written and
    // byte 12 stays 0. Larger headers include their zero padding in the CRC.
    if (header_size >= 14) {
        std::uint16_t crc = 0;
        if (options.header_crc != FitHeaderCrc::zero) {
            crc = fit_crc16(file.data(), header_size - 2);
            if (options.header_crc == FitHeaderCrc::wrong) {
                // Adding 1 always differs from the right value, and wrapping 0xFFFF to 1 keeps the
                // result away from 0.
                crc = static_cast<std::uint16_t>(crc == 0xFFFF ? 1 : crc + 1);
            }
        }
        file[header_size - 2] = static_cast<std::uint8_t>(crc);
        file[header_size - 1] = static_cast<std::uint8_t>(crc >> 8);
    }
    file.insert(file.end(), data_.begin(), data_.end());
    // The file checksum covers the header and the data together. Flipping its lowest bit makes it
    // wrong by exactly one bit.
    std::uint16_t crc = fit_crc16(file.data(), file.size());
    if (options.wrong_file_crc) {
        crc ^= 0x0001;
    }
    put_le(file, crc, 2);
    return file;
}

} // namespace vtc::test
