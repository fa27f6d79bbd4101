#pragma once

#include <QString>

// The settings cipher: a repeating-key exclusive-or over the code-page bytes of a text,
// written as upper-case hex, two digits per character. It hides values from a casual
// look at the file; it is not strong encryption.

// The build's five-digit key (TOLLVANE_CIPHER_KEY).
QString cipherKey();

// Applies the keyed transform to text in place; applying it twice gives the text back.
void cryptText(QString &text, const QString &key = cipherKey());

// Blank text gives an empty result.
QString encryptText(const QString &text, const QString &key = cipherKey());

// Accepts any text: lower-case digits, odd length and stray characters read as the
// hex reader allows, never an error.
QString decryptText(const QString &hexText, const QString &key = cipherKey());
