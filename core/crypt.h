// The password hashes of /etc/shadow: SHA-512 crypt ("$6$") and SHA-256
// crypt ("$5$"), each with an optional "rounds=N$", made and checked; MD5
// crypt ("$1$") checked only, for old files. Other methods (yescrypt's
// "$y$", DES, blowfish) are refused with a message that names them.
//
//   text_buffer<crypt_hash_size> setting, hash;
//   new_crypt_setting(crypt_method::sha512, 0, setting);
//   crypt_password(password, setting.str(), hash);     // "$6$salt$..."
//   if (password_matches(typed, stored)) ...
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "core/text.h"

// The methods new hashes are made with.
enum class crypt_method : uint8_t { sha512, sha256 };

enum class crypt_status : uint8_t {
  ok,
  unknown,    // not a hash of a known method (also "*", "!" and the empty field)
  yescrypt,   // "$y$": known, not supported
  malformed,  // a known method with a bad rounds count
  too_long,   // a password longer than crypt_password_max
};
// The message of a status that is not ok: "yescrypt hashes are not supported".
const char* crypt_status_message(crypt_status status);

// Room for the longest hash made here and its NUL.
constexpr uint32_t crypt_hash_size = 128;
// The longest password hashed: the SHA methods do work quadratic in it.
constexpr size_t crypt_password_max = 512;

// The status crypt_password gives a password of a length it takes: whether
// setting names a method and rounds this system reads.
crypt_status crypt_setting_status(view setting);

// The hash of password with the method, rounds and salt that setting (a
// stored hash, or a new setting) names, into out.
crypt_status crypt_password(view password, view setting, text& out);

// Whether password hashes to stored. The comparison reads every byte
// however early the hashes differ, so its time tells nothing about them.
bool password_matches(view password, view stored);

// A setting for a new hash: the method's prefix, "rounds=N$" when rounds
// is not 0 (kept within 1000 to 999999999), and 16 random salt characters. False when no random bytes
// could be had.
bool new_crypt_setting(crypt_method method, unsigned rounds, text& out);

// Clears memory that held a secret, in a way the compiler keeps.
void wipe_secret(void* data, size_t size);
