#pragma once
// A German locale for one scope, for Qt (the default QLocale, taken by
// widgets made inside the scope) and for the C library (all categories); both
// are restored when the scope ends. The process environment is left alone.

#include <QLocale>

#include <clocale>
#include <string>

namespace korvane::test {

class DecimalCommaLocale {
public:
    DecimalCommaLocale()
    {
        const char* current = std::setlocale(LC_ALL, nullptr);
        savedC_ = current ? current : "C";
        std::setlocale(LC_ALL, "de_DE.UTF-8");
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
    QLocale savedQt_;
    std::string savedC_;
};

} // namespace korvane::test
