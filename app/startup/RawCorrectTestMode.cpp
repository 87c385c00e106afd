/*
 * Turns the rawCorrectTest block into a request for the core runner, whose result is returned
 * unchanged.
 */
#include "app/startup/RawCorrectTestMode.h"

#include "core/correction/RawCorrectTestRunner.h"

bool runRawCorrectTest(const LaunchOptions& options)
{
    const RawCorrectTestOptions& o = options.rawCorrectTest;
    korvane::core::RawCorrectTestRequest request;
    // toStdString encodes the path as UTF-8, whatever the locale.
    request.calibrationPath = o.rawCalib.toStdString();
    request.inputPath = o.rawInput.toStdString();
    request.outputPath = o.rawOutput.toStdString();
    request.width = o.rawWidth;
    request.height = o.rawHeight;
    request.isoAuto = o.rawIsoAuto;
    request.iso = o.rawIso;
    request.servoEnabled = o.rawServoEnabled;
    request.servoMode = o.rawServoMode;
    request.benchmark = o.benchmark;
    // Passed even when benchmark is false; the option's default is 1.
    request.benchmarkCount = o.benchmarkCount;
    return korvane::core::runRawCorrectTestRequest(request);
}
