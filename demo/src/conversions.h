// Text conversions and display formats of the demo program.
//
// Pure functions: no widgets, no QApplication, no global state. They turn the text of a box into a
// number the way the buttons read their boxes, and turn records into the texts the displays show.
// Every function here is safe on any input (fuzz entry points call them directly).
#ifndef KIVO_DEMO_CONVERSIONS_H
#define KIVO_DEMO_CONVERSIONS_H

#include <kivo/kivo.h>

#include <QString>

#include <cstdint>
#include <optional>

namespace kivo::demo {

// Outcome of a conversion that may fail. On failure `error` says what was wrong in words that can
// follow the quoted box text ("is not a number", "is out of range 0 to 255").
template <typename T> struct Converted {
    std::optional<T> value;
    QString error;
    explicit operator bool() const { return value.has_value(); }
};

// Rounds to the nearest integer, ties to the even one (2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
double RoundHalfEven(double x);

// Whole-text real: the whole text, blanks around it allowed, must be one number: optional sign,
// digits with at most one decimal point (always a point), optional exponent (E or e, optional
// sign, digits). Fails on empty text, anything else, or a value beyond the double range.
Converted<double> WholeTextReal(const QString& text);

// Whole-text integer: a whole-text real rounded half-even that must fit -32768..32767.
Converted<int16_t> WholeTextInteger(const QString& text);

// Leading number: the number at the start of the text. Leading blanks are skipped and blanks
// between its characters ignored; an optional sign, digits, a decimal point and an exponent are
// read up to the first character that does not fit. Text that does not start with a number gives
// 0. Never fails.
double LeadingNumber(const QString& text);

// A leading number rounded half-even that must fit the range of a data byte (0..255) or of a
// destination address (the signed 32-bit range).
Converted<uint8_t> LeadingNumberByte(const QString& text);
Converted<int32_t> LeadingNumberInt32(const QString& text);

// Decimal text with up to 15 significant digits, as a number is written back into a box:
// 1 -> "1", 3.5 -> "3.5", 0.1 + 0.2 -> "0.3", 1e15 -> "1E+15", 0.00001 -> "1E-05".
QString FormatReal15(double value);

// The display formats below wrap the formatting unit every program shares (format/), so the
// window shows a packet exactly as the tools do.

// "hh:mm:ss" of the time of day of a DateTime (days since 1899-12-30, fraction = time of day):
// the second the stamp falls in, after rounding to whole milliseconds; the date is not shown.
QString FormatTime(DateTime time);

// "00000": at least five digits with leading zeros, the minus sign before them (-1 -> "-00001");
// a longer number is written whole (123456 -> "123456").
QString FormatFiveDigits(int32_t value);

// "000": at least three digits with leading zeros.
QString FormatThreeDigits(int value);

// The caption suffix with the library version: " - DLL Version " + major with one leading blank
// (the sign position of a non-negative number) + "." + minor. Version 1.0 gives
// " - DLL Version  1.0".
QString VersionSuffix(uint8_t major, uint8_t minor);

// Decimal text with one leading blank for a non-negative number, as port numbers are written in
// messages (1 -> " 1", -3 -> "-3").
QString SignedDecimal(int64_t value);

// The text of a box as a message quotes it: whole, in double quotes, up to QuotedInputLimit
// characters (code points); a longer text, such as a paste, is cut to its first
// QuotedInputLimit - 8 characters followed by "..." inside the quotes and its length after them:
// "12345678901234567890123456789012..." (10000 characters).
constexpr int QuotedInputLimit = 40;
QString QuotedInput(const QString& text);

// The eight lines of the received-packet panel; lines end in CR LF except the last.
QString ReceivedPanelText(const RXDataRecord& record);

// One monitor log line for a packet, ending in CR LF:
// "14:05:09 | 00001 | 00004 | 4 | 1 | 0 | 128 " + CR LF.
QString MonitorLine(const RXDataRecord& record);

// The eight lines of the statistics panel, each ending in CR LF. TransmittedBytes is not shown.
QString StatisticsText(const StatisticsRecord& statistics);

// The settings text of a serial port, "9600,N,8,1": baud, parity (N, E, O, M, S), data bits
// (5..8), stop bits (1, 1.5, 2).
struct PortSettings {
    int baud = 9600;
    char parity = 'N';
    int dataBits = 8;
    double stopBits = 1;
};
std::optional<PortSettings> ParsePortSettings(const QString& text);

} // namespace kivo::demo

#endif
