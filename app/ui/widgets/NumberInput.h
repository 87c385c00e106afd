#pragma once
// Typed numbers read the same on every machine: value boxes and a line-edit
// validator that show a point, take a point or a comma as the decimal
// separator whatever the locale, let a number outside the range be typed
// (it is brought into range when editing ends) and tell why a key was
// refused. GUI thread only.

#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QValidator>

namespace korvane::app::ui {

// Why a key was refused; None for text that is, or may become, a number.
enum class InputRefusal {
    None,
    Character, // not a digit, a leading minus or one decimal separator
    Decimals,  // more decimals than the input keeps (any for whole numbers)
    Digits,    // more whole digits than the largest bound has
};

// What an input takes: decimals kept and its range. A minus is taken only
// where the range has negative values.
struct NumberRule {
    int decimals = 0;
    double minimum = 0.0;
    double maximum = 0.0;
};

// Checks typed text (without prefix or suffix) against the rule; a comma in
// text becomes the decimal point. Leading and trailing spaces are allowed.
InputRefusal checkNumberText(QString& text, const NumberRule& rule);

// A hint naming the rule behind a refusal, for an input called label:
// "Exposure takes up to 2 decimals", "Ratio must be between 1.00 and 2.50".
QString numberRefusalText(const QString& label, const NumberRule& rule, InputRefusal refusal);

// The number in text with a point or a comma as decimal separator.
double parseNumberText(const QString& text, bool* ok);

// A QDoubleSpinBox in the C locale that follows checkNumberText.
class DecimalSpinBox : public QDoubleSpinBox {
    Q_OBJECT

public:
    explicit DecimalSpinBox(QWidget* parent = nullptr);

    // Why the last refused edit was refused; None before any refusal.
    InputRefusal lastRefusal() const { return refusal_; }

    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    double valueFromText(const QString& text) const override;

private:
    mutable InputRefusal refusal_ = InputRefusal::None;
};

// The whole-number counterpart of DecimalSpinBox.
class IntegerSpinBox : public QSpinBox {
    Q_OBJECT

public:
    explicit IntegerSpinBox(QWidget* parent = nullptr);

    InputRefusal lastRefusal() const { return refusal_; }

    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    int valueFromText(const QString& text) const override;

private:
    mutable InputRefusal refusal_ = InputRefusal::None;
};

// The same rule for a plain QLineEdit; Acceptable only inside the range.
class NumberValidator : public QValidator {
    Q_OBJECT

public:
    NumberValidator(const NumberRule& rule, QObject* parent);

    InputRefusal lastRefusal() const { return refusal_; }

    State validate(QString& input, int& pos) const override;

private:
    NumberRule rule_;
    mutable InputRefusal refusal_ = InputRefusal::None;
};

// Why the spin box (a DecimalSpinBox or IntegerSpinBox) refused its last
// key; None for other widgets.
InputRefusal lastInputRefusal(const QObject* input);

} // namespace korvane::app::ui
