// The random source of both crypto interfaces.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace qvcrypto {

// Fills `len` bytes; on failure zeroes them and returns err_failed.
[[nodiscard]] int random_fill(void *buf, size_t len);

// The same in the shape of an mbedtls random callback (0 or an mbedtls error).
int mbedtls_random(void *unused, unsigned char *buf, size_t len);

// The operating system call behind random_fill, in the shape of getrandom(2).
// Tests replace it to see a failing source; nullptr restores getrandom.
// Returns the previous source.
using Random_source = ssize_t (*)(void *buf, size_t len, unsigned flags);
Random_source set_random_source(Random_source source);

}  // namespace qvcrypto
