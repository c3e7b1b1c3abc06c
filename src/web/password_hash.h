// The page's password, kept only as an argon2id hash: memory-hard, so that a
// stolen settings file does not give the password away cheaply, and stored
// as one self-describing string ("$argon2id$v=19$m=...,t=...,p=...$salt$hash")
// so that stronger parameters later still check the hashes made now.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace qzv::web {

// The parameters new hashes get: one check takes about 0.2 s on an ARMv7
// box and 8 MiB of memory.
struct HashCost {
  uint32_t passes = 2;
  uint32_t memoryKiB = 8 * 1024;
};

// The fewest characters (not bytes) a new password has.
inline constexpr size_t kMinPasswordLength = 8;

// Hashes `password` with a fresh random salt.
Result<std::string> HashPassword(std::string_view password, HashCost cost = {});

// True when `password` is the one `hash` was made from; false for a wrong
// password and for a hash that is not an argon2id string.
bool CheckPassword(std::string_view password, const std::string& hash);

// Why `password` cannot be the new password, or nothing when it can.
Result<void> AcceptableNewPassword(std::string_view password);

}  // namespace qzv::web
