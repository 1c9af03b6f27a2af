#pragma once

// A small secret kept for this user by the desktop's Secret Service (GNOME Keyring, KWallet)
// through libsecret. Nothing here ever asks the user anything: a locked keyring counts as
// unavailable, never as a reason to show an unlock prompt.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vtc::platform {

// Which stored item is meant: the item's schema name and its one "purpose" attribute.
struct SecretItemName {
    std::string schema;
    std::string purpose;
};

enum class SecretLookup : std::uint8_t {
    found,       // `out` holds the secret
    missing,     // the service answered and holds no such item
    unavailable, // no session bus, no Secret Service, the item is locked, or a call failed
};

// Looks the item up in every collection of the service. `out` is wiped first and holds the
// secret only when the answer is found. Blocks on D-Bus (its own time limits); never throws.
SecretLookup secret_service_lookup(const SecretItemName& name,
                                   std::vector<std::uint8_t>& out) noexcept;

// Stores the item in the default collection, replacing an item of the same name there. False
// when there is no default collection, it is locked, or a call fails. Never throws.
[[nodiscard]] bool secret_service_store(const SecretItemName& name, const std::string& label,
                                        std::span<const std::uint8_t> secret) noexcept;

} // namespace vtc::platform
