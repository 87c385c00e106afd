// The playback status of PlayerEngine that the window polls: start-up
// buffering, the end of the range, the failure that paused playback and the
// measured presentation rate.

#include "core/playback/PlayerEngine.h"

namespace korvane::core {

bool PlayerEngine::isStartupBuffering() const
{
    return startupBuffering_.load();
}

bool PlayerEngine::isEndOfStreamReached() const
{
    return endPresented_.load();
}

int PlayerEngine::playbackFailureCode() const
{
    return playbackFailureCode_.load();
}

void PlayerEngine::resetPlaybackFailureCode()
{
    playbackFailureCode_.store(PlaybackFailureNone);
}

double PlayerEngine::measuredPresentationFps() const
{
    return presentationRate_.fps(steadyNowNs());
}

void PlayerEngine::recordPlaybackFailure(bool sourceUnavailable)
{
    playbackFailureCode_.store(sourceUnavailable ? PlaybackFailureSourceUnavailable : PlaybackFailureDecodeError);
}

void PlayerEngine::restartPresentationRate()
{
    presentationRate_.reset();
}

} // namespace korvane::core
