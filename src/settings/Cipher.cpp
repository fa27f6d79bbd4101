/*
 * Turns text into code-page bytes, combines them by exclusive-or with the key's bytes repeated
 * over their length, and writes or reads the result as hex; cryptText does the same transform in
 * place without hex. decryptText reverses encryptText for text the code page holds, apart from
 * blank text, which both turn into an empty string.
 */
#include "Cipher.h"

#include "CodePage.h"

namespace {

// Only the space counts as blank, so an empty text is blank too.
bool isBlankText(const QString &text)
{
    for (const QChar ch : text) {
        if (ch != u' ')
            return false;
    }
    return true;
}

int hexDigit(QChar ch)
{
    if (ch >= u'0' && ch <= u'9')
        return ch.unicode() - u'0';
    if (ch >= u'A' && ch <= u'F')
        return ch.unicode() - u'A' + 10;
    if (ch >= u'a' && ch <= u'f')
        return ch.unicode() - u'a' + 10;
    return -1;
}

// One group of at most two characters: blanks skipped, reading stops at the first
// character that is not a hex digit.
int readHexGroup(QStringView group)
{
    // Example: "4 " gives 4, "4G" gives 4 and "G4" gives 0.
    int value = 0;
    for (const QChar ch : group) {
        if (ch == u' ')
            continue;
        const int digit = hexDigit(ch);
        if (digit < 0)
            break;
        value = value * 16 + digit;
    }
    return value;
}

QByteArray cryptBytes(QByteArray bytes, const QByteArray &key)
{
    if (key.isEmpty())
        return bytes;
    // p walks the key cyclically: with a three-byte key the fourth byte uses key[0] again.
    qsizetype p = 0;
    for (char &byte : bytes) {
        byte = static_cast<char>(byte ^ key[p]);
        p = (p + 1) % key.size();
    }
    return bytes;
}

} // namespace

QString cipherKey()
{
    return QStringLiteral(TOLLVANE_CIPHER_KEY);
}

void cryptText(QString &text, const QString &key)
{
    text = CodePage::decode(cryptBytes(CodePage::encode(text), CodePage::encode(key)));
}

QString encryptText(const QString &text, const QString &key)
{
    if (isBlankText(text))
        return {};
    const QByteArray crypted = cryptBytes(CodePage::encode(text), CodePage::encode(key));
    // Each byte becomes two upper-case hex digits, so a three-character text gives six digits.
    return QString::fromLatin1(crypted.toHex().toUpper());
}

QString decryptText(const QString &hexText, const QString &key)
{
    if (isBlankText(hexText))
        return {};
    QByteArray bytes;
    bytes.reserve(hexText.size() / 2 + 1);
    // Two characters per byte; an odd length leaves a last group of one character.
    for (qsizetype i = 0; i < hexText.size(); i += 2)
        bytes.append(static_cast<char>(readHexGroup(QStringView(hexText).mid(i, 2))));
    return CodePage::decode(cryptBytes(bytes, CodePage::encode(key)));
}
