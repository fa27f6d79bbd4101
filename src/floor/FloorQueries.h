#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// The operator's side of the floor, for tollvane-accounts and tollvane-console: read the
// workstations and the history, and leave a request for a workstation. Each call takes an
// open connection by its QSqlDatabase name and throws FloorMissing when the floor's tables
// are not there (or not this user's), AccountsError for any other failure.
namespace FloorQueries {

// A workstation that has not reported for this long is shown as offline.
constexpr qint64 OfflineAfterSeconds = 120;

struct Workstation
{
    QString name;
    QString state; // "starting", "locked", "in session"
    QString accountName;
    // Times in UTC: turned into local time only where they are shown.
    QDateTime sessionStarted; // invalid outside a session
    std::optional<qint64> timeLeft; // the account's balance, during a session
    QDateTime lastSeen;
    qint64 secondsSinceSeen = 0; // by the server's clock, as the workstations write it

    bool offline() const { return secondsSinceSeen > OfflineAfterSeconds; }
    // What the floor shows as the state: "offline" when the workstation stopped reporting.
    QString shownState() const { return offline() ? QStringLiteral("offline") : state; }
};

struct SessionRow
{
    QString workstation;
    QString accountName;
    QDateTime started;
    QDateTime ended; // invalid while the session runs
    qint64 secondsCharged = 0;
    QString howEnded; // empty while the session runs
};

// Every workstation, by name.
QList<Workstation> readFloor(const QString &connection);
// Sessions that started on or after since (every one when since is invalid), oldest first.
QList<SessionRow> readHistory(const QString &connection, const QDate &since = {});

enum class Outcome { Done, NoWorkstation, NotInSession };
// Asks the workstation to end its session at its next tick.
Outcome requestEnd(const QString &connection, const QString &workstation);
// Leaves a message for the patron at the workstation; shown at its next tick.
Outcome sendMessage(const QString &connection, const QString &workstation, const QString &message);

} // namespace FloorQueries
