#pragma once

#include <QString>

// Overwrites a secret's characters, in its own buffer when no other copy shares it (else the
// last copy to be wiped overwrites it), then empties it.
inline void wipeSecret(QString &secret)
{
    secret.fill(u'\0');
    secret.clear();
}
