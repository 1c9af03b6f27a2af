// Budget file contents ("VTC-DIAGNOSTICS-1"), at most 127 bytes on disk but any bytes here.

#include "diagnostics/files.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vtc::read_budget_file(std::string_view(reinterpret_cast<const char*>(data), size), 20001);
    return 0;
}
