/*
 * Computes the 16-byte MD5 digest of a byte range or byte vector.
 */
#pragma once
// MD5 message digest (RFC 1321).

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

std::array<uint8_t, 16> md5Digest(const uint8_t* data, size_t size);
std::array<uint8_t, 16> md5Digest(const std::vector<uint8_t>& data);
