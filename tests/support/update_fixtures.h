#pragma once

// Update packages and signing keys made at test time with Debian's tools, so that no binary
// fixture is committed: openssl (a self-signed root and a code-signing certificate it issued),
// msibuild and gcab (an MSI with a Property table and files), osslsigncode (its Authenticode
// signature) and openssl cms (a detached signature of a program). Every helper throws
// std::runtime_error, with the tool's output, when a tool fails.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vtc::test {

// Runs the program (found on PATH) with the arguments, no shell; its output goes to `log` when
// given. True when it exits with 0.
bool run_program(const std::vector<std::string>& argv, std::string* log = nullptr);

// A root certificate and a code-signing certificate it issued (EC P-256, valid for two days),
// in `folder` under `name`-prefixed files.
struct SigningKeys {
    SigningKeys(const std::filesystem::path& folder, const std::string& name);

    std::filesystem::path root_certificate;
    std::filesystem::path signer_certificate;
    std::filesystem::path signer_key;
    // SHA-256 of the signer's DER SubjectPublicKeyInfo, lower-case hexadecimal.
    std::string key_pin;
};

struct MsiFile {
    std::string folder; // below the package's root, '/'-separated; empty: the root
    std::string name;
    std::string content;
};

struct MsiSpec {
    // Property rows besides ProductCode, Manufacturer and ProductLanguage, which are added.
    std::vector<std::pair<std::string, std::string>> properties;
    std::vector<MsiFile> files;
    std::string product_code = "{6C1A5E0B-2D4F-4B8E-9A1C-3E5F7B9D0A12}";
};

// An unsigned package at folder/name.
std::filesystem::path build_msi(const std::filesystem::path& folder, const std::string& name,
                                const MsiSpec& spec);

// The package signed by `keys` (the root travels in the signature), at folder/name.
std::filesystem::path sign_msi(const std::filesystem::path& package, const SigningKeys& keys,
                               const std::filesystem::path& folder, const std::string& name);

// A detached CMS signature (DER) of the file by `keys`, at `signature`; with `beside`, each of
// those keys signs it too, in that order after `keys` (every signer's root travels along).
void sign_detached(const std::filesystem::path& file, const SigningKeys& keys,
                   const std::filesystem::path& signature,
                   const std::vector<const SigningKeys*>& beside = {});

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file);
void write_bytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);
// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex_of(const std::vector<std::uint8_t>& bytes);

} // namespace vtc::test
