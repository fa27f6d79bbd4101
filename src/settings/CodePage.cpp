/*
 * Maps between single bytes and characters of the code page: bytes below 0x80 map to the same code
 * point, higher bytes go through a 128-entry table whose zero entries mark undefined bytes. A
 * reverse map built from charForByte drives encoding, so decode never fails and encode gives '?'
 * only for a character that no byte yields.
 */
#include "CodePage.h"

#include <array>
#include <unordered_map>

namespace {

// Windows-1253 from 0x80 up; 0 marks a byte the code page leaves undefined.
constexpr std::array<char16_t, 128> kHighHalf = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0,      0x2030, 0,      0x2039, 0,      0,      0,      0,      // 88
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0,      0x2122, 0,      0x203A, 0,      0,      0,      0,      // 98
    0x00A0, 0x0385, 0x0386, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7, // A0
    0x00A8, 0x00A9, 0,      0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x2015, // A8
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x0384, 0x00B5, 0x00B6, 0x00B7, // B0
    0x0388, 0x0389, 0x038A, 0x00BB, 0x038C, 0x00BD, 0x038E, 0x038F, // B8
    0x0390, 0x0391, 0x0392, 0x0393, 0x0394, 0x0395, 0x0396, 0x0397, // C0
    0x0398, 0x0399, 0x039A, 0x039B, 0x039C, 0x039D, 0x039E, 0x039F, // C8
    0x03A0, 0x03A1, 0,      0x03A3, 0x03A4, 0x03A5, 0x03A6, 0x03A7, // D0
    0x03A8, 0x03A9, 0x03AA, 0x03AB, 0x03AC, 0x03AD, 0x03AE, 0x03AF, // D8
    0x03B0, 0x03B1, 0x03B2, 0x03B3, 0x03B4, 0x03B5, 0x03B6, 0x03B7, // E0
    0x03B8, 0x03B9, 0x03BA, 0x03BB, 0x03BC, 0x03BD, 0x03BE, 0x03BF, // E8
    0x03C0, 0x03C1, 0x03C2, 0x03C3, 0x03C4, 0x03C5, 0x03C6, 0x03C7, // F0
    0x03C8, 0x03C9, 0x03CA, 0x03CB, 0x03CC, 0x03CD, 0x03CE, 0,      // F8
};

const std::unordered_map<char16_t, unsigned char> &reverseTable()
{
    // A function-local static, so the map is built once, on the first lookup, from the character
    // of each of the 256 bytes.
    static const auto table = [] {
        std::unordered_map<char16_t, unsigned char> map;
        for (int byte = 0; byte < 256; ++byte)
            map.emplace(CodePage::charForByte(static_cast<unsigned char>(byte)).unicode(),
                        static_cast<unsigned char>(byte));
        return map;
    }();
    return table;
}

} // namespace

namespace CodePage {

QChar charForByte(unsigned char byte)
{
    if (byte < 0x80)
        return QChar(byte);
    const char16_t mapped = kHighHalf[byte - 0x80];
    // An undefined high byte becomes the character of the same numeric value, so decode still
    // yields one character per byte.
    return QChar(mapped != 0 ? mapped : char16_t(byte));
}

int byteForChar(QChar ch)
{
    const auto &table = reverseTable();
    const auto it = table.find(ch.unicode());
    return it == table.end() ? -1 : it->second;
}

bool isTextByte(unsigned char byte)
{
    // NUL and undefined high bytes are not text; IniDocument rejects lines holding them by this
    // test.
    return byte != 0 && (byte < 0x80 || kHighHalf[byte - 0x80] != 0);
}

QString unstorable(QStringView text)
{
    QString found;
    for (const QChar ch : text) {
        const int byte = byteForChar(ch);
        // A character is unstorable when it has no byte or maps only to NUL or an undefined byte;
        // each is listed once, in order of first appearance.
        if ((byte < 0 || !isTextByte(static_cast<unsigned char>(byte))) && !found.contains(ch))
            found.append(ch);
    }
    return found;
}

QByteArray encode(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar ch : text) {
        const int byte = byteForChar(ch);
        // Encoding can therefore change text; IniDocument::withValue calls unstorable first and
        // refuses such a value.
        bytes.append(byte < 0 ? '?' : static_cast<char>(byte));
    }
    return bytes;
}

QString decode(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char byte : bytes)
        text.append(charForByte(static_cast<unsigned char>(byte)));
    return text;
}

} // namespace CodePage
