#pragma once

#include "platform/process/SessionProcesses.h"

#include <QHash>
#include <QString>
#include <QtGlobal>

#include <optional>

// The clients and processes kept at login of a running session, kept on disk so that a lock client started after
// one that died during a session can still end what that session left. Only a regular file of
// our own account that no one else may write is believed: a session program must not be able
// to write itself into the list.
namespace SnapshotFile {

struct Snapshot
{
    qint64 serverPid = 0; // the X server's own process: the list is only good for it
    QHash<quint32, qint64> clients; // resource-id base -> pid (0: unknown)
    QList<SessionProcesses::Identity> processes; // of the session's account, kept at login
    QList<SessionProcesses::Identity> companions; // started by the lock
};

// Replaces the file in one step, readable by its owner only; false (logged) when it cannot.
bool write(const QString &path, const Snapshot &snapshot);

// The snapshot in the file; nothing when there is no file, or one not to be believed (logged).
std::optional<Snapshot> read(const QString &path);

bool exists(const QString &path);
void remove(const QString &path);

} // namespace SnapshotFile
