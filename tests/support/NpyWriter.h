#pragma once
// Builds NumPy ".npy" files in memory for reader tests.

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::test {

// The header dictionary as NumPy writes it, padded with blanks and ended by a
// line feed so that prefix plus header is a multiple of 64 bytes.
std::string npyHeaderText(const std::string& descr, bool fortranOrder, const std::string& shape,
                          int major = 1);

// Magic, version, header length (16 bits for major 1, 32 bits for major 2)
// and header text, then the payload.
std::vector<uint8_t> npyFile(const std::string& headerText, const std::vector<uint8_t>& payload,
                             int major = 1);

std::vector<uint8_t> npyFloat64(const std::vector<double>& values);
std::vector<uint8_t> npyFloat64(const std::vector<double>& values, const std::string& shape);
std::vector<uint8_t> npyInt64Scalar(int64_t value, const std::string& descr = "<i8");

std::vector<uint8_t> float64Payload(const std::vector<double>& values);

} // namespace korvane::test
