#pragma once

// Who signed a file: the public key of the signer of an Authenticode signature (an installer
// package) or of a detached CMS signature (a program, which cannot carry Authenticode here).
// A signature counts when its digest matches the file and its certificate chain is sound at the
// current time, whatever root the chain ends in: callers pin the signer's key, so an unknown root
// is no reason to refuse, while a broken or expired chain is. Nothing here goes to the network.
// One implementation (code_signing_openssl.cpp): OpenSSL, and Debian's osslsigncode for the
// Authenticode check, run with an argument vector on the very file held open.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vtc::platform {

// The DER SubjectPublicKeyInfo of a signer.
using SignerKey = std::vector<std::uint8_t>;

struct AuthenticodeTools {
    std::string osslsigncode = "/usr/bin/osslsigncode";
    // Roots a chain may also end in, besides the self-signed certificates the signature carries.
    std::string system_roots = "/etc/ssl/certs/ca-certificates.crt";
    // The folder, held open, that the tool writes its files in and reads them back from (it
    // reaches it through its descriptor); -1: a private temporary folder made for the call.
    int scratch_folder = -1;
};

// The key of the one signer of the Authenticode signature of the file open at `fd` (an MSI
// package): the signer is found by the issuer and serial number its signer information names.
// None when the file carries no signature, the signature names more than one signer, its digest
// does not match, the chain does not verify or a tool fails. Never throws.
std::optional<SignerKey> authenticode_signer_key(int fd,
                                                 const AuthenticodeTools& tools = {}) noexcept;

// The key of the one signer of the detached CMS signature (DER, open at `signature_fd`) over the
// whole content of the file open at `content_fd`; none for a signature of more than one signer.
// Content is read up to `content_limit` bytes; a larger file is refused. Never throws.
std::optional<SignerKey> detached_signature_signer_key(
    int content_fd, int signature_fd, std::uint64_t content_limit,
    const std::string& system_roots = "/etc/ssl/certs/ca-certificates.crt") noexcept;

} // namespace vtc::platform
