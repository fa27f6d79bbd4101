#pragma once

#include <QString>
#include <QtGlobal>

#include <stdexcept>

// Conversions of settings and database text in the classic BASIC manner: numbers may have
// blanks around them, whole numbers round halves to even, truth words ignore case.
// Every failure throws ConversionError, which the handlers that own a failure policy catch.
class ConversionError : public std::runtime_error
{
public:
    enum class Kind { TypeMismatch, Overflow };
    ConversionError(Kind kind, const QString &what);
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

namespace Convert {

// A number from text: optional sign, digits with an optional decimal point and exponent,
// or &H / &O for hex and octal; blanks around it allowed. Anything else: TypeMismatch.
double toDouble(const QString &text);

// Nearest 32-bit integer, halves to the even neighbour; beyond the range: Overflow.
qint32 roundToLong(double value);

// toDouble, then roundToLong.
qint32 toLong(const QString &text);

// "true"/"false" in any case, or a number (0 false, any other true).
bool toBoolean(const QString &text);

// The text without blanks (the space character only) at both ends; tabs and the like stay.
QString trimBlanks(const QString &text);

// 32-bit arithmetic that reports an overflow instead of wrapping.
qint32 checkedAdd(qint32 a, qint32 b);
qint32 checkedMultiply(qint32 a, qint32 b);

} // namespace Convert
