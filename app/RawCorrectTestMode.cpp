#include "app/RawCorrectTestMode.h"

#include "common/Logging.h"

// Placeholder until the raw correction lands: the mode fails cleanly.
bool runRawCorrectTest(const LaunchOptions& /*options*/)
{
    LogStream(LogLevel::Error) << "RawCorrectTest: --raw-correct-test is not available yet in this build.";
    return false;
}
