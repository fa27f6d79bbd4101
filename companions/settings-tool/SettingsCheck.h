#pragma once

#include <QString>
#include <QTextStream>

class IniFile;
class PasswordInput;

// Connects to the account database as the lock client does (driver, server, port, user, TLS
// from the settings) and runs its login query for one account, whose password comes from
// input, then the statements of a tick with 0 seconds. Prints each step and what failed on
// out, never a password. Returns 0 when a login could succeed, 1 when not, 2 when no password
// was given.
int runSettingsCheck(const IniFile &settings, const QString &account, PasswordInput &input,
                     QTextStream &out);
