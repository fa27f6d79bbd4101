// The BASIC-style conversions against independent readings of the same text: the C
// library's strtod for decimals, a digit-by-digit reading for &H and &O, 64-bit arithmetic
// for the checked operations.
#include "FuzzCheck.h"

#include "settings/Conversions.h"

#include <QRegularExpression>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

namespace {

// The value when the conversion returned, otherwise the kind it threw; TypeMismatch is the default
// that expectedNumber leaves for text it cannot read.
struct Outcome
{
    std::optional<double> value;
    ConversionError::Kind error = ConversionError::Kind::TypeMismatch;
};

// Only ConversionError is caught; any other exception leaves the target and ends the run.
template<typename F>
Outcome attempt(F &&convert)
{
    Outcome outcome;
    try {
        outcome.value = convert();
    } catch (const ConversionError &e) {
        outcome.error = e.kind();
    }
    return outcome;
}

// With a value in a, b must hold the equal value; without one, b must hold none and carry the same
// error kind.
bool sameOutcome(const Outcome &a, const Outcome &b)
{
    return a.value.has_value() ? b.value == a.value : !b.value && a.error == b.error;
}

// Unlike trimmed(), only spaces and tabs go: "\t 12 \n" becomes "12 \n", since the final blank is
// not at the very end.
QString withoutSpacesAndTabs(const QString &text)
{
    // \z, not $: $ would also match before a final line break.
    static const QRegularExpression ends(QStringLiteral("^[ \\t]+|[ \\t]+\\z"));
    return QString(text).remove(ends);
}

// What toDouble must give for the text, read without it.
Outcome expectedNumber(const QString &text)
{
    const QString s = withoutSpacesAndTabs(text);
    Outcome outcome;
    const bool hex = s.startsWith(QLatin1String("&H"), Qt::CaseInsensitive);
    const bool octal = s.startsWith(QLatin1String("&O"), Qt::CaseInsensitive);
    if (hex || octal) {
        const int radix = hex ? 16 : 8;
        const QString digits = s.mid(2);
        static const QRegularExpression hexDigits(QStringLiteral("^[0-9A-Fa-f]+\\z"));
        static const QRegularExpression octalDigits(QStringLiteral("^[0-7]+\\z"));
        // An empty or out-of-radix digit run, such as "&H" or "&O8", leaves the default
        // TypeMismatch.
        if (!(hex ? hexDigits : octalDigits).match(digits).hasMatch())
            return outcome;
        quint64 value = 0;
        for (const QChar ch : digits) {
            value = value * radix + QString(ch).toUInt(nullptr, radix);
            // Checked after each digit, so the quint64 never wraps: at most 0xFFFFFFFF * 16 + 15
            // is computed.
            if (value > 0xFFFFFFFFULL) {
                outcome.error = ConversionError::Kind::Overflow;
                return outcome;
            }
        }
        // Up to four hex digits' worth is read as 16-bit signed, larger as 32-bit signed: &HFFFF
        // gives -1, &H8000 gives -32768, &H10000 gives 65536, &HFFFFFFFF gives -1.
        outcome.value = value <= 0xFFFF ? double(qint16(quint16(value))) : double(qint32(quint32(value)));
        return outcome;
    }
    // Accepts "1.", ".5" and "-2e+3"; rejects ".", "1e" and "e5".
    static const QRegularExpression decimal(
        QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?\\z"));
    if (!decimal.match(s).hasMatch())
        return outcome;
    const QByteArray ascii = s.toLatin1();
    // strtod returns an infinity for a magnitude beyond double, which is expected as Overflow.
    const double value = std::strtod(ascii.constData(), nullptr);
    if (std::isfinite(value))
        outcome.value = value;
    else
        outcome.error = ConversionError::Kind::Overflow;
    return outcome;
}

// Values whose nearest integer lies more than one beyond the 32-bit range must overflow; the
// one-wide margins leave the values next to each end to the checks below.
void checkRounding(double value)
{
    const Outcome rounded = attempt([&] { return double(Convert::roundToLong(value)); });
    const double nearest = std::floor(value + 0.5);
    if (!std::isfinite(value) || nearest < -2147483648.0 - 1.0 || nearest > 2147483647.0 + 1.0) {
        FUZZ_CHECK(!rounded.value && rounded.error == ConversionError::Kind::Overflow, value);
        return;
    }
    if (!rounded.value) {
        FUZZ_CHECK(rounded.error == ConversionError::Kind::Overflow, value);
        // Only the neighbours of the range's ends are left to decide.
        FUZZ_CHECK(value < -2147483648.5 || value >= 2147483647.5, QString::number(value, 'g', 17));
        return;
    }
    const double r = *rounded.value;
    FUZZ_CHECK(std::fabs(r - value) <= 0.5, QString::number(value, 'g', 17) << r);
    // A tie must round to even: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2.
    if (std::fabs(r - value) == 0.5)
        FUZZ_CHECK(std::fmod(r, 2.0) == 0.0, QString::number(value, 'g', 17) << r);
}

void checkText(const QString &text)
{
    const Outcome number = attempt([&] { return Convert::toDouble(text); });
    const Outcome expected = expectedNumber(text);
    FUZZ_CHECK(sameOutcome(number, expected), text << number.value.value_or(-0.0) << int(number.error)
                                                   << expected.value.value_or(-0.0) << int(expected.error));

    const Outcome whole = attempt([&] { return double(Convert::toLong(text)); });
    const Outcome viaDouble = number.value ? attempt([&] { return double(Convert::roundToLong(*number.value)); })
                                           : number;
    FUZZ_CHECK(sameOutcome(whole, viaDouble), text);
    if (number.value)
        checkRounding(*number.value);

    const Outcome truth = attempt([&] { return double(Convert::toBoolean(text)); });
    const QString word = withoutSpacesAndTabs(text);
    const bool isTrue = word.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    if (isTrue || word.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        FUZZ_CHECK(truth.value == (isTrue ? 1.0 : 0.0), text);
    else if (number.value)
        FUZZ_CHECK(truth.value == (*number.value != 0.0 ? 1.0 : 0.0), text);
    else
        FUZZ_CHECK(!truth.value && truth.error == number.error, text);

    const QString trimmed = Convert::trimBlanks(text);
    FUZZ_CHECK(!trimmed.startsWith(u' ') && !trimmed.endsWith(u' '), text << trimmed);
    // For an all-blank text trimmed is empty, at is 0, and the check demands every character be a
    // space.
    const qsizetype at = text.indexOf(trimmed);
    FUZZ_CHECK(at >= 0 && text.left(at).count(u' ') == at
                   && text.mid(at + trimmed.size()).count(u' ') == text.size() - at - trimmed.size(),
               text << trimmed);
}

void checkArithmetic(qint32 a, qint32 b)
{
    // 64-bit sums and products of two 32-bit values cannot overflow, since a product is at most
    // 2^62 in size.
    const auto fits = [](qint64 v) {
        return v >= std::numeric_limits<qint32>::min() && v <= std::numeric_limits<qint32>::max();
    };
    const Outcome sum = attempt([&] { return double(Convert::checkedAdd(a, b)); });
    const qint64 wideSum = qint64(a) + b;
    FUZZ_CHECK(fits(wideSum) ? sum.value == double(wideSum) : !sum.value && sum.error == ConversionError::Kind::Overflow,
               a << b);
    const Outcome product = attempt([&] { return double(Convert::checkedMultiply(a, b)); });
    const qint64 wideProduct = qint64(a) * b;
    FUZZ_CHECK(fits(wideProduct) ? product.value == double(wideProduct)
                                 : !product.value && product.error == ConversionError::Kind::Overflow,
               a << b);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input = Fuzz::bytes(data, size);
    checkText(QString::fromUtf8(input));
    // Latin-1 maps each byte to one character, so bytes that are invalid UTF-8 still reach the
    // parser.
    checkText(QString::fromLatin1(input));

    if (size >= 8) {
        qint32 a = 0;
        qint32 b = 0;
        // memcpy takes the bytes in host order with no alignment needs; the double may be any bit
        // pattern, NaN and infinities included.
        std::memcpy(&a, data, 4);
        std::memcpy(&b, data + 4, 4);
        checkArithmetic(a, b);
        double d = 0;
        std::memcpy(&d, data, 8);
        checkRounding(d);
    }
    return 0;
}
