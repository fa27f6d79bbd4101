/*
 * Reads the account database's TLS settings into a DbTls, leaving TLS off when DbTls is not a
 * truth value.
 */
#include "DbTlsSetting.h"

#include "common/Logging.h"
#include "settings/Conversions.h"
#include "settings/SettingsKeys.h"

DbTls readDbTls(const IniFile &settings)
{
    DbTls tls;
    const QString enabled = Settings::read(settings, Settings::DbTls);
    try {
        tls.enabled = Convert::toBoolean(enabled);
    } catch (const ConversionError &) {
        qCWarning(lcAccounts).noquote() << "Ignoring DbTls =" << enabled
                                        << ": not a truth value (0 or 1); the account database is reached without TLS";
    }
    // Trimmed, so a value of blanks alone leaves caFile empty.
    tls.caFile = Settings::read(settings, Settings::DbTlsCaFile).trimmed();
    return tls;
}
