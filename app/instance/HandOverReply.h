#pragma once
// The primary instance's answer to a hand-over: the number of paths it has
// queued for its window, as a 32-bit big-endian count. Any thread.

#include <optional>

#include <QByteArray>
#include <QtEndian>

namespace korvane::app {

constexpr int kHandOverReplySize = 4;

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
