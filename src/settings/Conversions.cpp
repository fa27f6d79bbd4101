#include "Conversions.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <limits>

ConversionError::ConversionError(Kind kind, const QString &what)
    : std::runtime_error(what.toStdString()), m_kind(kind)
{
}

namespace {

[[noreturn]] void mismatch(const QString &text)
{
    throw ConversionError(ConversionError::Kind::TypeMismatch,
                          QStringLiteral("type mismatch: \"%1\" is not a number").arg(text));
}

bool isBlank(QChar ch)
{
    return ch == u' ' || ch == u'\t';
}

QString stripBlanks(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text[start]))
        ++start;
    while (end > start && isBlank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

double radixNumber(QStringView digits, int radix, const QString &original)
{
    // Digits only: the library's reader would also take a sign, blanks or "0x", and stop
    // quietly at a NUL.
    const QLatin1String allowed("0123456789ABCDEF", radix);
    // Example: with radix 8 only the first eight characters of the list pass, so "&O8" or a bare
    // "&H" is a TypeMismatch; lower-case hex digits pass through toUpper.
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [&](QChar ch) {
            return ch.unicode() < 128 && allowed.contains(ch.toUpper());
        }))
        mismatch(original);
    bool ok = false; // with digits only, false means beyond 64 bits
    const qulonglong value = digits.toULongLong(&ok, radix);
    // &H and &O name the bit pattern of a 16- or 32-bit value, as the classic reader does.
    if (ok && value <= 0xFFFF)
        return static_cast<double>(static_cast<qint16>(static_cast<quint16>(value)));
    // Values from 0x10000 up take the 32-bit pattern: &H10000 gives 65536 and &HFFFFFFFF gives -1,
    // while the step above makes &HFFFF -1 and &H8000 -32768.
    if (ok && value <= 0xFFFFFFFFULL)
        return static_cast<double>(static_cast<qint32>(static_cast<quint32>(value)));
    // Beyond 32 bits, or beyond 64 when toULongLong fails, is an Overflow rather than a mismatch.
    throw ConversionError(ConversionError::Kind::Overflow,
                          QStringLiteral("overflow: \"%1\"").arg(original));
}

// At least one mantissa digit is needed and the whole string must be used: ".5" and "5." pass,
// while "." and "1e" fail.
bool isDecimalNumber(const QString &s)
{
    qsizetype i = 0;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
        ++i;
    qsizetype digits = 0;
    while (i < s.size() && s[i].isDigit() && s[i].unicode() < 128) {
        ++i;
        ++digits;
    }
    if (i < s.size() && s[i] == u'.') {
        ++i;
        while (i < s.size() && s[i].unicode() < 128 && s[i].isDigit()) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return false;
    if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
        ++i;
        if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
            ++i;
        qsizetype expDigits = 0;
        while (i < s.size() && s[i].unicode() < 128 && s[i].isDigit()) {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
    }
    return i == s.size();
}

} // namespace

namespace Convert {

double toDouble(const QString &text)
{
    const QString s = stripBlanks(text);
    // The prefix is tested after stripping, so " &h1F " reads as 31.
    if (s.startsWith(QLatin1String("&H"), Qt::CaseInsensitive))
        return radixNumber(QStringView(s).mid(2), 16, text);
    if (s.startsWith(QLatin1String("&O"), Qt::CaseInsensitive))
        return radixNumber(QStringView(s).mid(2), 8, text);
    if (!isDecimalNumber(s))
        mismatch(text);
    bool ok = false;
    const double value = s.toDouble(&ok);
    // The reader fails a number too small for a double as well: that one is simply 0.
    if (!ok && value == 0.0)
        return 0.0;
    // A number too large for a double, such as 1e400, throws Overflow whether the reader fails it
    // or returns infinity.
    if (!ok || !std::isfinite(value))
        throw ConversionError(ConversionError::Kind::Overflow,
                              QStringLiteral("overflow: \"%1\"").arg(text));
    return value;
}

qint32 roundToLong(double value)
{
    // NaN and infinities cannot be rounded, so they count as Overflow.
    if (!std::isfinite(value))
        throw ConversionError(ConversionError::Kind::Overflow, QStringLiteral("overflow"));
    // nearbyint honours the current rounding mode; force to-nearest (halves to even).
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    // Example: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
    const double rounded = std::nearbyint(value);
    std::fesetround(saved);
    // The range is tested after rounding: 2147483647.4 gives 2147483647, but 2147483647.5 rounds
    // to 2147483648 and overflows.
    if (rounded < static_cast<double>(std::numeric_limits<qint32>::min())
        || rounded > static_cast<double>(std::numeric_limits<qint32>::max()))
        throw ConversionError(ConversionError::Kind::Overflow,
                              QStringLiteral("overflow: %1 is beyond 32 bits").arg(value));
    return static_cast<qint32>(rounded);
}

qint32 toLong(const QString &text)
{
    return roundToLong(toDouble(text));
}

bool toBoolean(const QString &text)
{
    const QString s = stripBlanks(text);
    if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    return toDouble(text) != 0.0;
}

QString trimBlanks(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text[start] == u' ')
        ++start;
    while (end > start && text[end - 1] == u' ')
        --end;
    return text.mid(start, end - start);
}

qint32 checkedAdd(qint32 a, qint32 b)
{
    qint32 result = 0;
    // The builtin stores the wrapped sum and returns true on overflow; 2147483647 + 1 throws.
    if (__builtin_add_overflow(a, b, &result))
        throw ConversionError(ConversionError::Kind::Overflow,
                              QStringLiteral("overflow: %1 + %2").arg(a).arg(b));
    return result;
}

qint32 checkedMultiply(qint32 a, qint32 b)
{
    qint32 result = 0;
    if (__builtin_mul_overflow(a, b, &result))
        throw ConversionError(ConversionError::Kind::Overflow,
                              QStringLiteral("overflow: %1 * %2").arg(a).arg(b));
    return result;
}

} // namespace Convert
