// Conversions of settings text: whole numbers with halves to even and a 32-bit range,
// truth words, numbers with blanks around them; failures as ConversionError.
#include "settings/Conversions.h"

#include <QTest>
#include <QVariant>

#include <cfenv>
#include <limits>

namespace {

using Kind = ConversionError::Kind;

// How a row must end: with a value, or with a ConversionError whose kind conversion() maps from
// Mismatch to Kind::TypeMismatch and from Overflow to Kind::Overflow.
enum class Outcome { Value, Mismatch, Overflow };

// Picks the Convert call by the row's function name, so one table covers all three conversions,
// with their results of different types held in a QVariant; any other name stops the whole run
// through qFatal.
QVariant convert(const QString &function, const QString &text)
{
    if (function == QLatin1String("toLong"))
        return Convert::toLong(text);
    if (function == QLatin1String("toBoolean"))
        return Convert::toBoolean(text);
    if (function == QLatin1String("toDouble"))
        return Convert::toDouble(text);
    qFatal("unknown conversion %s", qPrintable(function));
}

} // namespace

// Registers Outcome with the meta-type system, which QTest::addColumn and QFETCH need to carry it
// through the data table.
Q_DECLARE_METATYPE(Outcome)

class tst_Conversions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void conversion_data();
    void conversion();
    void conversionUnderOtherRoundingMode();
    void checkedArithmetic_data();
    void checkedArithmetic();
};

void tst_Conversions::conversion_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QVariant>("expected");

    const auto value = Outcome::Value;
    const auto mismatch = Outcome::Mismatch;
    const auto overflow = Outcome::Overflow;
    // Expected value for error rows; it is never compared, since those rows leave through the
    // catch in conversion().
    const QVariant none;

    QTest::newRow("long 2") << "toLong"
                            << "2" << value << QVariant(2);
    // Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2, while 2.6 is no
    // half and goes to the nearest, 3.
    QTest::newRow("long 2.5 to even") << "toLong"
                                      << "2.5" << value << QVariant(2);
    QTest::newRow("long 3.5 to even") << "toLong"
                                      << "3.5" << value << QVariant(4);
    QTest::newRow("long -2.5 to even") << "toLong"
                                       << "-2.5" << value << QVariant(-2);
    QTest::newRow("long 2.6") << "toLong"
                              << "2.6" << value << QVariant(3);
    QTest::newRow("long blanks around") << "toLong"
                                        << " 7 " << value << QVariant(7);
    QTest::newRow("long plus sign") << "toLong"
                                    << "+5" << value << QVariant(5);
    QTest::newRow("long exponent") << "toLong"
                                   << "1e3" << value << QVariant(1000);
    // &H reads hexadecimal and &O octal: &H10 is 16 and &O17 is 1*8+7 = 15.
    QTest::newRow("long hex") << "toLong"
                              << "&H10" << value << QVariant(16);
    // The row expects four hex digits to be taken as a 16-bit pattern, so &HFFFF gives -1 rather
    // than 65535.
    QTest::newRow("long hex 16-bit pattern") << "toLong"
                                             << "&HFFFF" << value << QVariant(-1);
    QTest::newRow("long octal") << "toLong"
                                << "&O17" << value << QVariant(15);
    QTest::newRow("long max") << "toLong"
                              << "2147483647" << value
                              << QVariant(std::numeric_limits<qint32>::max());
    QTest::newRow("long min") << "toLong"
                              << "-2147483648" << value
                              << QVariant(std::numeric_limits<qint32>::min());
    // One past either end of the 32-bit range overflows, and so does 2147483647.5, which
    // halves-to-even rounds up to 2147483648 because 2147483647 is odd.
    QTest::newRow("long max + 1") << "toLong"
                                  << "2147483648" << overflow << none;
    QTest::newRow("long rounds past max") << "toLong"
                                          << "2147483647.5" << overflow << none;
    QTest::newRow("long min - 1") << "toLong"
                                  << "-2147483649" << overflow << none;
    QTest::newRow("long letters") << "toLong"
                                  << "abc" << mismatch << none;
    QTest::newRow("long empty") << "toLong"
                                << "" << mismatch << none;
    QTest::newRow("long blank") << "toLong"
                                << "   " << mismatch << none;
    // Only blanks at either end are accepted; anything else left over, such as a trailing letter
    // or a blank between digits, is a mismatch.
    QTest::newRow("long trailing letter") << "toLong"
                                          << "1x" << mismatch << none;
    QTest::newRow("long inner blank") << "toLong"
                                      << "1 2" << mismatch << none;
    QTest::newRow("long bare point") << "toLong"
                                     << "." << mismatch << none;
    QTest::newRow("long bare &H") << "toLong"
                                  << "&H" << mismatch << none;
    // The length 7 keeps the NUL and the two digits after it in the string, so the conversion must
    // look at the whole text and not stop at the NUL.
    QTest::newRow("long hex with a NUL inside") << "toLong"
                                               << QString::fromLatin1("&HFF\0FF", 7) << mismatch << none;
    QTest::newRow("long hex with a sign") << "toLong"
                                          << "&H+1F" << mismatch << none;
    QTest::newRow("long hex with a blank after &H") << "toLong"
                                                    << "&H 1F" << mismatch << none;
    QTest::newRow("long hex with 0x") << "toLong"
                                      << "&H0x1F" << mismatch << none;
    // Seventeen hex digits exceed 64 bits; that is an overflow, not a mismatch.
    QTest::newRow("long hex beyond 64 bits") << "toLong"
                                             << "&H10000000000000000" << overflow << none;

    // Numbers are true when nonzero, 2.5 and -1 included; true and false match in any letter case;
    // other words, empty text and truey are mismatches.
    QTest::newRow("bool 0") << "toBoolean"
                            << "0" << value << QVariant(false);
    QTest::newRow("bool 0.0") << "toBoolean"
                              << "0.0" << value << QVariant(false);
    QTest::newRow("bool 1") << "toBoolean"
                            << "1" << value << QVariant(true);
    QTest::newRow("bool -1") << "toBoolean"
                             << "-1" << value << QVariant(true);
    QTest::newRow("bool 2.5") << "toBoolean"
                              << "2.5" << value << QVariant(true);
    QTest::newRow("bool true") << "toBoolean"
                               << "true" << value << QVariant(true);
    QTest::newRow("bool TRUE") << "toBoolean"
                               << "TRUE" << value << QVariant(true);
    QTest::newRow("bool False") << "toBoolean"
                                << "False" << value << QVariant(false);
    QTest::newRow("bool fAlSe") << "toBoolean"
                                << "fAlSe" << value << QVariant(false);
    QTest::newRow("bool yes") << "toBoolean"
                              << "yes" << mismatch << none;
    QTest::newRow("bool empty") << "toBoolean"
                                << "" << mismatch << none;
    QTest::newRow("bool truey") << "toBoolean"
                                << "truey" << mismatch << none;

    // Blanks and leading zeros are accepted; 1e400 lies beyond a double and overflows, while
    // -1e-400 is too small to hold and reads as 0.0.
    QTest::newRow("double blanks and leading zero") << "toDouble"
                                                    << " 01 " << value << QVariant(1.0);
    QTest::newRow("double fraction") << "toDouble"
                                     << "-0.25" << value << QVariant(-0.25);
    QTest::newRow("double exponent sign") << "toDouble"
                                          << "2.5E-1" << value << QVariant(0.25);
    QTest::newRow("double beyond range") << "toDouble"
                                         << "1e400" << overflow << none;
    QTest::newRow("double below range is zero") << "toDouble"
                                                << "-1e-400" << value << QVariant(0.0);
    // An exponent without digits, a comma for the point and the words nan and inf are all
    // mismatches.
    QTest::newRow("double missing exponent") << "toDouble"
                                             << "1e" << mismatch << none;
    QTest::newRow("double comma") << "toDouble"
                                  << "1,5" << mismatch << none;
    QTest::newRow("double nan") << "toDouble"
                                << "nan" << mismatch << none;
    QTest::newRow("double inf") << "toDouble"
                                << "inf" << mismatch << none;
}

// A returned value must belong to a Value row and equal its expected QVariant; a thrown
// ConversionError must belong to an error row and carry the mapped kind. On failure, each QVERIFY2
// shows the unexpected value or the error's text.
void tst_Conversions::conversion()
{
    QFETCH(QString, function);
    QFETCH(QString, text);
    QFETCH(Outcome, outcome);
    QFETCH(QVariant, expected);

    try {
        const QVariant result = convert(function, text);
        QVERIFY2(outcome == Outcome::Value, qPrintable(result.toString()));
        QCOMPARE(result, expected);
    } catch (const ConversionError &error) {
        QVERIFY2(outcome != Outcome::Value, error.what());
        QCOMPARE(error.kind(), outcome == Outcome::Overflow ? Kind::Overflow : Kind::TypeMismatch);
    }
}

// Under FE_UPWARD, rounding that followed the process's mode would turn both 2.5 and 2.4 into 3;
// the test expects 2 for each and checks that the conversion left the mode at FE_UPWARD.
void tst_Conversions::conversionUnderOtherRoundingMode()
{
    // Halves go to even whatever rounding mode the process happens to run under.
    const int saved = std::fegetround();
    std::fesetround(FE_UPWARD);
    const qint32 down = Convert::toLong(QStringLiteral("2.5"));
    const qint32 up = Convert::toLong(QStringLiteral("2.4"));
    const int after = std::fegetround();
    // The old mode goes back before any QCOMPARE, since a failing one returns at once and would
    // leave FE_UPWARD set for the tests that follow.
    std::fesetround(saved);
    QCOMPARE(down, 2);
    QCOMPARE(up, 2);
    QCOMPARE(after, FE_UPWARD);
}

// multiply picks checkedMultiply over checkedAdd; expected is compared only on rows where
// overflows is false.
void tst_Conversions::checkedArithmetic_data()
{
    QTest::addColumn<bool>("multiply");
    QTest::addColumn<qint32>("a");
    QTest::addColumn<qint32>("b");
    QTest::addColumn<bool>("overflows");
    QTest::addColumn<qint32>("expected");

    const qint32 max = std::numeric_limits<qint32>::max();
    const qint32 min = std::numeric_limits<qint32>::min();

    QTest::newRow("add") << false << 2 << 3 << false << 5;
    QTest::newRow("add to max") << false << max - 1 << 1 << false << max;
    QTest::newRow("add past max") << false << max << 1 << true << 0;
    // Subtraction is checkedAdd with a negative b: min + -1 lies one below the range.
    QTest::newRow("subtract past min") << false << min << -1 << true << 0;
    // 35791394 * 60 = 2147483640, seven below max; 35791395 * 60 = 2147483700, past it.
    QTest::newRow("multiply") << true << 35791394 << 60 << false << 2147483640;
    QTest::newRow("multiply past max") << true << 35791395 << 60 << true << 0;
    QTest::newRow("multiply negative") << true << -1 << 60 << false << -60;
    // min * -1 would be 2147483648, one past max.
    QTest::newRow("multiply min by -1") << true << min << -1 << true << 0;
}

// Same pattern as conversion(): a result must come from a row that does not overflow, and any
// ConversionError must be of kind Overflow.
void tst_Conversions::checkedArithmetic()
{
    QFETCH(bool, multiply);
    QFETCH(qint32, a);
    QFETCH(qint32, b);
    QFETCH(bool, overflows);
    QFETCH(qint32, expected);

    try {
        const qint32 result = multiply ? Convert::checkedMultiply(a, b) : Convert::checkedAdd(a, b);
        QVERIFY2(!overflows, qPrintable(QString::number(result)));
        QCOMPARE(result, expected);
    } catch (const ConversionError &error) {
        QVERIFY2(overflows, error.what());
        QCOMPARE(error.kind(), Kind::Overflow);
    }
}

QTEST_GUILESS_MAIN(tst_Conversions)
#include "tst_conversions.moc"
