#pragma once
// Identity of this build as shown in logs and crash reports.

namespace korvane::app {

inline constexpr const char* kAppVersion = "0.5.2.26101201";
inline constexpr const char* kSourceRevision = "532633de";
inline constexpr const char* kProductName = "KORVANE Ruro";
inline constexpr const char* kCompanyName = "Korvane";
inline constexpr const char* kBuildType = "Release";
inline constexpr const char* kDistribution = "STANDARD";

} // namespace korvane::app
