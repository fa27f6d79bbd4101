#include "FloorQueries.h"

#include "Statement.h"

namespace FloorQueries {

QList<Workstation> readFloor(const QString &connection)
{
    // The console reads this every 2 s for every workstation: one text value per row (reading
    // values out of the ODBC driver one by one cost more than the query itself), the texts in
    // hex so that no name can break the commas apart, times as numbers kept in UTC (turning
    // 20,000 of them into local time cost as much again).
    QSqlQuery query = runStatement(connection,
                                   "select concat_ws(',', hex(w.name), w.state, hex(ifnull(w.account_name, '')),"
                                   " ifnull(unix_timestamp(w.session_started), ''), ifnull(x.tria, ''),"
                                   " unix_timestamp(w.last_seen), timestampdiff(second, w.last_seen, now()))"
                                   " from workstations w left join xrhstes x on x.aa = w.account_id"
                                   " and w.state = 'in session' order by w.name",
                                   {});
    const auto text = [](QByteArrayView hex) { return QString::fromUtf8(QByteArray::fromHex(hex.toByteArray())); };
    const auto time = [](QByteArrayView seconds) {
        return seconds.isEmpty() ? QDateTime() : QDateTime::fromSecsSinceEpoch(seconds.toLongLong(), Qt::UTC);
    };
    QList<Workstation> floor;
    while (query.next()) {
        const QByteArray row = query.value(0).toByteArray();
        const QList<QByteArray> fields = row.split(',');
        if (fields.size() != 7)
            throw AccountsError("the floor's row \"" + row.left(80).toStdString() + "\" cannot be read");
        Workstation w;
        w.name = text(fields.at(0));
        w.state = QString::fromLatin1(fields.at(1));
        w.accountName = text(fields.at(2));
        w.sessionStarted = time(fields.at(3));
        if (!fields.at(4).isEmpty())
            w.timeLeft = fields.at(4).toLongLong();
        w.lastSeen = time(fields.at(5));
        w.secondsSinceSeen = fields.at(6).toLongLong();
        floor.append(w);
    }
    return floor;
}

QList<SessionRow> readHistory(const QString &connection, const QDate &since)
{
    // A date far back stands for "every session", so that one prepared statement serves.
    const QDate from = since.isValid() ? since : QDate(1000, 1, 1);
    QSqlQuery query = runStatement(connection,
                                   "select workstation, account_name, started, ended, seconds_charged,"
                                   " ifnull(how_ended, '') from sessions where started >= ? order by started, id",
                                   {textValue(from.toString(Qt::ISODate))});
    QList<SessionRow> rows;
    while (query.next()) {
        rows.append({query.value(0).toString(), query.value(1).toString(), query.value(2).toDateTime(),
                     query.value(3).toDateTime(), query.value(4).toLongLong(), query.value(5).toString()});
    }
    return rows;
}

namespace {

Outcome check(const QString &connection, const QString &workstation)
{
    QSqlQuery query = runStatement(connection, "select state from workstations where name = ?",
                                   {textValue(workstation)});
    if (!query.next())
        return Outcome::NoWorkstation;
    return query.value(0).toString() == QLatin1String("in session") ? Outcome::Done : Outcome::NotInSession;
}

} // namespace

Outcome requestEnd(const QString &connection, const QString &workstation)
{
    const Outcome outcome = check(connection, workstation);
    if (outcome == Outcome::Done)
        runStatement(connection, "update workstations set end_requested = 1 where name = ?", {textValue(workstation)});
    return outcome;
}

Outcome sendMessage(const QString &connection, const QString &workstation, const QString &message)
{
    const Outcome outcome = check(connection, workstation);
    if (outcome == Outcome::Done)
        runStatement(connection, "update workstations set message = ? where name = ?",
                     {textValue(message.left(500)), textValue(workstation)});
    return outcome;
}

} // namespace FloorQueries
