// MD4 message digest (RFC 1320), for one-time password answers to S/Key challenges.
#pragma once

#include <cstddef>

// Writes the 16-byte digest of the len bytes at data into digest.
void md4_buffer(const void *data, size_t len, unsigned char digest[16]);
