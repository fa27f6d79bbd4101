#pragma once

#include <QVariant>
#include <QtGlobal>

// A number column of the account table as a 32-bit integer: numbers round halves to even,
// text is read as a number. NULL, text that is no number or a value beyond 32 bits throws
// ConversionError naming the column.
qint32 columnToLong(const QVariant &value, const char *column);
