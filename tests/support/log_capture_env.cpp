// Attaches the log capture before the first test runs, while nothing is
// being logged yet.
#include <gtest/gtest.h>

#include "support/LogCapture.h"

namespace {

class LogCaptureEnvironment : public ::testing::Environment {
public:
    void SetUp() override { korvane::test::LogCapture::install(); }
};

[[maybe_unused]] ::testing::Environment* const kLogCaptureEnvironment =
    ::testing::AddGlobalTestEnvironment(new LogCaptureEnvironment);

} // namespace
