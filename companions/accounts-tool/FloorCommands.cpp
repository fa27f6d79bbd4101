/*
 * Runs the floor commands (who, end, message and history) on an already open connection named by
 * the caller, reading and changing the floor through FloorQueries. usageProblem must pass first,
 * because run relies on it for the argument count and for a parsable --since. Each command writes
 * tab-separated lines or one confirmation to out and refusals to err. A FloorMissing thrown by any
 * query becomes status 3.
 */
#include "FloorCommands.h"

#include "AccountsTool.h"

#include "floor/FloorQueries.h"
#include "floor/Statement.h"

namespace FloorCommands {

namespace {

const QString kTool = QStringLiteral("tollvane-accounts: ");
// The limit on a message's length, counted in QString units by usageProblem.
constexpr int kMessageLength = 500;

QString when(const QDateTime &time)
{
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) : QStringLiteral("-");
}

QString orDash(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

// The date of --since, or an invalid one when absent; nullopt when it is malformed.
std::optional<QDate> since(const QStringList &args)
{
    if (args.isEmpty())
        return QDate();
    // value(1) gives an empty string for a one-word list, which parses as invalid. So "--since"
    // alone, a second word that is not an ISO date, or a third word all give nullopt.
    const QDate date = QDate::fromString(args.value(1), Qt::ISODate);
    if (args.size() != 2 || args.at(0) != QLatin1String("--since") || !date.isValid())
        return std::nullopt;
    return date;
}

int who(const QString &connection, QTextStream &out)
{
    for (const FloorQueries::Workstation &w : FloorQueries::readFloor(connection)) {
        // Only a workstation in session shows an account, time left and start time; the others get
        // "-" there, while last seen is always shown.
        const bool session = w.state == QLatin1String("in session");
        out << w.name << '\t' << w.shownState() << '\t' << (session ? orDash(w.accountName) : QStringLiteral("-"))
            << '\t' << (session && w.timeLeft ? formatSeconds(qint32(*w.timeLeft)) : QStringLiteral("-")) << '\t'
            << (session ? when(w.sessionStarted) : QStringLiteral("-")) << '\t' << when(w.lastSeen) << '\n';
    }
    return 0;
}

int history(const QString &connection, const QDate &from, QTextStream &out)
{
    // The total is summed in 64 bits. Only the h:mm:ss form is clamped to the qint32 maximum; the
    // plain count is printed in full.
    qint64 total = 0;
    const QList<FloorQueries::SessionRow> rows = FloorQueries::readHistory(connection, from);
    for (const FloorQueries::SessionRow &row : rows) {
        // A row with no howEnded prints as running.
        out << when(row.started) << '\t' << when(row.ended) << '\t' << row.workstation << '\t' << row.accountName
            << '\t' << row.secondsCharged << '\t' << (row.howEnded.isEmpty() ? QStringLiteral("running") : row.howEnded)
            << '\n';
        total += row.secondsCharged;
    }
    out << "Total charged: " << total << " seconds (" << formatSeconds(qint32(qMin<qint64>(total, INT32_MAX)))
        << ") in " << rows.size() << " sessions\n";
    return 0;
}

int request(FloorQueries::Outcome outcome, const QString &workstation, const QString &done, QTextStream &out,
            QTextStream &err)
{
    // Maps a request's outcome to status 0 with done on out, or to status 1 with the reason on
    // err.
    switch (outcome) {
    case FloorQueries::Outcome::Done:
        out << done << '\n';
        return 0;
    case FloorQueries::Outcome::NoWorkstation:
        err << kTool << "no workstation is named \"" << workstation << "\"\n";
        return 1;
    case FloorQueries::Outcome::NotInSession:
        err << kTool << "no session runs on \"" << workstation << "\"\n";
        return 1;
    }
    // Reached only for an Outcome value outside the three cases.
    return 1;
}

} // namespace

bool isFloorCommand(const QString &command)
{
    return command == QLatin1String("who") || command == QLatin1String("end") || command == QLatin1String("message")
        || command == QLatin1String("history");
}

QString usageProblem(const QString &command, const QStringList &args)
{
    if (command == QLatin1String("who"))
        return args.isEmpty() ? QString() : QStringLiteral("who takes no arguments");
    if (command == QLatin1String("history"))
        return since(args) ? QString() : QStringLiteral("history takes --since YYYY-MM-DD only");
    if (command == QLatin1String("end"))
        return args.size() == 1 && !args.at(0).trimmed().isEmpty() ? QString()
                                                                    : QStringLiteral("end needs one WORKSTATION");
    // Any command other than who, history and end is checked as message; runAccountsTool calls
    // this only after isFloorCommand accepts the command.
    if (args.size() != 2 || args.at(0).trimmed().isEmpty())
        return QStringLiteral("message needs a WORKSTATION and one TEXT");
    if (args.at(1).trimmed().isEmpty())
        return QStringLiteral("the message is blank");
    if (args.at(1).size() > kMessageLength)
        return QStringLiteral("the message is longer than %1 characters").arg(kMessageLength);
    return {};
}

int run(const QString &command, const QStringList &args, const QString &connection, QTextStream &out,
        QTextStream &err)
{
    try {
        if (command == QLatin1String("who"))
            return who(connection, out);
        if (command == QLatin1String("history"))
            return history(connection, *since(args), out);
        const QString workstation = args.at(0);
        if (command == QLatin1String("end"))
            return request(FloorQueries::requestEnd(connection, workstation), workstation,
                           QStringLiteral("\"%1\" ends its session at its next tick").arg(workstation), out, err);
        return request(FloorQueries::sendMessage(connection, workstation, args.at(1)), workstation,
                       QStringLiteral("\"%1\" shows the message at its next tick").arg(workstation), out, err);
    } catch (const FloorMissing &error) {
        err << kTool << "the database has no floor (run schema.sql and grants.sql): " << error.what() << '\n';
        return 3;
    }
}

} // namespace FloorCommands
