#pragma once
// Reading numbers, flags and texts out of a JSON file written by someone
// else: the kind must match (numbers accept integers and floating values
// alike), and values saturate at the bounds of the field's type instead of
// overflowing. A mismatch throws the JSON library's type error.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace korvane::app {

[[noreturn]] void throwJsonKindMismatch(const nlohmann::json& value, const char* wanted);

int64_t jsonInt64(const nlohmann::json& value);   // floating values truncated toward zero
int32_t jsonInt32(const nlohmann::json& value);
uint64_t jsonUInt64(const nlohmann::json& value); // negative values give 0
double jsonDouble(const nlohmann::json& value);
float jsonFloat(const nlohmann::json& value);
bool jsonBool(const nlohmann::json& value);
std::string jsonString(const nlohmann::json& value);

// The member `key` of an object, or null when absent.
const nlohmann::json* jsonMember(const nlohmann::json& object, const char* key);

} // namespace korvane::app
