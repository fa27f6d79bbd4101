// The settings cipher. Fixed rows use the key "12345" (codes 0x31..0x35) so the expected
// hex can be worked out by hand: 'A' 0x41 ^ 0x31 = 0x70.
#include "settings/Cipher.h"
#include "settings/CodePage.h"

#include <QRegularExpression>
#include <QTest>

namespace {
const QString kKey = QStringLiteral("12345");
}

class tst_Cipher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void encrypt_data();
    void encrypt();
    void decrypt_data();
    void decrypt();
    void roundTripWithBuildKey_data();
    void roundTripWithBuildKey();
    void buildKeyIsDefault();
};

void tst_Cipher::encrypt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hex");

    // Worked example with key "12345": 'A' 0x41 ^ '1' 0x31 = 0x70.
    QTest::newRow("one letter") << "A"
                                << "70";
    QTest::newRow("empty") << ""
                           << "";
    // Text that is only blanks gives an empty string, while blanks around other text are
    // enciphered (see " A " below).
    QTest::newRow("all blank") << "   "
                               << "";
    // '0' 0x30 ^ 0x31 = 0x01, written with two digits.
    QTest::newRow("code below 16 gets a leading 0") << "0"
                                                    << "01";
    // 'k' 0x6B ^ 0x31 = 0x5A, and the expected digits are upper case.
    QTest::newRow("hex letters upper case") << "k"
                                            << "5A";
    QTest::newRow("character equal to its key digit") << "1"
                                                      << "00";
    QTest::newRow("the key itself") << "12345"
                                    << "0000000000";
    // The key repeats every five characters. 'F' 0x46 ^ '1' 0x31 = 0x77 and 'K' 0x4B ^ 0x31 =
    // 0x7A.
    QTest::newRow("key reused at 6th and 11th character") << "ABCDEFGHIJK"
                                                          << "707070707077757B7D7F7A";
    // ' ' 0x20 ^ 0x31 = 0x11, 'A' 0x41 ^ 0x32 = 0x73, and ' ' 0x20 ^ 0x33 = 0x13.
    QTest::newRow("outer blanks enciphered") << " A "
                                             << "117313";
    QTest::newRow("mixed text") << "Hello, world"
                                << "79575F585A1D12445B475D56";
    // The character is first mapped to its single Windows-1253 byte, so it still yields one hex
    // pair.
    QTest::newRow("Greek, through Windows-1253") << QStringLiteral("Ω") << "E8";
}

void tst_Cipher::encrypt()
{
    QFETCH(QString, text);
    QFETCH(QString, hex);

    QCOMPARE(encryptText(text, kKey), hex);

    // The in-place transform gives the same codes and undoes itself.
    if (hex.isEmpty())
        return;
    QString work = text;
    cryptText(work, kKey);
    // The transformed text must give, through the code page, exactly the bytes that the hex
    // spells.
    QCOMPARE(QString::fromLatin1(CodePage::encode(work).toHex().toUpper()), hex);
    cryptText(work, kKey);
    QCOMPARE(work, text);
}

void tst_Cipher::decrypt_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("text");

    QTest::newRow("one group") << "70"
                               << "A";
    QTest::newRow("empty") << ""
                           << "";
    // Input made only of blanks decrypts to an empty string.
    QTest::newRow("blank") << "    "
                           << "";
    QTest::newRow("00 is the key digit") << "00"
                                         << "1";
    QTest::newRow("key reused") << "707070707077757B7D7F7A"
                                << "ABCDEFGHIJK";
    QTest::newRow("lower-case hex") << "79575f585a1d12445b475d56"
                                    << "Hello, world";
    QTest::newRow("upper-case hex") << "79575F585A1D12445B475D56"
                                    << "Hello, world";
    // The pair "70" gives 'A'. The lone '7' still takes the second key digit: 0x07 ^ 0x32 = '5'.
    QTest::newRow("odd length: last digit alone") << "707"
                                                  << "A5"; // 0x07 ^ 0x32
    QTest::newRow("non-hex after a digit") << "7G"
                                           << "6"; // 0x07 ^ 0x31
    // The pair "7G" reads 0x07. The pair "G7" starts with a non-hex character and reads 0, so its
    // 7 is lost.
    QTest::newRow("non-hex first reads 0") << "7GG7"
                                           << "62"; // 0x00 ^ 0x32
    // The blank takes a place in the first pair, so " 7" reads 0x07 and "70" forms the second
    // pair.
    QTest::newRow("blank inside a group skipped") << " 770"
                                                  << "6B"; // 0x07, 0x70 ^ 0x32
    QTest::newRow("Greek") << "E8" << QStringLiteral("Ω");
}

void tst_Cipher::decrypt()
{
    QFETCH(QString, hex);
    QFETCH(QString, text);
    QCOMPARE(decryptText(hex, kKey), text);
}

void tst_Cipher::roundTripWithBuildKey_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("port") << "3306";
    QTest::newRow("address") << "127.0.0.1";
    QTest::newRow("Greek") << QStringLiteral("Διαχειριστής Ύψιλον");
    QTest::newRow("outer blanks kept") << "  pad  ";
    QTest::newRow("longest settings value") << QString(254, u'z');
    // Every byte except zero is included, so each character of the code page must survive the
    // round trip.
    QByteArray everyByte;
    for (int b = 1; b < 256; ++b)
        everyByte.append(static_cast<char>(b));
    QTest::newRow("every code-page character") << CodePage::decode(everyByte);
}

void tst_Cipher::roundTripWithBuildKey()
{
    QFETCH(QString, text);

    const QString hex = encryptText(text, cipherKey());
    // Each character becomes one code-page byte and so two hex digits. For example, 254 characters
    // give 508 digits.
    QCOMPARE(hex.size(), 2 * text.size());
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9A-F]*$")).match(hex).hasMatch(),
             qPrintable(hex));
    QCOMPARE(decryptText(hex, cipherKey()), text);
    // Decryption must accept lower-case hex as well.
    QCOMPARE(decryptText(hex.toLower(), cipherKey()), text);
}

void tst_Cipher::buildKeyIsDefault()
{
    // The built-in key must be exactly five decimal digits.
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9]{5}$")).match(cipherKey()).hasMatch(),
             qPrintable(cipherKey()));
    const QString text = QStringLiteral("root");
    QCOMPARE(encryptText(text), encryptText(text, cipherKey()));
    // If the built-in key happens to be "12345", "54321" is used instead, so the two keys always
    // differ.
    const QString otherKey = kKey == cipherKey() ? QStringLiteral("54321") : kKey;
    QVERIFY(encryptText(text) != encryptText(text, otherKey));
    QCOMPARE(decryptText(encryptText(text)), text);
}

QTEST_GUILESS_MAIN(tst_Cipher)
#include "tst_cipher.moc"
