/*
 * Seals and opens small buffers with AES-256-GCM through OpenSSL's EVP cipher interface. start
 * builds a context for either direction and feeds it the associated data. seal appends the
 * ciphertext and then the tag to the output. open splits off the trailing tag, decrypts, and hands
 * the expected tag to OpenSSL before the final step, which is where verification happens. Both
 * functions reject sizes that would not fit OpenSSL's int lengths and turn exceptions into false.
 * On failure, any bytes already written are zeroed.
 */
#include "platform/crypto/aead.h"

#include "platform/system/secure_memory.h"

#include <climits>
#include <memory>

#include <openssl/evp.h>

namespace vtc::platform {
namespace {

// Frees the context on every return path, including the early failures in start.
struct ContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter>;

// Buffers handed to OpenSSL as int lengths stay well below this.
constexpr std::size_t kLargest = static_cast<std::size_t>(INT_MAX) - kAesGcmTagBytes;

// Returns null on any OpenSSL failure. On success the context has its key, nonce and associated
// data, and is ready for the payload.
Context start(bool encrypt, std::span<const std::uint8_t, kAes256GcmKeyBytes> key,
              std::span<const std::uint8_t, kAesGcmNonceBytes> nonce,
              std::span<const std::uint8_t> associated) {
    Context context(EVP_CIPHER_CTX_new());
    if (!context) {
        return nullptr;
    }
    // The first init only selects the cipher, so the 12-byte nonce length can be set before the
    // key and nonce arrive in the second init.
    const int ok =
        EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt);
    if (ok != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN,
                            static_cast<int>(kAesGcmNonceBytes), nullptr) != 1 ||
        EVP_CipherInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data(), encrypt) !=
            1) {
        return nullptr;
    }
    int length = 0;
    // Associated data goes in with a null output buffer, and the call is skipped when there is
    // none.
    if (!associated.empty() && EVP_CipherUpdate(context.get(), nullptr, &length, associated.data(),
                                                static_cast<int>(associated.size())) != 1) {
        return nullptr;
    }
    return context;
}

} // namespace

bool aes256gcm_seal(std::span<const std::uint8_t, kAes256GcmKeyBytes> key,
                    std::span<const std::uint8_t, kAesGcmNonceBytes> nonce,
                    std::span<const std::uint8_t> associated, std::span<const std::uint8_t> plain,
                    std::vector<std::uint8_t>& out) noexcept {
    // Keeps the int casts below from overflowing.
    if (plain.size() > kLargest || associated.size() > kLargest) {
        return false;
    }
    try {
        Context context = start(true, key, nonce, associated);
        if (!context) {
            return false;
        }
        // New bytes are appended after whatever out already holds. With 5 bytes already in out and
        // 10 plain bytes, out grows to 31, with ciphertext at 5..14 and the tag at 15..30.
        const std::size_t start_size = out.size();
        out.resize(start_size + plain.size() + kAesGcmTagBytes);
        std::uint8_t* cipher = out.data() + start_size;
        int length = 0;
        int final_length = 0;
        // Each step runs only if the previous one succeeded. The length check confirms that GCM
        // wrote exactly one output byte per input byte.
        const bool ok =
            (plain.empty() || EVP_EncryptUpdate(context.get(), cipher, &length, plain.data(),
                                                static_cast<int>(plain.size())) == 1) &&
            EVP_EncryptFinal_ex(context.get(), cipher + length, &final_length) == 1 &&
            static_cast<std::size_t>(length + final_length) == plain.size() &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG,
                                static_cast<int>(kAesGcmTagBytes), cipher + plain.size()) == 1;
        if (!ok) {
            // Zeroes the partly written region before shrinking out back to its earlier size.
            secure_zero(cipher, plain.size() + kAesGcmTagBytes);
            out.resize(start_size);
        }
        return ok;
    } catch (...) {
        return false;
    }
}

bool aes256gcm_open(std::span<const std::uint8_t, kAes256GcmKeyBytes> key,
                    std::span<const std::uint8_t, kAesGcmNonceBytes> nonce,
                    std::span<const std::uint8_t> associated, std::span<const std::uint8_t> sealed,
                    std::vector<std::uint8_t>& out) noexcept {
    // Emptied first, so every failure path leaves out empty.
    wipe(out);
    if (sealed.size() < kAesGcmTagBytes || sealed.size() > kLargest ||
        associated.size() > kLargest) {
        return false;
    }
    try {
        Context context = start(false, key, nonce, associated);
        if (!context) {
            return false;
        }
        // A 40-byte sealed buffer holds 24 bytes of ciphertext followed by the last 16 bytes as
        // the tag.
        const std::size_t cipher_size = sealed.size() - kAesGcmTagBytes;
        // The tag is only read; OpenSSL's interface is not const-correct here.
        std::uint8_t tag[kAesGcmTagBytes];
        std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(cipher_size), sealed.end(), tag);
        out.resize(cipher_size);
        int length = 0;
        int final_length = 0;
        // The tag has to be set before EVP_DecryptFinal_ex, which does the check. Plaintext is
        // written into out before that check, so a mismatch wipes it.
        const bool ok =
            (cipher_size == 0 ||
             EVP_DecryptUpdate(context.get(), out.data(), &length, sealed.data(),
                               static_cast<int>(cipher_size)) == 1) &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG,
                                static_cast<int>(kAesGcmTagBytes), tag) == 1 &&
            EVP_DecryptFinal_ex(context.get(), out.data() + length, &final_length) == 1 &&
            static_cast<std::size_t>(length + final_length) == cipher_size;
        if (!ok) {
            wipe(out);
        }
        return ok;
    } catch (...) {
        wipe(out);
        return false;
    }
}

} // namespace vtc::platform
