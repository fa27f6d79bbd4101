#pragma once

#include <QStringList>
#include <QTextStream>

// The administrator's command-line access to tollvane.ini. Returns the exit status:
// 0 done, 1 the file could not be written, 2 usage.
int RunSettingsTool(const QStringList &arguments, const QString &defaultFile, QTextStream &out,
                    QTextStream &err);
