#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace vtc::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 of one buffer. Never fails on valid input; throws std::bad_alloc only when the
// crypto library cannot allocate its context.
Sha256Digest sha256(std::span<const std::uint8_t> data);
// The same as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const std::uint8_t> data);

// Streaming SHA-256: update any number of times, then finish once. The object is not
// reusable after finish().
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const std::uint8_t> data);
    Sha256Digest finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Fills `out` from the operating system's cryptographically secure generator.
// Returns false, with `out` unspecified, when the generator fails.
[[nodiscard]] bool random_bytes(std::span<std::uint8_t> out) noexcept;

} // namespace vtc::platform
