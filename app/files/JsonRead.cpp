/*
 * Converts single JSON values to C++ types: a value of the wrong kind throws the library's
 * type_error, while a number outside the target's range is held at the nearest limit. jsonInt32
 * and jsonFloat build on jsonInt64 and jsonDouble and take their kind checks from them.
 */
#include "app/files/JsonRead.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

using nlohmann::json;

namespace korvane::app {

void throwJsonKindMismatch(const json& value, const char* wanted)
{
    throw json::type_error::create(
        302, std::string("type must be ") + wanted + ", but is " + value.type_name(), &value);
}

int64_t jsonInt64(const json& v)
{
    // Tested first because is_number_integer() is true for unsigned values too, and one above the
    // int64 maximum would then turn negative.
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                   ? std::numeric_limits<int64_t>::max()
                   : static_cast<int64_t>(u);
    }
    if (v.is_number_integer())
        return v.get<int64_t>();
    if (v.is_number_float()) {
        const double d = std::trunc(v.get<double>());
        // The bounds lie just inside the int64 range, so the cast below is defined. The negated
        // comparison also catches NaN, which gives the minimum.
        if (!(d > -9.2e18))
            return std::numeric_limits<int64_t>::min();
        if (!(d < 9.2e18))
            return std::numeric_limits<int64_t>::max();
        return static_cast<int64_t>(d);
    }
    throwJsonKindMismatch(v, "number");
}

int32_t jsonInt32(const json& v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(jsonInt64(v),
                                                    std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

uint64_t jsonUInt64(const json& v)
{
    if (v.is_number_unsigned())
        return v.get<uint64_t>();
    if (v.is_number_integer()) {
        const int64_t i = v.get<int64_t>();
        return i < 0 ? 0 : static_cast<uint64_t>(i);
    }
    if (v.is_number_float()) {
        const double d = std::trunc(v.get<double>());
        // Negative values and NaN end here, as does 0.7, truncated to 0.
        if (!(d > 0))
            return 0;
        if (!(d < 1.8e19))
            return std::numeric_limits<uint64_t>::max();
        return static_cast<uint64_t>(d);
    }
    throwJsonKindMismatch(v, "number");
}

double jsonDouble(const json& v)
{
    if (!v.is_number())
        throwJsonKindMismatch(v, "number");
    return v.get<double>();
}

float jsonFloat(const json& v)
{
    // Clamped before narrowing: 1e300 becomes FLT_MAX.
    return static_cast<float>(std::clamp(jsonDouble(v), -double(FLT_MAX), double(FLT_MAX)));
}

bool jsonBool(const json& v)
{
    if (!v.is_boolean())
        throwJsonKindMismatch(v, "boolean");
    return v.get<bool>();
}

std::string jsonString(const json& v)
{
    if (!v.is_string())
        throwJsonKindMismatch(v, "string");
    return v.get<std::string>();
}

const json* jsonMember(const json& object, const char* key)
{
    // A non-object reads like a missing key. The returned pointer refers into `object`, so it must
    // not outlive it or the member's removal.
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

} // namespace korvane::app
