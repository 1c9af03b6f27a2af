#pragma once

// AES-256-GCM sealing of small buffers (OpenSSL). The caller supplies a fresh random nonce for
// every sealing under the same key.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vtc::platform {

inline constexpr std::size_t kAes256GcmKeyBytes = 32;
inline constexpr std::size_t kAesGcmNonceBytes = 12;
inline constexpr std::size_t kAesGcmTagBytes = 16;

// Encrypts `plain` and appends the ciphertext followed by the 16-byte tag to `out`. The
// associated data is authenticated, not encrypted. False when the library fails (out then
// holds what it held before).
[[nodiscard]] bool aes256gcm_seal(std::span<const std::uint8_t, kAes256GcmKeyBytes> key,
                                  std::span<const std::uint8_t, kAesGcmNonceBytes> nonce,
                                  std::span<const std::uint8_t> associated,
                                  std::span<const std::uint8_t> plain,
                                  std::vector<std::uint8_t>& out) noexcept;

// Verifies and decrypts `sealed` (ciphertext followed by the tag) into `out`, replacing its
// content. False when the tag does not match (another key, nonce or associated data, or
// altered bytes), when `sealed` is shorter than a tag, or when the library fails; `out` is then
// zeroed and empty.
[[nodiscard]] bool aes256gcm_open(std::span<const std::uint8_t, kAes256GcmKeyBytes> key,
                                  std::span<const std::uint8_t, kAesGcmNonceBytes> nonce,
                                  std::span<const std::uint8_t> associated,
                                  std::span<const std::uint8_t> sealed,
                                  std::vector<std::uint8_t>& out) noexcept;

} // namespace vtc::platform
