#pragma once

#include <QStringList>
#include <QTextStream>

class PasswordInput;

// The administrator's command-line access to tollvane.ini, for the keys of the settings table
// only. Returns the exit status: 0 done, 1 the file could not be written, 2 usage, a key the
// table does not hold or a cipher flag on a key stored plain. Values given with --stdin and
// the password of check come from input.
int runSettingsTool(const QStringList &arguments, const QString &defaultFile, PasswordInput &input,
                    QTextStream &out, QTextStream &err);
