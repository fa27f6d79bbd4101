#pragma once

#include <QString>
#include <QtGlobal>

class IniFile;

// What the lock window reads once at start-up, converted and deciphered.
struct StartupSettings
{
    qint32 IdleTickLimit = 12;
    bool CloseProgramsOnIdle = false;
    bool RestartOnIdle = false;
    bool CloseSessionPrograms = true;
    QString DatabasePort;
    QString DatabaseServer;
    QString AdminUserName;
    QString AdminPassword;
    QString ImagePath;
};

// Reads the start-up settings in their fixed order. A value that does not convert never
// stops start-up (that would leave the computer unlocked): the key's default is used and a
// warning naming the key and the value is logged.
StartupSettings readStartupSettings(const IniFile &settings);

// Idle limit in timer ticks from the TimeToRestat text: whole units times 60, divided by the
// 10 of the tick arithmetic, halves to even. Throws ConversionError.
qint32 idleTickLimitFrom(const QString &timeToRestat);
