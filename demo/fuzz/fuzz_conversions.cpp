// Fuzz target: the demo program's text conversions on arbitrary text.
//
// Checked for every text: no crash; each conversion either gives a value in its range or fails
// with an explanation; the conversions agree with one another (a text that is a whole number
// reads the same as a leading number, and the rounded leading number decides exactly when the
// byte and address conversions succeed); and a real written back with 15 significant digits
// reads back as the same number to within that precision.
//
// Input format: the first byte picks the decoding of the rest (UTF-8, Latin-1, or UTF-16 code
// units), so that the conversions also see characters beyond ASCII.
#include "conversions.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace kivo::demo;

[[noreturn]] void Fail(const char* what, const QString& text) {
    std::fprintf(stderr, "conversion check failed: %s for text \"%s\"\n", what,
                 text.toUtf8().constData());
    std::abort();
}

template <typename T> void ExpectClean(const Converted<T>& c, const char* what, const QString& t) {
    if (c && !c.error.isEmpty()) Fail(what, t);
    if (!c && c.error.isEmpty()) Fail(what, t);
}

void Check(const QString& text) {
    const auto real = WholeTextReal(text);
    ExpectClean(real, "whole-text real: value xor explanation", text);
    if (real && !std::isfinite(*real.value)) Fail("whole-text real not finite", text);

    const auto integer = WholeTextInteger(text);
    ExpectClean(integer, "whole-text integer: value xor explanation", text);
    const bool fits16 =
        real && RoundHalfEven(*real.value) >= -32768.0 && RoundHalfEven(*real.value) <= 32767.0;
    if (bool(integer) != fits16) Fail("whole-text integer succeeds exactly when it fits", text);
    if (integer && *integer.value != RoundHalfEven(*real.value))
        Fail("whole-text integer is the rounded real", text);

    const double leading = LeadingNumber(text);
    if (std::isnan(leading)) Fail("leading number is NaN", text);
    if (real && leading != *real.value)
        Fail("a whole number reads the same as a leading one", text);

    const double rounded = RoundHalfEven(leading);
    const auto byte = LeadingNumberByte(text);
    ExpectClean(byte, "leading byte: value xor explanation", text);
    if (bool(byte) != (rounded >= 0.0 && rounded <= 255.0))
        Fail("leading byte succeeds exactly when the rounded number is 0..255", text);
    if (byte && *byte.value != rounded) Fail("leading byte is the rounded number", text);

    const auto address = LeadingNumberInt32(text);
    ExpectClean(address, "leading int32: value xor explanation", text);
    if (bool(address) != (rounded >= -2147483648.0 && rounded <= 2147483647.0))
        Fail("leading int32 succeeds exactly when the rounded number fits", text);
    if (address && *address.value != rounded) Fail("leading int32 is the rounded number", text);

    if (real) {
        // What +1 writes back into the data box must read back as (nearly) the same number.
        const double v = *real.value + 1;
        if (std::isfinite(v)) {
            const QString shown = FormatReal15(v);
            const auto back = WholeTextReal(shown);
            if (!back) Fail("written-back real does not read back", text);
            const double err = std::fabs(*back.value - v);
            if (err > 1e-14 * std::fabs(v) && *back.value != v)
                Fail("written-back real reads back as another number", text);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        Check(QString());
        return 0;
    }
    const char* rest = reinterpret_cast<const char*>(data + 1);
    const qsizetype n = static_cast<qsizetype>(size - 1);
    switch (data[0] % 3) {
    case 0: Check(QString::fromUtf8(rest, n)); break;
    case 1: Check(QString::fromLatin1(rest, n)); break;
    default: {
        QString s;
        for (qsizetype i = 0; i + 1 < n; i += 2)
            s.append(QChar(static_cast<char16_t>(uint8_t(rest[i]) | uint8_t(rest[i + 1]) << 8)));
        Check(s);
        break;
    }
    }
    return 0;
}
