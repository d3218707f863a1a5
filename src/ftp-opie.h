// One-time password answers (RFC 2289) to S/Key and OPIE challenges, as six words (RFC 1760).
#pragma once

// The digest a challenge asks for: S/Key computes with MD4, OPIE with MD5.
enum otp_hash { OTP_MD4, OTP_MD5 };

// The six-word answer to a challenge of sequence number and seed for the secret pass:
// the digest of the seed (folded to lower case) followed by pass, folded to 64 bits and
// then hashed and folded once more for every count of sequence (none for 0 or less).
// The text lives in a static buffer that the next call overwrites; it is never logged.
const char *calculate_skey_response(int sequence, const char *seed, const char *pass,
                                    otp_hash hash = OTP_MD5);
// Writes the six words for the 8-byte value c (with the two-bit checksum of RFC 1760),
// separated by single spaces, into store (at least 30 bytes) and returns store.
char *btoe(char *store, const unsigned char *c);
