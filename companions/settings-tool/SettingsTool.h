#pragma once

#include <QStringList>
#include <QTextStream>

// The administrator's command-line access to tollvane.ini, for the keys of the settings table
// only. Returns the exit status: 0 done, 1 the file could not be written, 2 usage, a key the
// table does not hold or a cipher flag on a key stored plain.
int RunSettingsTool(const QStringList &arguments, const QString &defaultFile, QTextStream &out,
                    QTextStream &err);
