// Sealing of the broker password: AES-256-GCM under the key in secret.key,
// stored as standard Base64 of nonce (12 bytes) | ciphertext | tag (16 bytes);
// and the keys other secrets derive from that key.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qzv::config {

using Key = std::array<unsigned char, 32>;

// 32 bytes from the system's cryptographic random source.
Result<Key> RandomKey();

// Seals `text` under `key` with a fresh random nonce, so the result differs
// at every call even for the same text.
Result<std::string> encrypt(const Key& key, std::string_view text);

// Opens a value made by encrypt. Fails on bad Base64, on fewer than 12
// decoded bytes ("короткий шифротекст") and when authentication fails (wrong
// key or damaged data).
Result<std::string> decrypt(const Key& key, std::string_view sealed);

// HMAC-SHA256 of `data` under `key`: a key derived from `key` for the purpose
// `data` names, or a signature of `data`.
Key Hmac(const Key& key, std::string_view data);

// Standard padded Base64 (RFC 4648, '+' and '/').
std::string EncodeBase64(std::string_view bytes);
// Decodes standard padded Base64 strictly: length a multiple of 4, only the
// alphabet, at most two '=' and only at the end.
Result<std::string> DecodeBase64(std::string_view text);

}  // namespace qzv::config
