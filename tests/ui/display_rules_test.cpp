// The window's pure rules: the password meter, the size texts, the bar percentages and the parameter
// reading.
#include <QTest>

#include <limits>

#include "ui/parameters.h"
#include "ui/progress_text.h"
#include "ui/strength.h"

using quillvane::ArgonParams;

// Qt Test pairs each slot with the one of the same name ending in _data: the data slot runs once
// and fills a table, then the test slot runs for each row and fetches the cells by column name. A
// cell must have exactly its column's type, hence the quint64 and qint64 braces around plain
// numbers. The slots share no state, so rows can be added or reordered without touching other
// cases.
class DisplayRulesTest : public QObject {
    Q_OBJECT

  private slots:
    // The expected values follow length times log2 of the pool, rounded to the nearest bit. The
    // pool grows by 26 for lower case, 26 for upper case, 10 for digits and 33 for anything not
    // alphanumeric. Eight lower case letters give 8 x 4.70 = 37.6, so 38; "a b" has a pool of 26 +
    // 33 = 59 and gives 3 x 5.88 = 17.6, so 18.
    void entropy_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("bits");
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("eight lower case") << "abcdefgh" << 38;
        QTest::newRow("ten mixed") << "aB3$efghij" << 66;
        QTest::newRow("letter space letter") << "a b" << 18;  // pool 59
        QTest::newRow("three lower") << "abc" << 14;
        QTest::newRow("three upper") << "ABC" << 14;
        QTest::newRow("three digits") << "123" << 10;
        QTest::newRow("spaces only") << "   " << 15;        // pool 33
        QTest::newRow("control character") << "\t" << 5;    // not alphanumeric
        QTest::newRow("lower and upper") << "aA" << 11;     // pool 52
        QTest::newRow("lower and digit") << "a1" << 10;     // pool 36: 10.34
        QTest::newRow("all four classes") << "aA1!" << 26;  // pool 95
        // Ideographs count as letters but have no case, so they add to no class. Alone they leave
        // the pool empty, which must give 0 rather than a logarithm of zero; beside "a" they still
        // add to the length: 2 x 4.70 = 9.4, so 9.
        QTest::newRow("ideographs only") << "\u6f22\u5b57\u6f22\u5b57\u6f22" << 0;
        QTest::newRow("vulgar fraction adds nothing") << "\u00bd\u00bd" << 0;
        QTest::newRow("ideograph with lower") << "a\u6f22" << 9;  // pool 26, two characters
        QTest::newRow("Greek lower case") << "\u03b1\u03b2" << 9;
        QTest::newRow("Cyrillic upper case") << "\u0416\u0416\u0416" << 14;
        QTest::newRow("Arabic-Indic digits") << "\u0661\u0662\u0663" << 10;
        QTest::newRow("superscript two is a digit") << "\u00b2" << 3;       // numeric type Digit
        QTest::newRow("ordinal indicator is lower case") << "\u00aa" << 5;  // Lowercase, category Lo
        QTest::newRow("Roman numeral is upper case") << "\u2160" << 5;      // Uppercase, category Nl
        QTest::newRow("emoji counts once") << "\U0001F600" << 5;            // one code point, pool 33
        QTest::newRow("emoji beside letters") << "ab\U0001F600" << 18;      // three code points, pool 59
        // Each of these letters takes two UTF-16 units in a QString. Counting units would give 4 x
        // 4.70, so 19; the expected 9 holds only when code points are counted and classed.
        QTest::newRow("mathematical bold a") << "\U0001D41A\U0001D41A" << 9;
    }

    void entropy() {
        QFETCH(QString, password);
        QFETCH(int, bits);
        QCOMPARE(quillvane::password_entropy_bits(password), bits);
    }

    // Full strength is 128 bits and fractions are cut, not rounded: 38 x 100 / 128 = 29.7 gives
    // 29, and 127 still shows 99, so 100 appears only once 128 is reached.
    void percent_data() {
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("percent");
        QTest::newRow("negative") << -5 << 0;
        QTest::newRow("zero") << 0 << 0;
        QTest::newRow("one") << 1 << 0;
        QTest::newRow("two") << 2 << 1;
        QTest::newRow("38") << 38 << 29;
        QTest::newRow("66") << 66 << 51;
        QTest::newRow("127") << 127 << 99;
        QTest::newRow("128") << 128 << 100;
        // The largest int times 100 does not fit an int, so the upper limit has to hold without
        // that product overflowing.
        QTest::newRow("huge") << std::numeric_limits<int>::max() << 100;
    }

    void percent() {
        QFETCH(int, bits);
        QFETCH(int, percent);
        QCOMPARE(quillvane::strength_to_percent(bits), percent);
    }

    void fmt_bytes_data() {
        QTest::addColumn<quint64>("n");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << quint64{0ULL} << "0 B";
        QTest::newRow("1023") << quint64{1023ULL} << "1023 B";
        QTest::newRow("1024") << quint64{1024ULL} << "1.00 KiB";
        QTest::newRow("1536") << quint64{1536ULL} << "1.50 KiB";
        // 1152 / 1024 is exactly 1.125 and 1408 / 1024 exactly 1.375, both without error in
        // binary, so these two rows are true ties and pin the rounding to the even last digit:
        // 1.12 and 1.38.
        QTest::newRow("1152 half to even, down") << quint64{1152ULL} << "1.12 KiB";
        QTest::newRow("1408 half to even, up") << quint64{1408ULL} << "1.38 KiB";
        // The unit is chosen from the byte count before rounding: one byte short of 1 MiB stays in
        // KiB even though 1023.999 then prints as 1024.00.
        QTest::newRow("1048575") << quint64{1048575ULL} << "1024.00 KiB";
        QTest::newRow("2 MiB") << quint64{2097152ULL} << "2.00 MiB";
        QTest::newRow("2 MiB + 1") << quint64{2097153ULL} << "2.00 MiB";
        QTest::newRow("5 MiB") << quint64{5242880ULL} << "5.00 MiB";
        QTest::newRow("1 GiB") << quint64{1073741824ULL} << "1.00 GiB";
        QTest::newRow("2 TiB") << quint64{2199023255552ULL} << "2.00 TiB";
        QTest::newRow("1 PiB") << quint64{1125899906842624ULL} << "1.00 PiB";
        QTest::newRow("largest stays in PiB") << std::numeric_limits<quint64>::max() << "16384.00 PiB";
    }

    void fmt_bytes() {
        QFETCH(quint64, n);
        QFETCH(QString, text);
        QCOMPARE(quillvane::fmt_bytes(n), text);
    }

    void total_percent_data() {
        QTest::addColumn<qint64>("current");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("percent");
        QTest::newRow("1 of 3") << qint64{1} << qint64{3} << 33;
        QTest::newRow("2 of 3") << qint64{2} << qint64{3} << 66;
        // In floating point 29 / 100 * 100 comes out just below 29 and would be cut to 28; this
        // row requires the exact quotient.
        QTest::newRow("29 of 100") << qint64{29} << qint64{100} << 29;
        QTest::newRow("3 of 3") << qint64{3} << qint64{3} << 100;
        // A total of zero must give 0 and must not be divided by.
        QTest::newRow("no files") << qint64{0} << qint64{0} << 0;
        QTest::newRow("beyond the total") << qint64{5} << qint64{3} << 100;
    }

    void total_percent() {
        QFETCH(qint64, current);
        QFETCH(qint64, total);
        QFETCH(int, percent);
        QCOMPARE(quillvane::total_percent(current, total), percent);
    }

    void byte_percent_data() {
        constexpr quint64 max = std::numeric_limits<quint64>::max();
        QTest::addColumn<quint64>("done");
        QTest::addColumn<quint64>("total");
        QTest::addColumn<int>("percent");
        QTest::newRow("half") << quint64{5242880ULL} << quint64{10485760ULL} << 50;
        QTest::newRow("just under one percent") << quint64{99ULL} << quint64{10000ULL} << 0;
        QTest::newRow("above the total") << quint64{20ULL} << quint64{10ULL} << 100;
        // Near the top of 64 bits, done times 100 would wrap, and as doubles both numbers would
        // round to the same value and show 100 too early. The bar must still say 99 here.
        QTest::newRow("largest, almost done") << max - 1 << max << 99;
        QTest::newRow("largest, done") << max << max << 100;
        QTest::newRow("largest, a third") << max / 3 << max << 33;
    }

    void byte_percent() {
        QFETCH(quint64, done);
        QFETCH(quint64, total);
        QFETCH(int, percent);
        QCOMPARE(quillvane::byte_percent(done, total), percent);
    }

    // The accepted ranges, ends included, are 1 to 10 for t, 32768 to 1048576 for m and 1 to 16
    // for p. The rejected rows spoil one field and keep the other two valid, so each failure has a
    // single cause.
    void argon_params_data() {
        QTest::addColumn<QString>("t");
        QTest::addColumn<QString>("m");
        QTest::addColumn<QString>("p");
        QTest::addColumn<bool>("valid");
        QTest::newRow("defaults") << "5"
                                  << "262144"
                                  << "6" << true;
        QTest::newRow("lowest") << "1"
                                << "32768"
                                << "1" << true;
        QTest::newRow("highest") << "10"
                                 << "1048576"
                                 << "16" << true;
        QTest::newRow("spaces around") << " 3 "
                                       << "\t65536"
                                       << "2\n"
                                       << true;
        QTest::newRow("plus sign") << "+2"
                                   << "32768"
                                   << "1" << true;
        QTest::newRow("t zero") << "0"
                                << "262144"
                                << "6" << false;
        QTest::newRow("t eleven") << "11"
                                  << "262144"
                                  << "6" << false;
        QTest::newRow("m too small") << "5"
                                     << "32767"
                                     << "6" << false;
        QTest::newRow("m too large") << "5"
                                     << "1048577"
                                     << "6" << false;
        QTest::newRow("p zero") << "5"
                                << "262144"
                                << "0" << false;
        QTest::newRow("p seventeen") << "5"
                                     << "262144"
                                     << "17" << false;
        QTest::newRow("negative") << "-5"
                                  << "262144"
                                  << "6" << false;
        QTest::newRow("empty") << ""
                               << "262144"
                               << "6" << false;
        QTest::newRow("decimal point") << "5"
                                       << "262144.0"
                                       << "6" << false;
        QTest::newRow("letters") << "five"
                                 << "262144"
                                 << "6" << false;
        // A number too long for 64 bits must be refused as such, not wrapped round into the valid
        // range.
        QTest::newRow("beyond 64 bits") << "5"
                                        << "99999999999999999999999"
                                        << "6" << false;
        QTest::newRow("inner space") << "5"
                                     << "262 144"
                                     << "6" << false;
    }

    void argon_params() {
        QFETCH(QString, t);
        QFETCH(QString, m);
        QFETCH(QString, p);
        QFETCH(bool, valid);
        const auto params = quillvane::_parse_argon_params(t, m, p);
        // QCOMPARE leaves the function when it fails, so the dereference below is reached for a
        // valid row only when a value is present.
        QCOMPARE(params.has_value(), valid);
        if (valid) {
            // The expected numbers are read from the row's own text, trimmed because Qt's
            // conversion is not what is under test, so valid rows need no extra columns.
            const ArgonParams expected{static_cast<std::uint32_t>(t.trimmed().toUInt()),
                                       static_cast<std::uint32_t>(m.trimmed().toUInt()),
                                       static_cast<std::uint32_t>(p.trimmed().toUInt())};
            QVERIFY(*params == expected);
        }
    }
};

// The rules need no window, so the test runs on a core application without a display platform.
QTEST_GUILESS_MAIN(DisplayRulesTest)
#include "display_rules_test.moc"
