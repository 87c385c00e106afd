#pragma once
// The two answers of a hand-over after the second instance's list: the
// primary's count of the paths it took (a 32-bit big-endian count), then the
// second instance's one-byte confirmation that it is still waiting. The
// primary opens the list only on that confirmation, so a second instance
// that gave up (and says so in its exit code) never has its files opened.
// Any thread.

#include <optional>

#include <QByteArray>
#include <QtEndian>

namespace korvane::app {

constexpr int kHandOverReplySize = 4;
constexpr char kHandOverConfirmation = '\x06';

inline QByteArray handOverReply(qsizetype pathCount)
{
    QByteArray bytes(kHandOverReplySize, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(pathCount), bytes.data());
    return bytes;
}

// The count of a complete answer; nothing while fewer bytes are there.
inline std::optional<quint32> readHandOverReply(const QByteArray& bytes)
{
    if (bytes.size() < kHandOverReplySize)
        return std::nullopt;
    return qFromBigEndian<quint32>(bytes.constData());
}

} // namespace korvane::app
