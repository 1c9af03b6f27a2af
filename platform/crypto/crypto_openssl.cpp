/*
 * Computes SHA-256 through an OpenSSL digest context kept behind the private State. The one-shot
 * helpers create a Sha256, update it once and finish it. random_bytes fills a buffer from
 * OpenSSL's RAND_bytes.
 */
#include "platform/crypto/crypto.h"

#include "platform/encoding/hex.h"

#include <climits>
#include <new>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace vtc::platform {

// Frees the context even when the constructor throws after allocating it, because the
// already-built state_ member is still destroyed.
struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->context = EVP_MD_CTX_new();
    if (state_->context == nullptr) {
        throw std::bad_alloc();
    }
    if (EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is unavailable.");
    }
}

Sha256::~Sha256() = default;

// Empty spans are skipped.
void Sha256::update(std::span<const std::uint8_t> data) {
    if (!data.empty()) {
        EVP_DigestUpdate(state_->context, data.data(), data.size());
    }
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->context, digest.data(), &length);
    return digest;
}

Sha256Digest sha256(std::span<const std::uint8_t> data) {
    Sha256 hash;
    hash.update(data);
    return hash.finish();
}

std::string sha256_hex(std::span<const std::uint8_t> data) {
    const Sha256Digest digest = sha256(data);
    return lower_hex(digest);
}

bool random_bytes(std::span<std::uint8_t> out) noexcept {
    // RAND_bytes takes an int length: fill large buffers in pieces.
    std::size_t done = 0;
    while (done < out.size()) {
        // An empty buffer returns true without calling RAND_bytes.
        const std::size_t piece = std::min<std::size_t>(out.size() - done, INT_MAX);
        if (RAND_bytes(out.data() + done, static_cast<int>(piece)) != 1) {
            return false;
        }
        done += piece;
    }
    return true;
}

} // namespace vtc::platform
