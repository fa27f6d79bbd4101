/*
 * Numeric variants are rounded through Convert::roundToLong; strings and byte arrays go through
 * Convert::toLong as text, even when they look numeric; NULL throws TypeMismatch naming the
 * column.
 */
#include "ColumnValue.h"

#include "settings/Conversions.h"

qint32 columnToLong(const QVariant &value, const char *column)
{
    if (value.isNull())
        throw ConversionError(ConversionError::Kind::TypeMismatch,
                              QStringLiteral("%1 is NULL").arg(QLatin1String(column)));
    bool numeric = false;
    const double number = value.toDouble(&numeric);
    if (value.typeId() != QMetaType::QString && value.typeId() != QMetaType::QByteArray && numeric)
        return Convert::roundToLong(number);
    return Convert::toLong(value.toString());
}
