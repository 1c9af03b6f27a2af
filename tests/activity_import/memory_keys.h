/*
 * Serves a credential key from memory: store copies the key into an optional, load copies it back,
 * and both count their calls. The unavailable and refuse_store flags let a test force the failing
 * outcomes.
 */
#pragma once

// A credential key source in memory, for storage tests without a desktop keyring.

#include "activity_import/runtime/credential_seal.h"

#include <optional>
#include <vector>

namespace vtc::test {

class MemoryKeys final : public activity::CredentialKeyProvider {
public:
    // The key is cleared first, so callers never see earlier bytes when the answer is unavailable
    // or missing. unavailable is checked before stored, so it wins even when a key is present.
    Lookup load(std::vector<std::uint8_t>& key) override {
        key.clear();
        ++loads;
        if (unavailable) {
            return Lookup::unavailable;
        }
        if (!stored) {
            return Lookup::missing;
        }
        key = *stored;
        return Lookup::found;
    }
    // A refused store still counts but leaves any earlier key untouched; an accepted store
    // replaces it.
    bool store(std::span<const std::uint8_t> key) override {
        ++stores;
        if (refuse_store) {
            return false;
        }
        stored.emplace(key.begin(), key.end());
        return true;
    }

    std::optional<std::vector<std::uint8_t>> stored;
    bool unavailable = false;
    bool refuse_store = false;
    int loads = 0;
    int stores = 0;
};

} // namespace vtc::test
