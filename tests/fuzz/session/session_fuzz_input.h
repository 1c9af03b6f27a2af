#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vtc::fuzz {

// Splits fuzz input into text chunks at every 0xFF byte.
inline std::vector<std::string> split_chunks(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> chunks(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF) {
            chunks.emplace_back();
        } else {
            chunks.back().push_back(static_cast<char>(data[i]));
        }
    }
    return chunks;
}

} // namespace vtc::fuzz
