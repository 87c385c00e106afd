#include "common/Logging.h"

int main(int argc, char** argv)
{
    LogStream(LogLevel::Info) << "Launch: argc=" << argc;
    shutdownLogging();
    return 0;
}
