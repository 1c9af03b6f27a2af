#pragma once

// Writes a rendered frame as an 8-bit RGBA PNG with straight alpha (the host renders
// premultiplied pixels; they are divided by alpha on the way out).

#include <string>

#include "tools/dev_host.h"

namespace vtc::devhost {

// Answers an empty string on success, else why the file could not be written.
std::string write_png(const std::string& path, const RenderedImage& image);

} // namespace vtc::devhost
