/*
 * Runs each floor report as one or more SQL statements through runStatement on the caller's named
 * connection. A missing table or grant therefore surfaces as FloorMissing, and any other failure
 * as AccountsError. The workstation's row is keyed by its name. reportState upserts it and touch
 * refreshes its last-seen time. openSession and closeSession bracket one row of the sessions
 * table, and openSession first closes any row a dead client left open, so that row never stays
 * open beside the new one.
 */
#include "FloorWrites.h"

#include "Statement.h"

namespace FloorWrites {

QString stateText(State state)
{
    switch (state) {
    case State::Starting: return QStringLiteral("starting");
    case State::Locked: return QStringLiteral("locked");
    case State::InSession: return QStringLiteral("in session");
    }
    // Reached only for a value outside the named cases, which falls back to the starting text.
    return QStringLiteral("starting");
}

void reportState(const QString &connection, const Workstation &workstation, State state)
{
    // The upsert makes the row on the first report. On a duplicate name it overwrites display,
    // state and version and empties the account columns, the request and the message, so a state
    // reported here carries nothing of a previous session.
    runStatement(connection,
                 "insert into workstations (name, display, state, version, last_seen) values (?, ?, ?, ?, now())"
                 " on duplicate key update display = values(display), state = values(state),"
                 " version = values(version), last_seen = now(),"
                 " account_id = null, account_name = null, session_started = null,"
                 " end_requested = 0, message = null",
                 {textValue(workstation.name), textValue(workstation.display), textValue(stateText(state)),
                  textValue(workstation.version)});
}

// Matches by name only: before any reportState has made the row, it changes nothing and does not
// fail.
void touch(const QString &connection, const QString &workstation)
{
    runStatement(connection, "update workstations set last_seen = now() where name = ?", {textValue(workstation)});
}

void openSession(const QString &connection, const QString &workstation, qint32 accountId,
                 const QString &accountName)
{
    // Runs before the update below, because closeLeftOpen ends open rows at the last-seen time
    // still stored, and that update moves last_seen to now.
    closeLeftOpen(connection, workstation);
    runStatement(connection,
                 "insert into sessions (workstation, account_id, account_name, started) values (?, ?, ?, now())",
                 {textValue(workstation), numberValue(accountId), textValue(accountName)});
    // A request left from before the login is not this patron's.
    runStatement(connection,
                 "update workstations set state = 'in session', account_id = ?, account_name = ?,"
                 " session_started = now(), last_seen = now(), end_requested = 0, message = null"
                 " where name = ?",
                 {numberValue(accountId), textValue(accountName), textValue(workstation)});
}

void closeSession(const QString &connection, const QString &workstation, qint64 secondsCharged,
                  SessionEnd how)
{
    // Closes every row of this workstation whose end is null; with none open it changes nothing,
    // and the workstation row keeps its state until the next reportState.
    runStatement(connection,
                 "update sessions set ended = now(), seconds_charged = ?, how_ended = ?"
                 " where workstation = ? and ended is null",
                 {numberValue(secondsCharged), textValue(sessionEndText(how)), textValue(workstation)});
}

void closeLeftOpen(const QString &connection, const QString &workstation)
{
    // The left join keeps a session whose workstation row is gone, and coalesce then ends it now
    // instead of at a null time.
    runStatement(connection,
                 "update sessions s left join workstations w on w.name = s.workstation"
                 " set s.ended = coalesce(w.last_seen, now()), s.how_ended = 'signal'"
                 " where s.workstation = ? and s.ended is null",
                 {textValue(workstation)});
}

void clearMessage(const QString &connection, const QString &workstation, const QString &message)
{
    // The second condition makes this a compare-and-clear: if the operator wrote a different
    // message since this one was shown, no row matches.
    runStatement(connection, "update workstations set message = null where name = ? and message = ?",
                 {textValue(workstation), textValue(message)});
}

} // namespace FloorWrites
