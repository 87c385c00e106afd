#pragma once
// Prints QString values readably in GoogleTest failure messages; any thread.

#include <ostream>

#include <QString>

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << text.toStdString();
}
