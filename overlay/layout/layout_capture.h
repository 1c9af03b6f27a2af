#pragma once

// The overlay parameters that make up a layout (as opposed to data parameters), in the order in
// which a layout is written back.

#include <string>
#include <vector>

namespace vtc {

struct LayoutSchemaEntry {
    std::string key;
    // The value's letter in the layout text: b, i, d, p, c or s.
    char letter;
    // Read as the plain current value rather than at a time.
    bool plain_value;
};

// Every key of the layout of the current catalogue (1,159 of them), in write order.
std::vector<LayoutSchemaEntry> overlay_layout_schema();

} // namespace vtc
