/*
 * Checks the two conversions between doubles and decimal text, NumberToText for writing and
 * ParseDecimal for reading. Tables fix the expected text or value, and a round trip ties the two
 * together. One test repeats some checks under a C locale with a decimal comma; the locale and
 * LOCPATH belong to the whole process, so that test resets both when it ends.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "frontend/NumberText.h"
#include "frontend/TaskError.h"
#include "tests/frontend/ModuleFixture.h"

namespace fieldtab {
namespace {

struct Written {
    double value;
    const char* text;
};

TEST(NumberTextTest, WritesAtMostFifteenDigitsWithoutTrailingZeros) {
    // Rounding comes before the zeros are dropped: 0.6000000000000001 needs sixteen digits, so
    // fifteen leave 0.6. Plain notation holds for 0.0001 and for the fifteen digits of
    // 123456789012345; 0.00001 and 1e15 take an exponent of at least two digits. Negative zero
    // loses its sign.
    const Written cases[] = {
        {0, "0"},
        {-0.0, "0"},
        {1, "1"},
        {2, "2"},
        {-1.5, "-1.5"},
        {0.1, "0.1"},
        {0.6000000000000001, "0.6"},
        {0.30000000000000004, "0.3"},
        {1.9999999999999998, "2"},
        {0.9999999999999999, "1"},
        {2.1999999999999997, "2.2"},
        {1.0 / 3, "0.333333333333333"},
        {-2.0 / 3, "-0.666666666666667"},
        {123456789012345, "123456789012345"},
        {0.0001, "0.0001"},
        {0.00015, "0.00015"},
        {0.00001, "1E-05"},
        {-1.5e-5, "-1.5E-05"},
        {1e15, "1E+15"},
        {1234567890123456, "1.23456789012346E+15"},
        {1e20, "1E+20"},
        {1e100, "1E+100"},
        {-2.5e-300, "-2.5E-300"},
        {std::numeric_limits<double>::max(), "1.79769313486232E+308"},
        {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
    };
    for (const Written& c : cases) EXPECT_EQ(NumberToText(c.value), c.text) << c.text;
}

TEST(NumberTextTest, WrittenNumbersReadBackAsTheSameFifteenDigits) {
    for (double value : {0.1, -7.25, 1e-5, 3.14159265358979, 6.02214076e23, -1e-300}) {
        auto back = ParseDecimal(NumberToText(value));
        // Must be fatal, as the next line dereferences the optional.
        ASSERT_TRUE(back) << NumberToText(value);
        // Fifteen significant digits move a value by at most 5e-15 of itself, so the bound is
        // relative; a fixed one could not suit both 1e-300 and 6e23.
        EXPECT_NEAR(*back, value, std::abs(value) * 1e-14);
    }
}

TEST(NumberTextTest, ValuesThatAreNoNumbersAreRefused) {
    for (double value :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(testing::ErrorOf([&] { NumberToText(value); }).number, kErrNotANumber)
            << "written: " << value;
    }
}

// Sets the C locale of the process to one with a decimal comma; when none is
// installed, one is compiled from the system's locale sources into folder.
bool UseDecimalCommaLocale(const QTemporaryDir& folder) {
    // A failed setlocale returns null and leaves the locale as it was, so the next name can be
    // tried.
    for (const char* name : {"de_DE.UTF-8", "ru_RU.UTF-8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_ALL, name)) return true;
    // The last path component must equal the name given to setlocale below, which is looked up
    // under LOCPATH.
    QString target = folder.path() + QStringLiteral("/de_DE.UTF-8");
    if (QProcess::execute(QStringLiteral("localedef"),
                          {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                           QStringLiteral("UTF-8"), target}) != 0)
        return false;
    setenv("LOCPATH", folder.path().toLocal8Bit().constData(), 1);
    return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

TEST(NumberTextTest, ThePeriodStaysWhateverTheLocale) {
    // Holds any locale compiled here, and is deleted only when the test returns, after the reset.
    QTemporaryDir folder;
    if (!UseDecimalCommaLocale(folder)) GTEST_SKIP() << "no locale with a decimal comma";
    char printed[16];
    std::snprintf(printed, sizeof printed, "%g", 1.5);
    // Without this proof that the comma is in force, the checks below could pass under an ordinary
    // locale.
    EXPECT_STREQ(printed, "1,5") << "the process now writes a decimal comma";
    EXPECT_EQ(NumberToText(-1.25), "-1.25");
    EXPECT_EQ(NumberToText(1.5e-7), "1.5E-07");
    EXPECT_EQ(ParseDecimal("2.5"), 2.5);
    EXPECT_EQ(ParseDecimal("2,5"), std::nullopt);
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
}

struct Read {
    const char* text;
    std::optional<double> value;
};

TEST(NumberTextTest, ReadsWholeDecimalNumbersOnly) {
    // The whole text must match: "1 " and "1.2.3" fail despite a valid start. One side of the
    // period may be empty, not both, and 1e400 is refused, not read as infinity.
    const Read cases[] = {
        {"0", 0.0},
        {"0.1", 0.1},
        {"-0.1", -0.1},
        {"+3", 3.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"1.2346e+05", 123460.0},
        {"1.2346E+005", 123460.0},
        {"1.2346e-100", 1.2346e-100},
        {"7e3", 7000.0},
        {"", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"inf", std::nullopt},
        {"-nan", std::nullopt},
        {"0x10", std::nullopt},
        {"1,5", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.2.3", std::nullopt},
        {"--1", std::nullopt},
        {"+-1", std::nullopt},
        {"abc", std::nullopt},
        {"1e400", std::nullopt},
    };
    for (const Read& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
}  // namespace fieldtab
