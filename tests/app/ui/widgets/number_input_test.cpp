// Typed numbers: which keys a number box refuses and why, with a comma taken
// as the decimal point; and the hint that names the rule.
#include <gtest/gtest.h>

#include "app/ui/widgets/NumberInput.h"

namespace ui = korvane::app::ui;
using ui::InputRefusal;

namespace {

TEST(NumberInput, RefusesKeysByTheirRuleAndTakesACommaAsThePoint)
{
    // A rule holds the number of decimals, the lowest and the highest value. The bounds also limit
    // the digits before the point: 12 allows two, -100 three, 11000 five and 2.5 one. A minus sign
    // is taken only where the lowest value is negative.
    const ui::NumberRule exposure{2, -5.0, 12.0};
    const ui::NumberRule contrast{0, -100.0, 100.0};
    const ui::NumberRule whiteBalance{0, 2000.0, 11000.0};
    const ui::NumberRule ratio{2, 1.0, 2.5};
    const struct {
        ui::NumberRule rule;
        const char* text;
        InputRefusal refusal;
        // Null for refused texts, whose content after the check is left open.
        const char* stored; // the text as kept when not refused
    } cases[] = {
        {exposure, "1,25", InputRefusal::None, "1.25"},
        {exposure, " -0,5 ", InputRefusal::None, " -0.5 "},
        {exposure, "99", InputRefusal::None, "99"}, // outside the range: brought into it at the end
        {exposure, "", InputRefusal::None, ""},
        {exposure, "-", InputRefusal::None, "-"},
        {exposure, "1.", InputRefusal::None, "1."},
        {exposure, "999", InputRefusal::Digits, nullptr},
        {exposure, "1.255", InputRefusal::Decimals, nullptr},
        {exposure, "1,2,", InputRefusal::Character, nullptr},
        {exposure, "1.2.", InputRefusal::Character, nullptr},
        {exposure, "1e3", InputRefusal::Character, nullptr},
        {exposure, "--1", InputRefusal::Character, nullptr},
        {exposure, "+1", InputRefusal::Character, nullptr},
        {exposure, "1 5", InputRefusal::Character, nullptr},
        {contrast, "-500", InputRefusal::None, "-500"},
        {contrast, "-5000", InputRefusal::Digits, nullptr},
        {contrast, "1,5", InputRefusal::Decimals, nullptr},
        {contrast, "1.", InputRefusal::Decimals, nullptr},
        {whiteBalance, "99999", InputRefusal::None, "99999"},
        {whiteBalance, "100000", InputRefusal::Digits, nullptr},
        {whiteBalance, "-1", InputRefusal::Character, nullptr},
        {ratio, "1,85", InputRefusal::None, "1.85"},
        {ratio, "3", InputRefusal::None, "3"},
        {ratio, "10", InputRefusal::Digits, nullptr},
        {ratio, "-1", InputRefusal::Character, nullptr},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, because the check rewrites the text in place: "1,25" becomes
        // "1.25", while the blanks around " -0,5 " stay.
        QString text = QString::fromLatin1(c.text);
        // Must run before the comparison below, which looks at the text as this call left it. A
        // second separator is refused as a character even where decimals are still free, as in
        // "1,2,".
        EXPECT_EQ(ui::checkNumberText(text, c.rule), c.refusal) << c.text;
        if (c.stored)
            EXPECT_EQ(text, QString::fromLatin1(c.stored)) << c.text;
    }
}

TEST(NumberInput, ParsesAPointOrAComma)
{
    for (const char* text : {"1.5", "1,5", " 1,5 "}) {
        // Starts out false, so the parser has to set it; in the failing case further down it
        // starts out true for the same reason.
        bool ok = false;
        EXPECT_DOUBLE_EQ(ui::parseNumberText(QString::fromLatin1(text), &ok), 1.5) << text;
        EXPECT_TRUE(ok) << text;
    }
    bool ok = true;
    // Only the flag is checked; the number returned for a text that does not parse is not relied
    // on.
    ui::parseNumberText(QStringLiteral("1,5,"), &ok);
    EXPECT_FALSE(ok);
}

TEST(NumberInput, TheHintNamesTheRule)
{
    // The decimals and the sign of the lowest value shape the wording. Without decimals, a wrong
    // character and a wrong decimal get the same hint; the minus sign is mentioned only for a
    // negative minimum; one decimal takes the singular; and bounds are written with the rule's
    // decimals, so 2.5 reads 2.50. No refusal gives an empty text.
    const struct {
        ui::NumberRule rule;
        InputRefusal refusal;
        const char* hint;
    } cases[] = {
        {{2, -5.0, 12.0}, InputRefusal::Character, "Exposure takes digits, a minus sign and one decimal point or comma"},
        {{2, 1.0, 2.5}, InputRefusal::Character, "Exposure takes digits and one decimal point or comma"},
        {{0, -100.0, 100.0}, InputRefusal::Character, "Exposure takes whole numbers only"},
        {{0, -100.0, 100.0}, InputRefusal::Decimals, "Exposure takes whole numbers only"},
        {{1, -16.0, 16.0}, InputRefusal::Decimals, "Exposure takes up to 1 decimal"},
        {{2, -5.0, 12.0}, InputRefusal::Decimals, "Exposure takes up to 2 decimals"},
        {{2, 1.0, 2.5}, InputRefusal::Digits, "Exposure must be between 1.00 and 2.50"},
        {{2, 1.0, 2.5}, InputRefusal::None, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::numberRefusalText(QStringLiteral("Exposure"), c.rule, c.refusal), QString::fromLatin1(c.hint))
            << c.hint;
}

} // namespace
