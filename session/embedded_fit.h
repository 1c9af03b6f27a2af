// A FIT file carried inside the project: its bytes, their SHA-256, the SHA-256
// of the path it came from, and its "VTC-FIT-2" chunk list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vtc {

// Shared and never changed after it is handed out.
struct EmbeddedFIT {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    std::string fit_sha256;    // of `bytes`
    std::string source_sha256; // of the path's UTF-8 text exactly as given
    std::vector<std::string> chunks;
};

// Reads, compresses and chunks the FIT at `path` (UTF-8). Embeds of an
// unchanged file share one object while it is alive; `force` reads again.
// On true `out` is set and `error` empty; on false `out` is null and `error`
// holds the reason. Never throws.
bool embed_fit(const std::string& path, std::shared_ptr<EmbeddedFIT>& out, std::string& error,
               bool force) noexcept;

// Restores a chunk list read back from the project. `path` must be the text
// whose SHA-256 the list names as its source. Restores of an equal list share
// one object while it is alive. Same result convention as embed_fit.
bool restore_fit_chunks(const std::vector<std::string>& chunks, const std::string& path,
                        std::shared_ptr<EmbeddedFIT>& out, std::string& error) noexcept;

} // namespace vtc
