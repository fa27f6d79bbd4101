#pragma once

#include "SessionEnd.h"

#include <QString>
#include <QtGlobal>

// What a workstation writes on the floor's tables, each on an open connection given by its
// QSqlDatabase name. Every call throws FloorMissing when the tables are not there (or not
// this user's to write) and AccountsError for any other failure.
namespace FloorWrites {

enum class State { Starting, Locked, InSession };

// "starting", "locked", "in session".
QString stateText(State state);

struct Workstation
{
    QString name;
    QString display;
    QString version;
};

// The workstation's row in that state, made when missing; seen now. Outside a session the
// account columns are emptied and any pending request is dropped.
void reportState(const QString &connection, const Workstation &workstation, State state);
// Seen now.
void touch(const QString &connection, const QString &workstation);
// A session row opened now, and the row in session for that account.
void openSession(const QString &connection, const QString &workstation, qint32 accountId,
                 const QString &accountName);
// The open session row closed now with what it charged and how it ended.
void closeSession(const QString &connection, const QString &workstation, qint64 secondsCharged,
                  SessionEnd how);
// Rows a client that died during a session left open: closed as ended by a signal, at the
// time its workstation was last seen.
void closeLeftOpen(const QString &connection, const QString &workstation);
// The operator's message, once shown; a newer one stays.
void clearMessage(const QString &connection, const QString &workstation, const QString &message);

} // namespace FloorWrites
