/*
 * Typed numbers are judged in two stages: checkNumberText looks at characters and digit counts,
 * and range comes afterwards. Both spin boxes go through validateNumber, which sets prefix and
 * suffix aside, runs that check and then asks the Qt base class; NumberValidator runs the same
 * check on bare text and compares the range itself. A refusal is recorded in refusal_, and
 * numberRefusalText words such a reason for the user. An out-of-range number may stay in a spin
 * box while typing, until fixup clamps it.
 */
#include "app/ui/widgets/NumberInput.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace korvane::app::ui {

namespace {

// Whole digits of the larger bound: 2 for 12, 5 for 11000, 1 for 2.5.
int wholeDigits(const NumberRule& rule)
{
    // The sign is dropped and the larger magnitude counts, so -200 to 50 allows three digits.
    auto bound = static_cast<qint64>(std::floor(std::max(std::fabs(rule.minimum), std::fabs(rule.maximum))));
    int digits = 1;
    while (bound >= 10) {
        bound /= 10;
        ++digits;
    }
    return digits;
}

// The text between a spin box's prefix and suffix.
struct Affixed {
    QString prefix;
    QString body;
    QString suffix;
    QString joined() const { return prefix + body + suffix; }
};

// Only affixes actually found are recorded, so joined() gives back the input exactly when the body
// is unchanged. The suffix is looked for after the prefix is removed, so the two cannot claim the
// same characters.
Affixed splitAffixes(const QString& input, const QString& prefix, const QString& suffix)
{
    Affixed parts{QString(), input, QString()};
    if (!prefix.isEmpty() && parts.body.startsWith(prefix)) {
        parts.prefix = prefix;
        parts.body.remove(0, prefix.size());
    }
    if (!suffix.isEmpty() && parts.body.endsWith(suffix)) {
        parts.suffix = suffix;
        parts.body.chop(suffix.size());
    }
    return parts;
}

// A spin box's check: the rule refuses keys (and turns a comma into the
// point); a number the box cannot hold yet (outside its range) is
// Intermediate, not Invalid, so that the user sees what was typed and
// editing's end brings it into range.
template <typename Box, typename BaseValidate>
QValidator::State validateNumber(const Box& box, const NumberRule& rule, QString& input, int& pos,
                                 InputRefusal& refusal, BaseValidate baseValidate)
{
    Affixed parts = splitAffixes(input, box.prefix(), box.suffix());
    const InputRefusal why = checkNumberText(parts.body, rule);
    // The check worked on a copy of the body, so refused input goes back unaltered. An accepted
    // key does not clear an earlier refusal.
    if (why != InputRefusal::None) {
        refusal = why;
        return QValidator::Invalid;
    }
    // Replacing a comma by a point keeps the length, so the cursor position still holds.
    input = parts.joined();
    const QValidator::State state = baseValidate(input, pos);
    return state == QValidator::Invalid ? QValidator::Intermediate : state;
}

} // namespace

// Judges the shape of the text, not its value: an empty text or a lone minus passes, since either
// can be a step towards a number. With a maximum of 12, "99" passes but "100" has a digit too
// many. Leading zeros count as digits too.
InputRefusal checkNumberText(QString& text, const NumberRule& rule)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Outer spaces are skipped but left in the text; a space between digits is refused as a
    // character.
    while (begin < end && text.at(begin).isSpace())
        ++begin;
    while (end > begin && text.at(end - 1).isSpace())
        --end;
    int whole = 0;
    int fraction = 0;
    bool point = false;
    InputRefusal refusal = InputRefusal::None;
    for (qsizetype i = begin; i < end; ++i) {
        const QChar c = text.at(i);
        if (i == begin && c == QLatin1Char('-') && rule.minimum < 0.0)
            continue;
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            ++(point ? fraction : whole);
            continue;
        }
        // A second separator falls through to the Character refusal below.
        if ((c == QLatin1Char('.') || c == QLatin1Char(',')) && !point) {
            if (rule.decimals <= 0) {
                refusal = InputRefusal::Decimals;
                break;
            }
            point = true;
            text[i] = QLatin1Char('.');
            continue;
        }
        return InputRefusal::Character;
    }
    if (refusal != InputRefusal::None)
        return refusal;
    if (fraction > rule.decimals)
        return InputRefusal::Decimals;
    if (whole > wholeDigits(rule))
        return InputRefusal::Digits;
    return InputRefusal::None;
}

QString numberRefusalText(const QString& label, const NumberRule& rule, InputRefusal refusal)
{
    const auto tr = [](const char* text) { return QCoreApplication::translate("NumberInput", text); };
    switch (refusal) {
    case InputRefusal::None:
        return QString();
    case InputRefusal::Character:
        if (rule.decimals <= 0)
            return tr("%1 takes whole numbers only").arg(label);
        return (rule.minimum < 0.0 ? tr("%1 takes digits, a minus sign and one decimal point or comma")
                                   : tr("%1 takes digits and one decimal point or comma"))
            .arg(label);
    case InputRefusal::Decimals:
        if (rule.decimals <= 0)
            return tr("%1 takes whole numbers only").arg(label);
        // One decimal has its own sentence because the noun is singular.
        if (rule.decimals == 1)
            return tr("%1 takes up to 1 decimal").arg(label);
        return tr("%1 takes up to %2 decimals").arg(label).arg(rule.decimals);
    case InputRefusal::Digits:
        // Bounds are printed with the rule's decimals, so 0 to 12 with one decimal reads 0.0 and
        // 12.0.
        return tr("%1 must be between %2 and %3")
            .arg(label, QString::number(rule.minimum, 'f', std::max(rule.decimals, 0)),
                 QString::number(rule.maximum, 'f', std::max(rule.decimals, 0)));
    }
    return QString();
}

// Accepts either separator whatever the user's locale; text that is no number is reported through
// ok.
double parseNumberText(const QString& text, bool* ok)
{
    QString normal = text.trimmed();
    normal.replace(QLatin1Char(','), QLatin1Char('.'));
    return QLocale::c().toDouble(normal, ok);
}

DecimalSpinBox::DecimalSpinBox(QWidget* parent) : QDoubleSpinBox(parent)
{
    // The C locale makes the box write a decimal point, the form that the check and the parser
    // use.
    setLocale(QLocale::c());
}

QValidator::State DecimalSpinBox::validate(QString& input, int& pos) const
{
    return validateNumber(*this, {decimals(), minimum(), maximum()}, input, pos, refusal_,
                          [this](QString& text, int& at) { return QDoubleSpinBox::validate(text, at); });
}

// Brings typed text into range: "99" in a box of 0 to 12 becomes the text for 12. Text that does
// not parse, such as a lone minus, is left to Qt's own handling.
void DecimalSpinBox::fixup(QString& input) const
{
    Affixed parts = splitAffixes(input, prefix(), suffix());
    bool ok = false;
    const double value = parseNumberText(parts.body, &ok);
    if (!ok) {
        QDoubleSpinBox::fixup(input);
        return;
    }
    parts.body = textFromValue(std::clamp(value, minimum(), maximum()));
    input = parts.joined();
}

double DecimalSpinBox::valueFromText(const QString& text) const
{
    bool ok = false;
    const double value = parseNumberText(splitAffixes(text, prefix(), suffix()).body, &ok);
    // No clamping here; range is handled by validate and fixup.
    return ok ? value : QDoubleSpinBox::valueFromText(text);
}

IntegerSpinBox::IntegerSpinBox(QWidget* parent) : QSpinBox(parent)
{
    setLocale(QLocale::c());
}

QValidator::State IntegerSpinBox::validate(QString& input, int& pos) const
{
    return validateNumber(*this, {0, static_cast<double>(minimum()), static_cast<double>(maximum())}, input, pos,
                          refusal_, [this](QString& text, int& at) { return QSpinBox::validate(text, at); });
}

void IntegerSpinBox::fixup(QString& input) const
{
    Affixed parts = splitAffixes(input, prefix(), suffix());
    bool ok = false;
    // Parsing in 64 bits lets a number too large for int still be read and then clamped, instead
    // of failing.
    const qlonglong value = QLocale::c().toLongLong(parts.body.trimmed(), &ok);
    if (!ok) {
        QSpinBox::fixup(input);
        return;
    }
    parts.body = textFromValue(static_cast<int>(std::clamp<qlonglong>(value, minimum(), maximum())));
    input = parts.joined();
}

int IntegerSpinBox::valueFromText(const QString& text) const
{
    bool ok = false;
    const qlonglong value = QLocale::c().toLongLong(splitAffixes(text, prefix(), suffix()).body.trimmed(), &ok);
    // Clamping comes before the cast, so the value is sure to fit an int.
    return ok ? static_cast<int>(std::clamp<qlonglong>(value, minimum(), maximum())) : QSpinBox::valueFromText(text);
}

NumberValidator::NumberValidator(const NumberRule& rule, QObject* parent) : QValidator(parent), rule_(rule) {}

QValidator::State NumberValidator::validate(QString& input, int& /*pos*/) const
{
    const InputRefusal refusal = checkNumberText(input, rule_);
    if (refusal != InputRefusal::None) {
        refusal_ = refusal;
        return Invalid;
    }
    bool ok = false;
    const double value = parseNumberText(input, &ok);
    // Empty or unfinished text and numbers out of range are Intermediate, so typing can go on;
    // this class does no clamping of its own.
    return ok && value >= rule_.minimum && value <= rule_.maximum ? Acceptable : Intermediate;
}

// An object of another type, or null, gives None, as qobject_cast then yields null.
// NumberValidator is not among the types asked.
InputRefusal lastInputRefusal(const QObject* input)
{
    if (auto* box = qobject_cast<const DecimalSpinBox*>(input))
        return box->lastRefusal();
    if (auto* box = qobject_cast<const IntegerSpinBox*>(input))
        return box->lastRefusal();
    return InputRefusal::None;
}

} // namespace korvane::app::ui
