// The Windows-1253 table, checked byte by byte against the C library's own converter.
#include "settings/CodePage.h"

#include <QTest>

#include <iconv.h>

#include <optional>

namespace {

// The character glibc's CP1253 gives for one byte, or nothing when it leaves the byte undefined.
std::optional<char32_t> iconvChar(iconv_t cd, unsigned char byte)
{
    // iconv advances the pointers and counts it is given, so they are separate locals; the output
    // has room for two units so a byte that yields two characters still reaches the size check
    // below.
    char in[1] = {static_cast<char>(byte)};
    char32_t out[2] = {};
    char *inPtr = in;
    auto *outPtr = reinterpret_cast<char *>(out);
    size_t inLeft = 1;
    size_t outLeft = sizeof(out);
    // Calling iconv with null buffers returns the converter to its initial state, so nothing left
    // from the previous byte affects this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // A failed conversion, such as a byte with no mapping, counts as undefined.
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1))
        return std::nullopt;
    // Only one written unit is accepted: with 8 bytes of room, one character leaves outLeft at 4,
    // and 8 - 4 = 4 = sizeof(char32_t).
    if (sizeof(out) - outLeft != sizeof(char32_t))
        return std::nullopt;
    return out[0];
}

} // namespace

class tst_CodePage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyByteMatchesIconv();
    void outsideCharactersEncodeAsQuestionMark_data();
    void outsideCharactersEncodeAsQuestionMark();
};

void tst_CodePage::everyByteMatchesIconv()
{
    const iconv_t cd = iconv_open("UTF-32LE", "CP1253");
    if (cd == reinterpret_cast<iconv_t>(-1))
        QSKIP("this C library has no CP1253 converter");

    int defined = 0;
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<unsigned char>(b);
        const QByteArray one(1, static_cast<char>(byte));
        const std::optional<char32_t> expected = iconvChar(cd, byte);
        const QString decoded = CodePage::decode(one);
        // decode must give one character for every byte, undefined ones included, which is what
        // lets encode return each byte below.
        QCOMPARE(decoded.size(), 1);
        if (expected) {
            ++defined;
            QVERIFY2(decoded.at(0).unicode() == *expected,
                     qPrintable(
                             QStringLiteral("byte 0x%1: U+%2, iconv says U+%3")
                                     .arg(b, 2, 16, QLatin1Char('0'))
                                     .arg(decoded.at(0).unicode(), 4, 16, QLatin1Char('0'))
                                     .arg(static_cast<uint>(*expected), 4, 16, QLatin1Char('0'))));
            // The per-character lookups must agree with decode in both directions, checked for
            // defined bytes only.
            QCOMPARE(CodePage::charForByte(byte), decoded.at(0));
            QCOMPARE(CodePage::byteForChar(decoded.at(0)), b);
        }
        // Defined or not, a byte comes back as itself.
        QCOMPARE(CodePage::encode(decoded), one);
    }
    iconv_close(cd);
    // glibc leaves 17 of the 256 bytes undefined; fewer means the comparison above did not run.
    QCOMPARE(defined, 256 - 17);
}

void tst_CodePage::outsideCharactersEncodeAsQuestionMark_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    // Each unencodable character becomes one '?' while its neighbours keep their own bytes.
    QTest::newRow("cyrillic") << QStringLiteral("Жa") << QByteArray("?a");
    QTest::newRow("latin accent") << QStringLiteral("é") << QByteArray("?");
    QTest::newRow("cjk among greek") << QStringLiteral("Ω中ω") << QByteArray("\xD9?\xF9");
    // A row without '?' shows that the Greek letters, the accented one and the euro sign are
    // encoded and not replaced.
    QTest::newRow("greek and euro")
            << QStringLiteral("Άλφα €") << QByteArray("\xA2\xEB\xF6\xE1 \x80");
}

void tst_CodePage::outsideCharactersEncodeAsQuestionMark()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(CodePage::encode(text), bytes);
}

QTEST_GUILESS_MAIN(tst_CodePage)
#include "tst_codepage.moc"
