/*
 * Reads the lock window's start-up values from the INI settings. Each typed value goes through
 * convertOrDefault, so a text that does not convert falls back to the key's default.
 * idleTickLimitFrom turns the restart time into timer ticks.
 */
#include "StartupSettings.h"

#include "settings/Conversions.h"
#include "settings/IniFile.h"
#include "common/Logging.h"
#include "settings/SettingsKeys.h"

namespace {

template <typename T, typename Convert>
T convertOrDefault(const IniFile &settings, const SettingKey &key, Convert convert)
{
    // One of the two reads of this section spells it in lower case; the match ignores case.
    const QString section =
        &key == &Settings::TimeToRestat ? QStringLiteral("plhktra") : key.sectionName();
    const QString text = settings.readIniValue(section, key.keyName(), key.defaultText());
    try {
        return convert(text);
    } catch (const ConversionError &error) {
        qCWarning(lcSettings).noquote()
            << QStringLiteral("Ignoring %1=\"%2\" in [%3] (%4); using the default \"%5\"")
                   .arg(key.keyName(), text, key.sectionName(), QString::fromUtf8(error.what()),
                        key.defaultText());
        // The default text is converted outside the try, so if it fails too, ConversionError
        // leaves readStartupSettings.
        return convert(key.defaultText());
    }
}

} // namespace

qint32 idleTickLimitFrom(const QString &timeToRestat)
{
    const qint32 units = Convert::toLong(timeToRestat);
    // Example: "5" gives 5*60 = 300, then /10.0 = 30 ticks. The division is exact for whole units,
    // so the rounding never changes the result.
    return Convert::roundToLong(Convert::checkedMultiply(units, 60) / 10.0);
}

StartupSettings readStartupSettings(const IniFile &settings)
{
    StartupSettings s;
    s.IdleTickLimit = convertOrDefault<qint32>(settings, Settings::TimeToRestat, idleTickLimitFrom);
    s.CloseProgramsOnIdle =
        convertOrDefault<bool>(settings, Settings::CloseAllPrograms, Convert::toBoolean);
    s.RestartOnIdle = convertOrDefault<bool>(settings, Settings::RestartComputer, Convert::toBoolean);
    // Plain string reads involve no conversion, so they are not guarded.
    s.DatabasePort = Settings::read(settings, Settings::ServerPort);
    s.DatabaseServer = Settings::read(settings, Settings::ServerName);
    s.AdminUserName = Settings::read(settings, Settings::CustUserName);
    s.AdminPassword = Settings::read(settings, Settings::CustUserPass);
    s.ImagePath = Settings::read(settings, Settings::Uesheikonas);
    s.CloseSessionPrograms =
        convertOrDefault<bool>(settings, Settings::CloseSessionPrograms, Convert::toBoolean);
    return s;
}
