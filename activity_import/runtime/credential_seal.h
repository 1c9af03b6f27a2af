#pragma once

// Sealing of stored credentials: AES-256-GCM under one key per user that the desktop's Secret
// Service keeps, so a credential file alone reveals nothing and cannot be moved to another
// provider's name or another user. No key, no credential: there is never a key on disk.
//
// Sealed form: "VTCS" | version 1 | 12-byte nonce | ciphertext | 16-byte tag. The associated
// data binds the form, the description and the provider's entropy.

#include "activity_import/common/records.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace vtc::activity {

// The source of the sealing key.
class CredentialKeyProvider {
public:
    enum class Lookup : std::uint8_t { found, missing, unavailable };

    virtual ~CredentialKeyProvider() = default;
    // `key` is wiped first; on found it holds the key.
    virtual Lookup load(std::vector<std::uint8_t>& key) = 0;
    // Keeps a new key; false when it could not be kept.
    virtual bool store(std::span<const std::uint8_t> key) = 0;
};

// The key in the user's Secret Service (platform/secrets/secret_service.h).
std::shared_ptr<CredentialKeyProvider> secret_service_key_provider();

inline constexpr std::size_t kCredentialKeyBytes = 32;
inline constexpr std::size_t kSealOverheadBytes = 4 + 1 + 12 + 16;
inline constexpr const char* kCredentialDescription = "Velotrace activity session";

// The provider's entropy: a fixed 45-character prefix followed by the provider's name.
std::vector<std::uint8_t> credential_entropy(std::string_view provider);

// Seals `plain` for `provider` into `sealed` (replaced). Without a key in the provider a new one
// is made and stored first; a key that is there but unavailable is never replaced. False on any
// failure, never throws.
[[nodiscard]] bool seal_credential(CredentialKeyProvider& key_source,
                                   std::span<const std::uint8_t> plain, std::string_view provider,
                                   std::vector<std::uint8_t>& sealed) noexcept;

// Opens a sealed credential into `plain` (replaced). Throws Error("activity.storageFailed",
// "storage.unprotectCredential", code): ENOKEY when no key is available, the invalid-data
// marker for a wrong form, another provider's or user's key or altered bytes.
void unseal_credential(CredentialKeyProvider& key_source, std::span<const std::uint8_t> sealed,
                       std::string_view provider, std::vector<std::uint8_t>& plain);

} // namespace vtc::activity
