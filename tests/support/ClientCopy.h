#pragma once

// The lock client as installed: its program file and the module that program loads from
// beside itself. Tests run copies of it from folders of their own.

#include <QFile>
#include <QString>

namespace ClientCopy {

// Copies both files from the build (or from `from`) into folder; empty when done, else what
// went wrong.
inline QString into(const QString &folder, const QString &from = QStringLiteral(TOLLVANE_BIN_DIR))
{
    for (const char *name : {"tollvane", "tollvane-client.so"}) {
        const QString source = from + u'/' + QLatin1String(name);
        if (!QFile::copy(source, folder + u'/' + QLatin1String(name)))
            return QStringLiteral("cannot copy %1 (build the lock client first)").arg(source);
    }
    return {};
}

} // namespace ClientCopy
