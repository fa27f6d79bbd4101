#pragma once

#include <QString>

// The settings cipher: a repeating-key exclusive-or over the code-page bytes of a text,
// written as upper-case hex, two digits per character. It hides values from a casual
// look at the file; it is not strong encryption.

// The build's five-digit key (TOLLVANE_CIPHER_KEY).
QString CipherKey();

// Applies the keyed transform to text in place; applying it twice gives the text back.
void CryptText(QString &text, const QString &key = CipherKey());

// Blank text gives an empty result.
QString EncryptText(const QString &text, const QString &key = CipherKey());

// Accepts any text: lower-case digits, odd length and stray characters read as the
// hex reader allows, never an error.
QString DecryptText(const QString &hexText, const QString &key = CipherKey());
