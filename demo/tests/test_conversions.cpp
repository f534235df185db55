// The text conversions and display formats, as tables.
#include "conversions.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace kivo::demo;

// Checks the functions of conversions.h one by one, without a window or a library call. Qt Test
// runs each slot that has a _data partner once per row of that partner's table, and the slot
// fetches the columns by name, so a column's name and type must agree with the QFETCH line that
// reads it. The receivedPanel and statistics slots have no table: each fills one record and
// compares the whole text. The slots share no state, so their order does not matter. The main
// function at the end makes no application object, so what is tested here has to work without one.
class TestConversions : public QObject {
    Q_OBJECT
  private slots:
    void roundHalfEven_data();
    void roundHalfEven();
    void wholeTextInteger_data();
    void wholeTextInteger();
    void wholeTextReal_data();
    void wholeTextReal();
    void leadingNumber_data();
    void leadingNumber();
    void leadingNumberRanges_data();
    void leadingNumberRanges();
    void formatReal15_data();
    void formatReal15();
    void formats_data();
    void formats();
    void quotedInput_data();
    void quotedInput();
    void time_data();
    void time();
    void receivedPanel();
    void monitorLine_data();
    void monitorLine();
    void statistics();
    void portSettings_data();
    void portSettings();
};

// A tie goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4, while 2.5001 is past the tie and
// gives 3. The ties 254.5 and 255.5 stand at the upper end of a byte; the second becomes 256,
// which is why the text "255.5" is out of range as a data byte further down. The row with 1e300
// fails if the rounding goes through an integer type, since none holds such a value.
void TestConversions::roundHalfEven_data() {
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("rounded");
    QTest::newRow("0.5") << 0.5 << 0.0;
    QTest::newRow("1.5") << 1.5 << 2.0;
    QTest::newRow("2.5") << 2.5 << 2.0;
    QTest::newRow("3.5") << 3.5 << 4.0;
    QTest::newRow("-0.5") << -0.5 << 0.0;
    QTest::newRow("-1.5") << -1.5 << -2.0;
    QTest::newRow("-2.5") << -2.5 << -2.0;
    QTest::newRow("2.4999") << 2.4999 << 2.0;
    QTest::newRow("2.5001") << 2.5001 << 3.0;
    QTest::newRow("255.5") << 255.5 << 256.0;
    QTest::newRow("254.5") << 254.5 << 254.0;
    QTest::newRow("huge") << 1e300 << 1e300;
}

void TestConversions::roundHalfEven() {
    QFETCH(double, x);
    QFETCH(double, rounded);
    // QCOMPARE allows doubles a tiny relative difference, but next to an expected 0 that leaves no
    // room, so 0.5 and -0.5 must give a zero. A zero of either sign passes.
    QCOMPARE(RoundHalfEven(x), rounded);
}

// Source Address box: the whole text is one number, rounded half-even, -32768..32767.
void TestConversions::wholeTextInteger_data() {
    // In rows with ok false the value 0 is a filler that is not compared; in rows with ok true the
    // same holds for the empty error. The messages are compared as whole texts, so each failing
    // row also fixes which of the reasons is reported.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("error");
    const QString notNumber = QStringLiteral("is not a number");
    const QString range = QStringLiteral("is out of range -32768 to 32767");
    QTest::newRow("1") << "1" << true << 1 << "";
    QTest::newRow("blanks around") << "  7 \t" << true << 7 << "";
    QTest::newRow("-1") << "-1" << true << -1 << "";
    QTest::newRow("plus sign") << "+12" << true << 12 << "";
    QTest::newRow("1.5 to even") << "1.5" << true << 2 << "";
    QTest::newRow("2.5 to even") << "2.5" << true << 2 << "";
    QTest::newRow("-2.5 to even") << "-2.5" << true << -2 << "";
    QTest::newRow("point first") << ".6" << true << 1 << "";
    QTest::newRow("point last") << "3." << true << 3 << "";
    QTest::newRow("exponent") << "1e2" << true << 100 << "";
    QTest::newRow("exponent upper") << "15E-1" << true << 2 << "";
    QTest::newRow("max") << "32767" << true << 32767 << "";
    QTest::newRow("min") << "-32768" << true << -32768 << "";
    // The range is checked after rounding, not before. 32767.4 lies above the maximum but becomes
    // 32767 and passes, and -32768.5 is a tie that goes to the even -32768 and passes too. The tie
    // 32767.5 goes to the even 32768, one above the maximum, and fails.
    QTest::newRow("max by rounding") << "32767.4" << true << 32767 << "";
    QTest::newRow("min by rounding down") << "-32768.5" << true << -32768 << "";
    QTest::newRow("above max by rounding") << "32767.5" << false << 0 << range;
    QTest::newRow("40000") << "40000" << false << 0 << range;
    QTest::newRow("-32769") << "-32769" << false << 0 << range;
    QTest::newRow("empty") << "" << false << 0 << notNumber;
    QTest::newRow("blanks only") << "   " << false << 0 << notNumber;
    QTest::newRow("letters") << "abc" << false << 0 << notNumber;
    QTest::newRow("trailing letters") << "12abc" << false << 0 << notNumber;
    QTest::newRow("blank inside") << "1 2" << false << 0 << notNumber;
    QTest::newRow("sign only") << "-" << false << 0 << notNumber;
    QTest::newRow("point only") << "." << false << 0 << notNumber;
    QTest::newRow("two points") << "1.2.3" << false << 0 << notNumber;
    QTest::newRow("exponent without digits") << "1e" << false << 0 << notNumber;
    QTest::newRow("comma") << "1,5" << false << 0 << notNumber;
    // The text is a well-formed number, but it is beyond the largest double (about 1.8E+308), so
    // it gets a message of its own instead of the one about the range.
    QTest::newRow("too large a double") << "1e400" << false << 0 << "is too large a number";
}

void TestConversions::wholeTextInteger() {
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, value);
    QFETCH(QString, error);
    const auto result = WholeTextInteger(text);
    QCOMPARE(bool(result), ok);
    // A failed QCOMPARE returns from the slot, so the value is dereferenced only when the
    // conversion has really delivered one.
    if (ok)
        QCOMPARE(int(*result.value), value);
    else
        QCOMPARE(result.error, error);
}

// +1 reads the data box as a real; the sum goes back with up to 15 significant digits.
void TestConversions::wholeTextReal_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");
    QTest::newRow("0") << "0" << true << 0.0;
    QTest::newRow("2.5") << "2.5" << true << 2.5;
    QTest::newRow("blanks around") << " -3.25 " << true << -3.25;
    QTest::newRow("exponent") << "2.5e3" << true << 2500.0;
    QTest::newRow("negative exponent") << "25e-1" << true << 2.5;
    // These digits run on along the exact value of the double nearest to 0.1, so reading them must
    // give that same double. Extra digits are neither an error nor a source of drift.
    QTest::newRow("many digits") << "0.1000000000000000055511151231257827" << true << 0.1;
    // Too small is not a failure but 0, while too large is one, as the overflow row shows. The two
    // exponents of twenty digits do not even fit a 64-bit integer, so they also check that the
    // size of the exponent itself does no harm.
    QTest::newRow("tiny underflows to 0") << "1e-400" << true << 0.0;
    QTest::newRow("long exponent") << "1e-99999999999999999999" << true << 0.0;
    QTest::newRow("abc") << "abc" << false << 0.0;
    QTest::newRow("12abc") << "12abc" << false << 0.0;
    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("hex prefix") << "&H10" << false << 0.0;
    QTest::newRow("infinity") << "inf" << false << 0.0;
    QTest::newRow("overflow") << "1e99999999999999999999" << false << 0.0;
}

void TestConversions::wholeTextReal() {
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(double, value);
    const auto result = WholeTextReal(text);
    QCOMPARE(bool(result), ok);
    if (ok) QCOMPARE(*result.value, value);
}

// Data, Command and Destination Address boxes: the number at the start of the text.
void TestConversions::leadingNumber_data() {
    // There is no ok column because this conversion cannot fail: a text that does not start with a
    // number counts as 0. Blanks and tabs are skipped even between digits, so "1 2 3" is 123, and
    // reading stops at the first character that cannot continue the number, so "3 4x5" is 34.
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::newRow("0") << "0" << 0.0;
    QTest::newRow("128") << "128" << 128.0;
    QTest::newRow("12abc") << "12abc" << 12.0;
    QTest::newRow("abc") << "abc" << 0.0;
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("leading blanks") << "   42" << 42.0;
    QTest::newRow("blanks between digits") << "1 2 3" << 123.0;
    QTest::newRow("tab and blanks") << "\t1\t 0" << 10.0;
    QTest::newRow("blank after sign") << "- 5" << -5.0;
    QTest::newRow("fraction") << "1.5" << 1.5;
    QTest::newRow("blanks around point") << "2 . 5" << 2.5;
    QTest::newRow("stops at second point") << "1.2.3" << 1.2;
    QTest::newRow("exponent") << "1e2x" << 100.0;
    QTest::newRow("exponent with sign") << "25E-1" << 2.5;
    // An exponent counts only with at least one digit behind it. In "7e" and "7e+" the letter ends
    // the number and 7 remains, while "1e2x" takes the exponent, stops at the x and gives 100.
    QTest::newRow("e without digits stays out") << "7e" << 7.0;
    QTest::newRow("e sign without digits stays out") << "7e+" << 7.0;
    QTest::newRow("sign only") << "-" << 0.0;
    QTest::newRow("point only") << "." << 0.0;
    QTest::newRow("point then digit") << ".5" << 0.5;
    QTest::newRow("comma is not a point") << "1,5" << 1.0;
    QTest::newRow("hex prefix is not read") << "&H10" << 0.0;
    QTest::newRow("letters stop it") << "3 4x5" << 34.0;
    QTest::newRow("minus later is no sign") << "5-3" << 5.0;
}

void TestConversions::leadingNumber() {
    QFETCH(QString, text);
    QFETCH(double, value);
    QCOMPARE(LeadingNumber(text), value);
}

void TestConversions::leadingNumberRanges_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("byte");          // -1: the data byte conversion fails
    QTest::addColumn<qlonglong>("address"); // out of int32: the address conversion fails
    // 2 to the power of 40 lies outside int32, so a row with this value makes fits false in the
    // test and no column for the failure is needed.
    const qlonglong bad = qlonglong(1) << 40;
    QTest::newRow("0") << "0" << 0 << 0LL;
    QTest::newRow("12abc") << "12abc" << 12 << 12LL;
    QTest::newRow("1.5 to 2") << "1.5" << 2 << 2LL;
    QTest::newRow("2.5 to 2") << "2.5" << 2 << 2LL;
    QTest::newRow("255") << "255" << 255 << 255LL;
    // One text can fail as a byte and still be good as an address: 255.5 is rounded to 256 first,
    // which is one too many for the byte but an ordinary address. At the lower end -0.5 rounds to
    // 0 and is a valid byte, while -1 is not.
    QTest::newRow("255.5 to 256") << "255.5" << -1 << 256LL;
    QTest::newRow("256") << "256" << -1 << 256LL;
    QTest::newRow("-0.5 to 0") << "-0.5" << 0 << 0LL;
    QTest::newRow("-1") << "-1" << -1 << -1LL;
    QTest::newRow("abc") << "abc" << 0 << 0LL;
    QTest::newRow("int32 max") << "2147483647" << -1 << 2147483647LL;
    QTest::newRow("int32 min") << "-2147483648" << -1 << -2147483648LL;
    QTest::newRow("int32 max + 1") << "2147483648" << -1 << bad;
    QTest::newRow("5e9") << "5e9" << -1 << bad;
    // Even a number beyond the range of a double is reported here with the ordinary range message,
    // unlike in the whole-text conversion.
    QTest::newRow("1e400") << "1e400" << -1 << bad;
}

void TestConversions::leadingNumberRanges() {
    QFETCH(QString, text);
    QFETCH(int, byte);
    QFETCH(qlonglong, address);
    const auto b = LeadingNumberByte(text);
    QCOMPARE(bool(b), byte >= 0);
    if (b)
        QCOMPARE(int(*b.value), byte);
    else
        QCOMPARE(b.error, QStringLiteral("is out of range 0 to 255"));
    const auto a = LeadingNumberInt32(text);
    const bool fits = address >= INT32_MIN && address <= INT32_MAX;
    QCOMPARE(bool(a), fits);
    if (a)
        QCOMPARE(qlonglong(*a.value), address);
    else
        QCOMPARE(a.error, QStringLiteral("is out of range -2147483648 to 2147483647"));
}

void TestConversions::formatReal15_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("1") << 1.0 << "1";
    QTest::newRow("3.5") << 3.5 << "3.5";
    QTest::newRow("256") << 256.0 << "256";
    QTest::newRow("-0.5") << -0.5 << "-0.5";
    QTest::newRow("zero") << 0.0 << "0";
    QTest::newRow("negative zero") << -0.0 << "0";
    // The double sum is slightly above 0.3 (0.30000000000000004 with 17 digits). Rounding to 15
    // significant digits hides that, and the trailing zeros are dropped.
    QTest::newRow("0.1 + 0.2") << 0.1 + 0.2 << "0.3";
    QTest::newRow("15 digits") << 123456789012345.0 << "123456789012345";
    // Up to 15 digits before the point are written plainly; a value that needs 16 changes to
    // exponent form, rounded to 15 digits, so 1e15 becomes "1E+15". At the small end 0.0001 is
    // still plain and 0.00001 is not. The exponent has a sign and at least two digits, three where
    // needed.
    QTest::newRow("16 digits") << 1234567890123456.0 << "1.23456789012346E+15";
    QTest::newRow("1e15") << 1e15 << "1E+15";
    QTest::newRow("0.0001") << 0.0001 << "0.0001";
    QTest::newRow("0.00001") << 0.00001 << "1E-05";
    QTest::newRow("third") << 1.0 / 3 << "0.333333333333333";
    QTest::newRow("max") << std::numeric_limits<double>::max() << "1.79769313486232E+308";
}

void TestConversions::formatReal15() {
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(FormatReal15(value), text);
}

void TestConversions::formats_data() {
    // The widths are minimums, so 123456 is never cut. A minus sign comes on top of the digits: -1
    // with five digits is "-00001", six characters. The signed form puts a blank where the minus
    // would stand, so positive and negative numbers line up.
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("five");
    QTest::addColumn<QString>("three");
    QTest::addColumn<QString>("signedDecimal");
    QTest::newRow("0") << 0 << "00000"
                       << "000"
                       << " 0";
    QTest::newRow("1") << 1 << "00001"
                       << "001"
                       << " 1";
    QTest::newRow("-1") << -1 << "-00001"
                        << "-001"
                        << "-1";
    QTest::newRow("255") << 255 << "00255"
                         << "255"
                         << " 255";
    QTest::newRow("123456") << 123456 << "123456"
                            << "123456"
                            << " 123456";
    // The magnitude of the smallest int does not fit an int, so a format that negates the value as
    // an int before writing its digits would overflow here.
    QTest::newRow("int min") << INT32_MIN << "-2147483648"
                             << "-2147483648"
                             << "-2147483648";
}

void TestConversions::formats() {
    QFETCH(int, value);
    QFETCH(QString, five);
    QFETCH(QString, three);
    QFETCH(QString, signedDecimal);
    QCOMPARE(FormatFiveDigits(value), five);
    QCOMPARE(FormatThreeDigits(value), three);
    QCOMPARE(SignedDecimal(value), signedDecimal);
}

// A box's text in a message: whole up to the limit, else cut, marked and counted in characters
// (a character beyond the basic plane is one, and is never split).
void TestConversions::quotedInput_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("quoted");
    const QString face = QString::fromUtf8("\xf0\x9f\x98\x80"); // one character, two UTF-16 units
    QTest::newRow("empty") << ""
                           << "\"\"";
    QTest::newRow("short") << "abc"
                           << "\"abc\"";
    // Forty characters are the longest text shown whole. The next row has 41 and keeps only the
    // first 32, so a cut text is clearly shorter than the limit, and the count in brackets is that
    // of the whole text.
    QTest::newRow("at the limit") << QString(40, u'7') << "\"" + QString(40, u'7') + "\"";
    QTest::newRow("one beyond") << QString(41, u'7')
                                << "\"" + QString(32, u'7') + "...\" (41 characters)";
    QTest::newRow("pasted 10000 digits")
        << QString(10000, u'9') << "\"" + QString(32, u'9') + "...\" (10000 characters)";
    // Forty of these characters are 80 UTF-16 units, so a limit taken from QString::size() would
    // wrongly cut this row. In the next row the cut after 32 characters falls after 64 units.
    QTest::newRow("40 wide characters") << face.repeated(40) << "\"" + face.repeated(40) + "\"";
    QTest::newRow("41 wide characters")
        << face.repeated(41) << "\"" + face.repeated(32) + "...\" (41 characters)";
}

void TestConversions::quotedInput() {
    QFETCH(QString, text);
    QFETCH(QString, quoted);
    QCOMPARE(QuotedInput(text), quoted);
}

void TestConversions::time_data() {
    QTest::addColumn<double>("time");
    QTest::addColumn<QString>("text");
    // Times are counted in days, and the part after the point is the time of day: 0.5 is noon and
    // 0.25 is six o'clock. The row for 14:05:09 adds 50709 seconds, a fraction that a double
    // cannot hold exactly.
    const double second = 1.0 / 86400;
    QTest::newRow("midnight") << 45000.0 << "00:00:00";
    QTest::newRow("noon") << 45000.5 << "12:00:00";
    QTest::newRow("14:05:09") << 45000.0 + (14 * 3600 + 5 * 60 + 9) * second << "14:05:09";
    QTest::newRow("date not shown") << 2.0 + 0.25 << "06:00:00";
    // The second a stamp falls in, as the tools show it: rounded to milliseconds, then cut.
    QTest::newRow("within a second") << 45000.0 + 59.6 * second << "00:00:59";
    // Rounded to milliseconds, 8.9999999 seconds become 9.000 and show as 09; cutting at once
    // would show 08. The row with 59.6 seconds guards the other side: it must stay at 59 and not
    // be rounded up to the next minute.
    QTest::newRow("a hair below the second") << 45000.0 + (9 - 1e-7) * second << "00:00:09";
    QTest::newRow("last second of the day") << 45000.0 + 86399.2 * second << "23:59:59";
    // For a negative time the fraction counts without its sign: -1.25 has the fraction 0.25 and
    // shows 06:00:00, not 18:00:00.
    QTest::newRow("before 1899-12-30") << -1.25 << "06:00:00";
    QTest::newRow("not a number") << std::nan("") << "00:00:00";
}

void TestConversions::time() {
    QFETCH(double, time);
    QFETCH(QString, text);
    QCOMPARE(FormatTime(time), text);
}

void TestConversions::receivedPanel() {
    RXDataRecord r{};
    r.SourceAddress = -1;
    r.DestinationAddress = 1;
    r.NumOfDataBytes = 1;
    r.DataBytes[0] = 77;
    r.EDM = 4;
    r.ACK = 1;
    r.CMD = 0;
    r.Time = 45000.5;
    // The lines are joined by CR LF and the last one has no line end, unlike in the statistics
    // text. The first element of DataBytes is the one labelled DB1.
    QCOMPARE(ReceivedPanelText(r), QStringLiteral(" Source Address........: -1\r\n"
                                                  " Destination Address...: 1\r\n"
                                                  " Number of Databytes...: 1\r\n"
                                                  " Data Byte value (DB1).: 77\r\n"
                                                  " Error detection method: 4\r\n"
                                                  " ACK/NAK...............: 1\r\n"
                                                  " Command mode bit......: 0\r\n"
                                                  " Time received.........: 12:00:00"));
    QCOMPARE(VersionSuffix(1, 0), QStringLiteral(" - DLL Version  1.0"));
    QCOMPARE(VersionSuffix(2, 15), QStringLiteral(" - DLL Version  2.15"));
}

void TestConversions::monitorLine_data() {
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("destination");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("line");
    const QString t = QStringLiteral("14:05:09");
    QTest::newRow("one byte") << 1 << 4 << 1 << t + " | 00001 | 00004 | 4 | 1 | 0 | 128 \r\n";
    QTest::newRow("no source") << -1 << 4 << 1 << t + " | -00001 | 00004 | 4 | 1 | 0 | 128 \r\n";
    QTest::newRow("wide destination")
        << 1 << 123456 << 1 << t + " | 00001 | 123456 | 4 | 1 | 0 | 128 \r\n";
    QTest::newRow("no data bytes") << 1 << 4 << 0 << t + " | 00001 | 00004 | 4 | 1 | 0 | \r\n";
    QString sixteen = t + " | 00001 | 00004 | 4 | 1 | 0 | 128 ";
    // The record built in the test holds 128 at index 0 and the index itself in every later byte,
    // so sixteen bytes must read 128, 001, 002 and so on up to 015, each followed by a blank.
    for (int k = 1; k < 16; ++k)
        sixteen += FormatThreeDigits(k) + u' ';
    QTest::newRow("sixteen bytes") << 1 << 4 << 16 << sixteen + "\r\n";
    // A count beyond the record cannot come from the library; it is cut at 512 bytes.
    QString all = t + " | 00001 | 00004 | 4 | 1 | 0 | 128 ";
    // A byte holds the index modulo 256, so the expected text starts again at 000 for index 256
    // and ends with 255 for index 511.
    for (int k = 1; k < 512; ++k)
        all += FormatThreeDigits(k % 256) + u' ';
    QTest::newRow("count beyond the record") << 1 << 4 << 30000 << all + "\r\n";
    QTest::newRow("negative count") << 1 << 4 << -5 << t + " | 00001 | 00004 | 4 | 1 | 0 | \r\n";
}

void TestConversions::monitorLine() {
    QFETCH(int, source);
    QFETCH(int, destination);
    QFETCH(int, count);
    QFETCH(QString, line);
    RXDataRecord r{};
    r.SourceAddress = source;
    r.DestinationAddress = destination;
    // The count field has 16 bits, so the values in the table must fit it; 30000 and -5 do. A
    // negative count has to show no data bytes at all, just like 0.
    r.NumOfDataBytes = static_cast<int16_t>(count);
    r.DataBytes[0] = 128;
    for (int k = 1; k < 512; ++k)
        r.DataBytes[k] = static_cast<uint8_t>(k);
    r.EDM = 4;
    r.ACK = 1;
    r.CMD = 0;
    r.Time = 45000.0 + (14 * 3600 + 5 * 60 + 9) / 86400.0;
    QCOMPARE(MonitorLine(r), line);
}

void TestConversions::statistics() {
    StatisticsRecord s{};
    s.RejectedPackets = 1;
    s.TransmittedPackets = 2;
    s.ReceivedPackets = 3;
    s.TotalPackets = 5;
    s.RejectedBytes = -7;
    s.TransmittedBytes = 999; // not shown
    s.ReceivedBytes = 24;
    s.TotalBytes = 2147483647;
    s.StatisticsSince = 45000.75;
    // Every line ends with CR LF, the last one included. Negative counters and the largest int are
    // written as they are, without padding, and 45000.75 is three quarters of a day, so 18:00:00.
    QCOMPARE(StatisticsText(s), QStringLiteral("Rejected Packets.: 1\r\n"
                                               "Transmitted......: 2\r\n"
                                               "Received.........: 3\r\n"
                                               "Total Packets....: 5\r\n"
                                               "Rejected Bytes...: -7\r\n"
                                               "Received Bytes...: 24\r\n"
                                               "Total Bytes......: 2147483647\r\n"
                                               "Statistics since.: 18:00:00\r\n"));
}

void TestConversions::portSettings_data() {
    // The fields are baud rate, parity, data bits and stop bits. A small parity letter is
    // accepted, and so are 1.5 stop bits. In the failing rows the baud value 0 is a filler that
    // the test does not compare.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("baud");
    QTest::newRow("9600,N,8,1") << "9600,N,8,1" << true << 9600;
    QTest::newRow("19200,e,7,2") << "19200,e,7,2" << true << 19200;
    QTest::newRow("1.5 stop bits") << "9600,N,8,1.5" << true << 9600;
    QTest::newRow("bad parity") << "9600,X,8,1" << false << 0;
    QTest::newRow("bad data bits") << "9600,N,9,1" << false << 0;
    QTest::newRow("bad stop bits") << "9600,N,8,3" << false << 0;
    QTest::newRow("zero baud") << "0,N,8,1" << false << 0;
    QTest::newRow("too few fields") << "9600,N,8" << false << 0;
}

void TestConversions::portSettings() {
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, baud);
    const auto s = ParsePortSettings(text);
    QCOMPARE(s.has_value(), ok);
    if (ok) QCOMPARE(s->baud, baud);
}

QTEST_APPLESS_MAIN(TestConversions)
#include "test_conversions.moc"
