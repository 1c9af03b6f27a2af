/*
 * Seals and opens stored credentials with AES-256-GCM under a 32-byte key taken from a
 * CredentialKeyProvider; the default provider keeps that key in the desktop Secret Service.
 * seal_credential loads the key, makes and stores a fresh random one only when the provider
 * reports it missing, then writes magic, version and a random nonce ahead of the ciphertext and
 * tag. unseal_credential checks the same header, loads the key (it never creates one) and opens
 * the rest. Both build identical associated data from the magic, version, description and the
 * provider's entropy, so bytes sealed under one provider name do not open under another.
 */
#include "activity_import/runtime/credential_seal.h"

#include "activity_import/common/error.h"
#include "activity_import/common/message_keys.h"
#include "activity_import/runtime/native_codes.h"
#include "platform/crypto/aead.h"
#include "platform/crypto/crypto.h"
#include "platform/secrets/secret_service.h"
#include "platform/system/secure_memory.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

namespace vtc::activity {
namespace {

constexpr std::string_view kEntropyPrefix = "com.vantomel.Velotrace.ActivityImport.seal.1:";
// Pins the prefix length that callers are told is fixed, so editing the text breaks the build
// instead of silently changing the entropy.
static_assert(kEntropyPrefix.size() == 45);

constexpr std::array<std::uint8_t, 4> kMagic = {'V', 'T', 'C', 'S'};
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kHeaderBytes = kMagic.size() + 1 + platform::kAesGcmNonceBytes;
// Ties the public overhead constant, 4 + 1 + 12 + 16 = 33, to the header layout and the AEAD
// sizes, so unseal's minimum-length check matches what seal writes.
static_assert(kSealOverheadBytes == kHeaderBytes + platform::kAesGcmTagBytes);

constexpr const char* kUnprotect = "storage.unprotectCredential";

// Wipes a key or plaintext buffer however the scope is left.
struct Wiped {
    std::vector<std::uint8_t> bytes;
    ~Wiped() { platform::wipe(bytes); }
};

// Layout is magic, version byte, description text, a zero byte, then the entropy (prefix plus
// provider name); the zero byte marks where the description ends. Any change to these parts makes
// every previously sealed credential fail to open.
std::vector<std::uint8_t> associated_data(std::string_view provider) {
    std::vector<std::uint8_t> data(kMagic.begin(), kMagic.end());
    data.push_back(kVersion);
    const std::string_view description = kCredentialDescription;
    data.insert(data.end(), description.begin(), description.end());
    data.push_back(0);
    const auto entropy = credential_entropy(provider);
    data.insert(data.end(), entropy.begin(), entropy.end());
    return data;
}

class SecretServiceKeys final : public CredentialKeyProvider {
public:
    // A found item of the wrong length is reported as unavailable rather than missing; that is
    // what keeps seal_credential from generating a new key and storing it over the existing item.
    Lookup load(std::vector<std::uint8_t>& key) override {
        switch (platform::secret_service_lookup(kItem, key)) {
        case platform::SecretLookup::found:
            if (key.size() == kCredentialKeyBytes) {
                return Lookup::found;
            }
            // Someone else's item under our name: never overwrite it.
            platform::wipe(key);
            return Lookup::unavailable;
        case platform::SecretLookup::missing:
            return Lookup::missing;
        case platform::SecretLookup::unavailable:
            return Lookup::unavailable;
        }
        // Reached only for a lookup value outside the three listed cases.
        return Lookup::unavailable;
    }

    bool store(std::span<const std::uint8_t> key) override {
        return platform::secret_service_store(kItem, "Velotrace activity import", key);
    }

private:
    // load and store use this one name, so the key that seal stores is the key that later loads
    // find.
    inline static const platform::SecretItemName kItem{"com.vantomel.Velotrace.ActivityImport",
                                                       "credential-key"};
};

} // namespace

std::shared_ptr<CredentialKeyProvider> secret_service_key_provider() {
    return std::make_shared<SecretServiceKeys>();
}

// For provider "x" the result is the 45 prefix bytes followed by the single byte of "x", 46 bytes
// in all.
std::vector<std::uint8_t> credential_entropy(std::string_view provider) {
    std::vector<std::uint8_t> entropy(kEntropyPrefix.begin(), kEntropyPrefix.end());
    entropy.insert(entropy.end(), provider.begin(), provider.end());
    return entropy;
}

bool seal_credential(CredentialKeyProvider& key_source, std::span<const std::uint8_t> plain,
                     std::string_view provider, std::vector<std::uint8_t>& sealed) noexcept {
    try {
        // Cleared first so that each failure path leaves `sealed` empty rather than holding a
        // partial or stale result.
        platform::wipe(sealed);
        Wiped key;
        switch (key_source.load(key.bytes)) {
        case CredentialKeyProvider::Lookup::found:
            break;
        case CredentialKeyProvider::Lookup::missing:
            key.bytes.resize(kCredentialKeyBytes);
            if (!platform::random_bytes(key.bytes) || !key_source.store(key.bytes)) {
                return false;
            }
            break;
        case CredentialKeyProvider::Lookup::unavailable:
            return false;
        }
        // A provider that reports found with a key of the wrong size is refused here, before the
        // key is viewed as a fixed 32-byte span.
        if (key.bytes.size() != kCredentialKeyBytes) {
            return false;
        }
        // A fresh nonce for every seal, because the same key is reused for every credential of the
        // user.
        std::array<std::uint8_t, platform::kAesGcmNonceBytes> nonce{};
        if (!platform::random_bytes(nonce)) {
            return false;
        }
        // The header goes in first; the sealed form places the ciphertext and tag directly after
        // it.
        sealed.assign(kMagic.begin(), kMagic.end());
        sealed.push_back(kVersion);
        sealed.insert(sealed.end(), nonce.begin(), nonce.end());
        const auto associated = associated_data(provider);
        if (!platform::aes256gcm_seal(std::span<const std::uint8_t, platform::kAes256GcmKeyBytes>(
                                          key.bytes.data(), kCredentialKeyBytes),
                                      nonce, associated, plain, sealed)) {
            platform::wipe(sealed);
            return false;
        }
        return true;
    } catch (...) {
        platform::wipe(sealed);
        return false;
    }
}

void unseal_credential(CredentialKeyProvider& key_source, std::span<const std::uint8_t> sealed,
                       std::string_view provider, std::vector<std::uint8_t>& plain) {
    platform::wipe(plain);
    // Anything shorter than 33 bytes cannot hold header and tag; exactly 33 is accepted and opens
    // to an empty plaintext. A wrong magic or version is reported as invalid data, like tampered
    // bytes.
    if (sealed.size() < kSealOverheadBytes ||
        !std::equal(kMagic.begin(), kMagic.end(), sealed.begin()) ||
        sealed[kMagic.size()] != kVersion) {
        throw Error(keys::kActivityStorageFailed, kUnprotect, native::kInvalidData);
    }
    Wiped key;
    // Any result other than found, including missing, is reported as ENOKEY; opening never creates
    // a key.
    if (key_source.load(key.bytes) != CredentialKeyProvider::Lookup::found ||
        key.bytes.size() != kCredentialKeyBytes) {
        throw Error(keys::kActivityStorageFailed, kUnprotect, static_cast<std::uint32_t>(ENOKEY));
    }
    // The nonce is the 12 bytes right after the 5 bytes of magic and version; everything from
    // offset 17 is ciphertext followed by tag.
    const auto nonce = sealed.subspan(kMagic.size() + 1).first<platform::kAesGcmNonceBytes>();
    const auto associated = associated_data(provider);
    if (!platform::aes256gcm_open(std::span<const std::uint8_t, platform::kAes256GcmKeyBytes>(
                                      key.bytes.data(), kCredentialKeyBytes),
                                  nonce, associated, sealed.subspan(kHeaderBytes), plain)) {
        throw Error(keys::kActivityStorageFailed, kUnprotect, native::kInvalidData);
    }
}

} // namespace vtc::activity
