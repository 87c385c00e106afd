#pragma once
// A German locale for one scope, for Qt (the default QLocale, taken by
// widgets made inside the scope) and for the C library (LC_ALL); both are
// restored when the scope ends.

#include <QLocale>

#include <clocale>
#include <string>

#include "support/EnvScope.h"

namespace korvane::test {

class DecimalCommaLocale {
public:
    DecimalCommaLocale() : env_({{"LC_ALL", "de_DE.UTF-8"}})
    {
        const char* current = std::setlocale(LC_ALL, nullptr);
        savedC_ = current ? current : "C";
        std::setlocale(LC_ALL, "");
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    ~DecimalCommaLocale()
    {
        QLocale::setDefault(savedQt_);
        std::setlocale(LC_ALL, savedC_.c_str());
    }
    DecimalCommaLocale(const DecimalCommaLocale&) = delete;
    DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

private:
    EnvScope env_;
    QLocale savedQt_;
    std::string savedC_;
};

} // namespace korvane::test
