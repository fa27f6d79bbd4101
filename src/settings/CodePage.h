#pragma once

#include <QByteArray>
#include <QString>

// The settings file and the cipher work on single-byte codes in one code page
// (Windows-1253, so Greek text and files written on Windows read the same).
namespace CodePage {

// Characters that the code page cannot hold become '?'.
QByteArray encode(const QString &text);

// Every byte maps to one character; bytes the code page leaves undefined map to the
// code point of the same value, so any byte string survives decode followed by encode.
QString decode(const QByteArray &bytes);

// The character that stands for one byte, and back; -1 when the character has no byte.
QChar charForByte(unsigned char byte);
int byteForChar(QChar ch);

} // namespace CodePage
