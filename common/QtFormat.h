#pragma once
// Qt strings in log streams and in fmt format strings (Debian's spdlog uses
// the external fmt, which knows nothing of Qt types).

#include <ostream>

#include <QByteArray>
#include <QString>
#include <fmt/format.h>

inline std::ostream& operator<<(std::ostream& os, const QString& s)
{
    const QByteArray utf8 = s.toUtf8();
    return os.write(utf8.constData(), utf8.size());
}

template <>
struct fmt::formatter<QString> : fmt::formatter<fmt::string_view> {
    template <typename Ctx>
    auto format(const QString& s, Ctx& ctx) const
    {
        const QByteArray utf8 = s.toUtf8();
        return fmt::formatter<fmt::string_view>::format(
            fmt::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), ctx);
    }
};
