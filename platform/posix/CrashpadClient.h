#pragma once
// Client side of the out-of-process crash handler: starts the handler
// executable for this process and keeps the process's crash-handling record.

#include <map>
#include <string>
#include <vector>

namespace korvane::platform {

class CrashpadClient {
public:
    // Starts `handler` detached from this process (it is not a child that
    // needs reaping and keeps running after this process ends) with:
    //   --database=<database> --metrics-dir=<metricsDir> [--url=<url>]
    //   --annotation=<key>=<value> ... --attachment=<path> ...
    //   --client-pid=<pid of this process> <arguments...>
    // With `asynchronousStart` false the call returns once the handler
    // executable runs (true) or could not be started (false). The handler is
    // not restarted when it exits; `restartable` is accepted for the callers'
    // sake and has no effect here.
    [[nodiscard]] bool startHandler(const std::string& handler, const std::string& database,
                      const std::string& metricsDir, const std::string& url,
                      const std::map<std::string, std::string>& annotations,
                      const std::vector<std::string>& arguments, bool restartable,
                      bool asynchronousStart, const std::vector<std::string>& attachments);

    // The process id of the last started handler; 0 before.
    int handlerPid() const { return handlerPid_; }

    // The command line startHandler passes (without the handler itself).
    static std::vector<std::string> handlerArguments(
        const std::string& database, const std::string& metricsDir, const std::string& url,
        const std::map<std::string, std::string>& annotations,
        const std::vector<std::string>& arguments, const std::vector<std::string>& attachments);

private:
    int handlerPid_ = 0;
};

// The process-wide crash-handling switches read by the handler.
class CrashpadInfo {
public:
    enum class TriState { Unset, Enabled, Disabled };

    static CrashpadInfo& processInfo();

    void setCrashpadHandlerBehavior(TriState s) { handlerBehavior_ = s; }
    void setSystemCrashReporterForwarding(TriState s) { systemForwarding_ = s; }
    void setGatherIndirectlyReferencedMemory(TriState s, unsigned limitBytes)
    {
        gatherIndirect_ = s;
        indirectLimit_ = limitBytes;
    }

    TriState crashpadHandlerBehavior() const { return handlerBehavior_; }
    TriState systemCrashReporterForwarding() const { return systemForwarding_; }
    TriState gatherIndirectlyReferencedMemory() const { return gatherIndirect_; }
    unsigned indirectlyReferencedMemoryCap() const { return indirectLimit_; }

private:
    TriState handlerBehavior_ = TriState::Unset;
    TriState systemForwarding_ = TriState::Unset;
    TriState gatherIndirect_ = TriState::Unset;
    unsigned indirectLimit_ = 0;
};

} // namespace korvane::platform
