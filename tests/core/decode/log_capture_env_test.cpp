// Attaches the log capture before any test of this program logs.

#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

class LogCaptureEnvironment : public ::testing::Environment {
public:
    void SetUp() override { korvane::test::LogCapture::install(); }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new LogCaptureEnvironment);

} // namespace
