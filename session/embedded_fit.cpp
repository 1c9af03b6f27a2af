/*
 * Turns a FIT file on disk into a shared EmbeddedFIT, and rebuilds one from a stored chunk list.
 * embed_fit probes the source, reads it, LZ4-compresses it into at most kMaxFitStoredSize bytes
 * and chunks it. restore_fit_chunks checks the header and the path hash, joins the chunks,
 * decompresses them and checks the content hash. Each direction has its own mutex-guarded cache of
 * weak pointers, so a result is shared while a caller holds it, but the cache never keeps it
 * alive. Both functions set `error` to the damage message first, so every bare false return
 * reports damage.
 */
#include "session/embedded_fit.h"

#include <lz4.h>

#include <map>
#include <mutex>
#include <string_view>

#include "session/chunk_list.h"
#include "session/fit_source.h"

namespace vtc {
namespace {

constexpr const char* kDamaged = "Embedded FIT data is invalid or damaged.";
constexpr const char* kAbsent = "Embedded FIT data is absent.";
constexpr const char* kLegacyTooLarge =
    "Embedded FIT from an older version is too large to restore.";
constexpr const char* kForeign = "Embedded FIT data belongs to a different source.";
constexpr const char* kCapacity = "FIT data exceeds project embedding capacity.";

constexpr std::size_t kMaxPathBytes = 32768;
// This is the most entries each cache holds. When a cache is full, the entry with the smallest key
// is dropped, which is not necessarily the oldest.
constexpr std::size_t kCacheLimit = 64;

using Cache = std::map<std::string, std::weak_ptr<EmbeddedFIT>>;

struct Caches {
    std::mutex embed_mutex;
    Cache embed;
    std::mutex restore_mutex;
    Cache restore;
};

Caches& caches() {
    static Caches instance;
    return instance;
}

bool valid_path(const std::string& path) {
    return !path.empty() && path.size() <= kMaxPathBytes && path.find('\0') == std::string::npos;
}

// Removes entries whose object was released, so the size limit counts only live results.
void drop_expired(Cache& cache) {
    std::erase_if(cache, [](const auto& entry) { return entry.second.expired(); });
}

// Messages are short, so this only fails when memory is exhausted.
void set_error(std::string& error, std::string_view message) noexcept {
    try {
        error.assign(message);
    } catch (...) {
        error.clear();
    }
}

} // namespace

// The whole embed runs under embed_mutex, so embeds of any paths run one after another.
bool embed_fit(const std::string& path, std::shared_ptr<EmbeddedFIT>& out, std::string& error,
               bool force) noexcept {
    out.reset();
    set_error(error, kDamaged);
    if (!valid_path(path)) {
        set_error(error, kFitSourceUnavailable);
        return false;
    }
    try {
        Caches& all = caches();
        std::lock_guard lock(all.embed_mutex);

        std::string identity;
        // The identity is built from the canonical path and the file's device, index, size and
        // write time. Keyed together with the path hash, an edited or replaced file misses the
        // cache.
        if (const auto message = probe_fit_source(path, identity); !message.empty()) {
            error.assign(message);
            return false;
        }
        const std::string path_hash = sha256_hex(path);
        if (!force) {
            if (const auto found = all.embed.find(path_hash + identity); found != all.embed.end()) {
                if (auto alive = found->second.lock()) {
                    out = std::move(alive);
                    error.clear();
                    return true;
                }
            }
        }

        std::vector<std::uint8_t> bytes;
        if (const auto message = read_fit_source(path, bytes, identity); !message.empty()) {
            error.assign(message);
            return false;
        }
        // An empty file returns false with the damage message set at entry.
        if (bytes.empty()) {
            return false;
        }

        // The output buffer is exactly the stored-size limit. LZ4 returns 0 when the compressed
        // form does not fit, and that becomes the capacity error.
        std::vector<std::uint8_t> block(kMaxFitStoredSize);
        const int compressed = LZ4_compress_default(
            reinterpret_cast<const char*>(bytes.data()), reinterpret_cast<char*>(block.data()),
            static_cast<int>(bytes.size()), static_cast<int>(block.size()));
        if (compressed <= 0) {
            error = kCapacity;
            return false;
        }
        block.resize(static_cast<std::size_t>(compressed));

        auto fit = std::make_shared<EmbeddedFIT>();
        fit->fit_sha256 = sha256_hex(bytes.data(), bytes.size());
        fit->source_sha256 = path_hash;
        if (!build_chunk_list(true, bytes.size(), block, fit->fit_sha256, path_hash, fit->chunks)) {
            error = kCapacity;
            return false;
        }
        fit->bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));

        drop_expired(all.embed);
        // Eviction runs even when the key is already present; the assignment below then replaces
        // that entry, and a forced embed replaces it too.
        if (all.embed.size() >= kCacheLimit) {
            all.embed.erase(all.embed.begin());
        }
        all.embed[path_hash + identity] = fit;

        out = std::move(fit);
        error.clear();
        return true;
    } catch (...) {
        out.reset();
        set_error(error, kDamaged);
        return false;
    }
}

bool restore_fit_chunks(const std::vector<std::string>& chunks, const std::string& path,
                        std::shared_ptr<EmbeddedFIT>& out, std::string& error) noexcept {
    out.reset();
    set_error(error, kDamaged);
    try {
        // If the count is damaged, `error` stays the damage message set above; an empty list sets
        // kAbsent.
        if (!check_stored_chunks(chunks, true, kAbsent, error)) {
            return false;
        }
        EmbeddedChunkHeader header;
        if (!parse_chunk_header(chunks[0], true, header)) {
            return false;
        }
        // Readable headers announcing more than kMaxFitChunks chunks are refused with their own
        // message rather than the damage one.
        if (header.chunk_count > kMaxFitChunks) {
            error = kLegacyTooLarge;
            return false;
        }
        if (header.chunk_count != chunks.size()) {
            return false;
        }
        // This is checked before any decoding, so a list naming another source costs only one
        // hash.
        if (!valid_path(path) || sha256_hex(path) != header.source_sha256) {
            error = kForeign;
            return false;
        }

        Caches& all = caches();
        std::lock_guard lock(all.restore_mutex);
        // The key holds only the two header hashes. The lookup also compares all chunk text, so a
        // list whose header matches but whose body differs is decoded afresh.
        const std::string key = header.content_sha256 + header.source_sha256;
        if (const auto found = all.restore.find(key); found != all.restore.end()) {
            if (auto alive = found->second.lock(); alive && alive->chunks == chunks) {
                out = std::move(alive);
                error.clear();
                return true;
            }
        }

        std::vector<std::uint8_t> block;
        if (!join_chunk_list(chunks, true, header, block)) {
            return false;
        }
        // The output is sized to the announced raw size, and LZ4_decompress_safe never writes past
        // it. Anything other than exactly raw_size decoded bytes counts as damage.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(header.raw_size));
        const int decoded = LZ4_decompress_safe(
            reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(bytes.data()),
            static_cast<int>(block.size()), static_cast<int>(bytes.size()));
        if (decoded < 0 || static_cast<std::uint64_t>(decoded) != header.raw_size) {
            return false;
        }
        // Hashing the decompressed bytes catches damage that LZ4 itself decodes without error.
        if (sha256_hex(bytes.data(), bytes.size()) != header.content_sha256) {
            return false;
        }

        auto fit = std::make_shared<EmbeddedFIT>();
        fit->bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
        fit->fit_sha256 = header.content_sha256;
        fit->source_sha256 = header.source_sha256;
        fit->chunks = chunks;

        drop_expired(all.restore);
        // Unlike embed, eviction is skipped when the key is present, since the assignment then
        // only replaces it.
        if (all.restore.size() >= kCacheLimit && all.restore.find(key) == all.restore.end()) {
            all.restore.erase(all.restore.begin());
        }
        all.restore[key] = fit;

        out = std::move(fit);
        error.clear();
        return true;
    } catch (...) {
        out.reset();
        set_error(error, kDamaged);
        return false;
    }
}

} // namespace vtc
