#include "conversions.h"

#include <kivo/format/format.h>

#include <QStringList>

#include <charconv>
#include <cmath>
#include <string>

namespace kivo::demo {

namespace {

bool IsBlank(QChar c) {
    // Line breaks do not count here, unlike in IsLeadingBlank, so WholeTextReal refuses a 5
    // followed by a newline.
    return c == u' ' || c == u'\t';
}

// Blanks that the leading-number reading ignores anywhere inside the number.
bool IsLeadingBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

bool IsDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// A number taken apart: sign, mantissa digits with the position of the decimal point, and a
// decimal exponent. Kept as text so the value is rounded once, by the standard parser.
struct NumberText {
    bool negative = false;
    std::string digits;  // mantissa digits without the point
    // The value is 0.digits times ten to the power pointAt + exponent: 12.5 is kept as 125 with
    // pointAt 2, and .5 as 5 with pointAt 0.
    int64_t pointAt = 0; // number of mantissa digits before the point
    int64_t exponent = 0;
};

// Adds one exponent digit, saturating far beyond any double's range.
void AddExponentDigit(int64_t& exponent, int digit) {
    // The last digit accepted can lift the value to 999999999 at most, which keeps the int64_t
    // sums in ValueOf far from overflow.
    if (exponent < 100000000) exponent = exponent * 10 + digit;
}

// The value of a number text as the nearest double; overflow gives an infinity and underflow 0.
double ValueOf(const NumberText& n) {
    const auto firstNonZero = n.digits.find_first_not_of('0');
    if (firstNonZero == std::string::npos) return n.negative ? -0.0 : 0.0;
    // Decimal magnitude of the leading digit, to tell an overflow from an underflow.
    const int64_t magnitude = n.pointAt - static_cast<int64_t>(firstNonZero) + n.exponent;
    // The number is normalised to start at its first non-zero digit: 0.05 arrives as digits 005
    // with pointAt 1, loses two zeros and becomes .5e-1. std::from_chars ignores the locale, so
    // the point is read as a decimal point everywhere.
    std::string text = n.negative ? "-" : "";
    text += '.';
    text += n.digits.substr(firstNonZero);
    text += 'e';
    text += std::to_string(n.pointAt - static_cast<int64_t>(firstNonZero) + n.exponent);
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // std::from_chars reports too large and too small with the same code and leaves value
    // untouched. The sign of magnitude tells them apart: 1e399 has magnitude 400 and becomes
    // infinity, 1e-400 has -399 and becomes 0.
    if (result.ec == std::errc::result_out_of_range) {
        if (magnitude > 0) return n.negative ? -HUGE_VAL : HUGE_VAL;
        return n.negative ? -0.0 : 0.0;
    }
    return value;
}

// Reads a number from text[i] on, as far as it fits: [sign] digits [. digits] [E [sign] digits].
// With skipBlanks, blanks inside the number are passed over. Returns false when no mantissa digit
// was seen; i is left after the last character that belongs to the number.
bool ScanNumber(const QString& text, qsizetype& i, bool skipBlanks, NumberText& out) {
    const qsizetype size = text.size();
    auto skip = [&](qsizetype& k) {
        if (skipBlanks)
            while (k < size && IsLeadingBlank(text[k]))
                ++k;
    };
    skip(i);
    if (i < size && (text[i] == u'+' || text[i] == u'-')) {
        out.negative = text[i] == u'-';
        ++i;
    }
    bool anyDigit = false;
    bool seenPoint = false;
    for (;;) {
        // k looks ahead past blanks, and i follows only when the character after them fits, so
        // blanks behind the number are not taken as part of it.
        qsizetype k = i;
        skip(k);
        if (k < size && IsDigit(text[k])) {
            out.digits += static_cast<char>(text[k].unicode());
            if (!seenPoint) ++out.pointAt;
            anyDigit = true;
            i = k + 1;
        } else if (k < size && text[k] == u'.' && !seenPoint) {
            seenPoint = true;
            i = k + 1;
        } else {
            break;
        }
    }
    // A lone sign or point ends here. i and out may already have changed, so callers must ignore
    // both on false.
    if (!anyDigit) return false;
    // The exponent belongs to the number only when at least one digit follows the E.
    qsizetype k = i;
    // The exponent is read with k, and i moves only once a digit was found. For 12e the scan ends
    // at i = 2, so LeadingNumber gives 12 while WholeTextReal sees a character left over and
    // fails.
    skip(k);
    if (k < size && (text[k] == u'e' || text[k] == u'E')) {
        ++k;
        skip(k);
        bool negativeExponent = false;
        if (k < size && (text[k] == u'+' || text[k] == u'-')) {
            negativeExponent = text[k] == u'-';
            ++k;
        }
        int64_t exponent = 0;
        bool anyExponentDigit = false;
        for (;;) {
            qsizetype m = k;
            skip(m);
            if (m < size && IsDigit(text[m])) {
                AddExponentDigit(exponent, text[m].digitValue());
                anyExponentDigit = true;
                k = m + 1;
            } else {
                break;
            }
        }
        if (anyExponentDigit) {
            out.exponent = negativeExponent ? -exponent : exponent;
            i = k;
        }
    }
    return true;
}

QString RangeError(const char* range) {
    return QStringLiteral("is out of range ") + range;
}

} // namespace

double RoundHalfEven(double x) {
    // An infinity minus its own floor would be NaN; passed through unchanged, it fails the
    // callers' range checks.
    if (!std::isfinite(x)) return x;
    const double floor = std::floor(x);
    const double diff = x - floor;
    if (diff < 0.5) return floor;
    if (diff > 0.5) return floor + 1;
    // std::fmod keeps the sign of floor, so an odd negative floor gives -1, and comparing with 0
    // works for both signs. For -2.5 floor is -3 and the result is -2.
    return std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
}

Converted<double> WholeTextReal(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    const QString trimmed = text.mid(begin, end - begin);
    NumberText number;
    qsizetype i = 0;
    if (trimmed.isEmpty() || !ScanNumber(trimmed, i, false, number) || i != trimmed.size())
        return {std::nullopt, QStringLiteral("is not a number")};
    const double value = ValueOf(number);
    if (!std::isfinite(value)) return {std::nullopt, QStringLiteral("is too large a number")};
    return {value, {}};
}

Converted<int16_t> WholeTextInteger(const QString& text) {
    const auto real = WholeTextReal(text);
    if (!real) return {std::nullopt, real.error};
    const double rounded = RoundHalfEven(*real.value);
    // The rounded value is checked before the cast, since casting a double outside the target
    // range is undefined. 32767.5 rounds to 32768 and fails, while -32768.5 rounds to -32768 and
    // fits.
    if (!(rounded >= -32768.0 && rounded <= 32767.0))
        return {std::nullopt, RangeError("-32768 to 32767")};
    return {static_cast<int16_t>(rounded), {}};
}

double LeadingNumber(const QString& text) {
    NumberText number;
    qsizetype i = 0;
    if (!ScanNumber(text, i, true, number)) return 0.0;
    return ValueOf(number);
}

Converted<uint8_t> LeadingNumberByte(const QString& text) {
    const double rounded = RoundHalfEven(LeadingNumber(text));
    // Text without a number passes as 0, and so does -0.5, which ties to 0; 255.5 ties to 256 and
    // fails.
    if (!(rounded >= 0.0 && rounded <= 255.0)) return {std::nullopt, RangeError("0 to 255")};
    return {static_cast<uint8_t>(rounded), {}};
}

Converted<int32_t> LeadingNumberInt32(const QString& text) {
    const double rounded = RoundHalfEven(LeadingNumber(text));
    if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0))
        return {std::nullopt, RangeError("-2147483648 to 2147483647")};
    return {static_cast<int32_t>(rounded), {}};
}

QString FormatReal15(double value) {
    if (value == 0) return QStringLiteral("0"); // also for -0, which a box shows as 0
    char buffer[64];
    // The general format drops trailing zeros and switches to an exponent from 1E+15 up and below
    // 0.0001, so the result stays well inside the 64 bytes.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    QString out = QString::fromLatin1(buffer, result.ptr - buffer);
    return out.replace(u'e', u'E');
}

QString FormatTime(DateTime time) {
    return QString::fromStdString(kivo::format::TimeOfDay(time));
}

QString FormatFiveDigits(int32_t value) {
    return QString::fromStdString(kivo::format::FiveDigits(value));
}

QString FormatThreeDigits(int value) {
    return QString::fromStdString(kivo::format::ThreeDigits(value));
}

QString SignedDecimal(int64_t value) {
    return value < 0 ? QString::number(value) : QStringLiteral(" ") + QString::number(value);
}

QString QuotedInput(const QString& text) {
    const QList<uint> points = text.toUcs4();
    const auto quote = QStringLiteral("\"");
    if (points.size() <= QuotedInputLimit) return quote + text + quote;
    const QList<uint> head = points.first(QuotedInputLimit - 8);
    return quote +
           QString::fromUcs4(reinterpret_cast<const char32_t*>(head.constData()), head.size()) +
           QStringLiteral("...\" (%1 characters)").arg(points.size());
}

QString VersionSuffix(uint8_t major, uint8_t minor) {
    return QStringLiteral(" - DLL Version ") + SignedDecimal(major) + QStringLiteral(".") +
           QString::number(minor);
}

QString ReceivedPanelText(const RXDataRecord& r) {
    const QString crlf = QStringLiteral("\r\n");
    // The panel shows the first data byte alone, whatever NumOfDataBytes says.
    return QStringLiteral(" Source Address........: ") + QString::number(r.SourceAddress) + crlf +
           QStringLiteral(" Destination Address...: ") + QString::number(r.DestinationAddress) +
           crlf + QStringLiteral(" Number of Databytes...: ") + QString::number(r.NumOfDataBytes) +
           crlf + QStringLiteral(" Data Byte value (DB1).: ") + QString::number(r.DataBytes[0]) +
           crlf + QStringLiteral(" Error detection method: ") + QString::number(r.EDM) + crlf +
           QStringLiteral(" ACK/NAK...............: ") + QString::number(r.ACK) + crlf +
           QStringLiteral(" Command mode bit......: ") + QString::number(r.CMD) + crlf +
           QStringLiteral(" Time received.........: ") + FormatTime(r.Time);
}

QString MonitorLine(const RXDataRecord& r) {
    return QString::fromStdString(kivo::format::MonitorLine(r, kivo::format::WindowLineEnd));
}

QString StatisticsText(const StatisticsRecord& s) {
    return QString::fromStdString(kivo::format::StatisticsText(s, kivo::format::WindowLineEnd));
}

std::optional<PortSettings> ParsePortSettings(const QString& text) {
    const QStringList parts = text.split(u',');
    if (parts.size() != 4) return std::nullopt;
    PortSettings s;
    bool ok = false;
    s.baud = parts[0].trimmed().toInt(&ok);
    if (!ok || s.baud <= 0) return std::nullopt;
    const QString parity = parts[1].trimmed().toUpper();
    // The size is checked before parity[0] is read, as an empty field would have no first
    // character. Lower case passes because of toUpper.
    if (parity.size() != 1 || !QStringLiteral("NEOMS").contains(parity[0])) return std::nullopt;
    s.parity = static_cast<char>(parity[0].unicode());
    s.dataBits = parts[2].trimmed().toInt(&ok);
    if (!ok || s.dataBits < 5 || s.dataBits > 8) return std::nullopt;
    const QString stop = parts[3].trimmed();
    // Stop bits are compared as text, so 1.0 is rejected although 1 is accepted.
    if (stop == QLatin1String("1"))
        s.stopBits = 1;
    else if (stop == QLatin1String("1.5"))
        s.stopBits = 1.5;
    else if (stop == QLatin1String("2"))
        s.stopBits = 2;
    else
        return std::nullopt;
    return s;
}

} // namespace kivo::demo
