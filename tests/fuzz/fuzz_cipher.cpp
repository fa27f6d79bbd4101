// The settings cipher both ways. The first byte chooses the key's length (0: the built-in
// key), the next bytes are the key, the rest is the text, read as code-page bytes for
// enciphering and as cipher text for deciphering.
#include "FuzzCheck.h"

#include "settings/Cipher.h"
#include "settings/CodePage.h"

#include <algorithm>
#include <cctype>

namespace {

bool isBlank(const QString &text)
{
    return text.count(u' ') == text.size();
}

// One group of cipher text as the reader takes it: blanks left out, then the hex digits
// up to the first other character; none at all reads as 0.
char groupByte(QStringView group)
{
    QString digits = group.toString().remove(u' ');
    qsizetype n = 0;
    while (n < digits.size() && digits[n].unicode() < 128 && std::isxdigit(digits[n].unicode()))
        ++n;
    return static_cast<char>(n == 0 ? 0 : digits.left(n).toInt(nullptr, 16));
}

void checkEncipher(const QString &text, const QString &key, qsizetype split)
{
    const QString hex = encryptText(text, key);
    if (isBlank(text)) {
        FUZZ_CHECK(hex.isEmpty(), text << hex);
        return;
    }
    const auto upperHex = [](QChar ch) { return (ch >= u'0' && ch <= u'9') || (ch >= u'A' && ch <= u'F'); };
    FUZZ_CHECK(hex.size() == 2 * text.size() && std::all_of(hex.begin(), hex.end(), upperHex), text << hex);
    FUZZ_CHECK(decryptText(hex, key) == text, text << key << hex << decryptText(hex, key));
    FUZZ_CHECK(decryptText(hex.toLower(), key) == text, text << key << hex);
    // The key repeats: a key written twice over is the same key.
    if (!key.isEmpty())
        FUZZ_CHECK(encryptText(text, key + key) == hex, text << key);
    // Each character is enciphered on its own, so a head enciphers to the head of the whole.
    const QString head = text.left(split);
    if (!isBlank(head))
        FUZZ_CHECK(hex.startsWith(encryptText(head, key)), text << key << split);

    QString crypted = text;
    cryptText(crypted, key);
    FUZZ_CHECK(crypted.size() == text.size(), text << crypted);
    cryptText(crypted, key);
    FUZZ_CHECK(crypted == text, text << key << crypted);
}

void checkDecipher(const QString &hex, const QString &key)
{
    const QString plain = decryptText(hex, key);
    if (isBlank(hex)) {
        FUZZ_CHECK(plain.isEmpty(), hex << plain);
        return;
    }
    QByteArray bytes;
    for (qsizetype i = 0; i < hex.size(); i += 2)
        bytes.append(groupByte(QStringView(hex).mid(i, 2)));
    QString expected = CodePage::decode(bytes);
    cryptText(expected, key);
    FUZZ_CHECK(plain == expected, hex << key << plain << expected);
    FUZZ_CHECK(decryptText(Fuzz::flipAsciiCase(hex), key) == plain, hex << key);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input = Fuzz::bytes(data, size);
    const qsizetype keyLength = input.isEmpty() ? 0 : static_cast<unsigned char>(input[0]) % 8;
    const QByteArray keyBytes = input.mid(1, keyLength);
    const QByteArray textBytes = input.mid(1 + keyLength);
    const QString key = keyLength == 0 ? cipherKey() : CodePage::decode(keyBytes);
    const QString text = CodePage::decode(textBytes);

    // Any byte string survives the code page both ways.
    FUZZ_CHECK(CodePage::encode(text) == textBytes, textBytes.toHex());
    FUZZ_CHECK(CodePage::encode(key) == keyBytes || keyLength == 0, keyBytes.toHex());

    const qsizetype split = textBytes.isEmpty() ? 0 : static_cast<unsigned char>(textBytes[0]) % (text.size() + 1);
    checkEncipher(text, key, split);
    checkDecipher(text, key);
    checkDecipher(QString::fromUtf8(textBytes), key);
    return 0;
}
