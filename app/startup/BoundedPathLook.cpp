/*
 * Turns the answers of the shared bounded look into one PathLook per name, in the order given,
 * along with the termination signal that ended the wait.
 */
#include "app/startup/BoundedPathLook.h"

#include "common/BoundedLook.h"
#include "platform/posix/TerminationSignals.h"

namespace korvane::app {

PathLooks lookAtPaths(const std::vector<std::string>& paths, std::chrono::milliseconds limit)
{
    PathLooks looks;
    // Preset to Unanswered, so an early return, or a name that got no answer, still has an entry
    // of its own.
    looks.found.assign(paths.size(), PathLook::Unanswered);
    if ((looks.signal = platform::firstTerminationSignal()) != 0 || paths.empty())
        return looks;
    const common::LookAnswers<common::PathKind> found = common::lookAtPaths(paths, limit);
    looks.signal = found.signal;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (!found.found[i])
            continue;
        switch (*found.found[i]) {
        case common::PathKind::Nothing: looks.found[i] = PathLook::Nothing; break;
        case common::PathKind::File: looks.found[i] = PathLook::File; break;
        case common::PathKind::Folder: looks.found[i] = PathLook::Folder; break;
        }
    }
    return looks;
}

} // namespace korvane::app
