#pragma once
// Reads switches and tuning values from the process environment; any thread.
// Every reader of a KORVANE_* switch goes through here, so that a test can put
// the value it needs in front of the environment (setEnvironmentOverride)
// instead of changing the process environment, which is never safe once a
// second thread runs (the C library reads it unlocked, localtime_r reads TZ).
// With no override set, every call is the plain environment lookup.

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>

namespace korvane::app {

// The value of the variable (an override first), empty when unset or when
// `name` is null. A set but empty variable is an empty string.
std::optional<std::string> envText(const char* name);
// Whether the variable is set, even to an empty value (qEnvironmentVariableIsSet).
bool envIsSet(const char* name);
// The value as bytes, empty when unset (qgetenv).
QByteArray envBytes(const char* name);
// The value decoded from the local 8-bit encoding (qEnvironmentVariable).
QString envString(const char* name);
// The value read as a C-style integer, 0 when it is none (qEnvironmentVariableIntValue).
int envIntValue(const char* name, bool* ok = nullptr);

// For tests: from now on envText() reports `value` for `name` (nullopt: as if
// unset), whatever the environment holds. Returns what was in place before
// (nullopt outer: no override), to put back with restoreEnvironmentOverride().
std::optional<std::optional<std::string>> setEnvironmentOverride(const std::string& name,
                                                                  std::optional<std::string> value);
void restoreEnvironmentOverride(const std::string& name, std::optional<std::optional<std::string>> previous);

} // namespace korvane::app
