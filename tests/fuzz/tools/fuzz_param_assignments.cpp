// The development host's readers of parameter assignments and values from text.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "ofx/ofx_names.h"
#include "tools/dev_host.h"
#include "tools/param_assignments.h"

// Reads the input once as assignment lines from a stream, then whole as a value of each of seven
// parameter types, with a two-entry option list for the choice type. All results are discarded, so
// only crashes and sanitizer reports fail.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    std::vector<vtc::devhost::ParamAssignment> out;
    std::string error;
    vtc::devhost::parse_assignments(in, out, error);
    static const std::vector<std::string> options = {"a", "b"};
    for (const char* type :
         {kOfxParamTypeInteger, kOfxParamTypeDouble, kOfxParamTypeBoolean, kOfxParamTypeChoice,
          kOfxParamTypeDouble2D, kOfxParamTypeRGBA, kOfxParamTypeString})
        vtc::devhost::parse_param_value(type, text, options);
    return 0;
}
