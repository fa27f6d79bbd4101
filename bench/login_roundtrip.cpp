// The floor under a login: connect to the account database and run the login query,
// through the same ODBC driver. Prints the median of 100 round trips done with bare
// QSqlDatabase calls (the baseline) beside the same work done by the ODBC account store.
//
// Needs the private server (scripts/db start); TOLLVANE_DB_PORT chooses its port.

#include "accounts/OdbcAccountStore.h"
#include "accounts/ConnectionString.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace {

// Timed rounds per side; medianMs averages the two middle of exactly this many samples, which is
// the true median while Runs is even.
constexpr int Runs = 100;
constexpr int WarmUp = 5;
// The row added before the runs and deleted after them; both sides log in with it, so each query
// must find it.
const QByteArray BenchName = "bench-roundtrip";
const QByteArray BenchPassword = "bench-secret";

// Sorts, then averages the two middle samples (with Runs = 100, indexes 49 and 50) and turns
// nanoseconds into milliseconds.
double medianMs(std::vector<qint64> ns)
{
    std::sort(ns.begin(), ns.end());
    return (ns[Runs / 2 - 1] + ns[Runs / 2]) / 2.0 / 1e6;
}

// Both round trips take turns, so that a busy moment of the shared machine hits both alike.
std::pair<double, double> medianPairMs(const std::function<void()> &baseline,
                                       const std::function<void()> &ours)
{
    // Untimed rounds in the same alternating order, so the first rounds of each side are not among
    // the samples.
    for (int i = 0; i < WarmUp; ++i) {
        baseline();
        ours();
    }
    std::vector<qint64> baselineNs, oursNs;
    QElapsedTimer timer;
    // Each pass times one baseline round, then one store round; timer.start() restarts the clock
    // before each.
    for (int i = 0; i < Runs; ++i) {
        timer.start();
        baseline();
        baselineNs.push_back(timer.nsecsElapsed());
        timer.start();
        ours();
        oursNs.push_back(timer.nsecsElapsed());
    }
    return {medianMs(baselineNs), medianMs(oursNs)};
}

bool exec(QSqlQuery &query)
{
    if (query.exec())
        return true;
    std::fprintf(stderr, "login_roundtrip: %s\n", qPrintable(query.lastError().text()));
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Without TOLLVANE_DB_PORT the port is 33306.
    const QString port = qEnvironmentVariable("TOLLVANE_DB_PORT", QStringLiteral("33306"));
    const QString text = buildConnectionString(QStringLiteral("127.0.0.1"), port);
    // QODBC takes the ODBC form, while the store parses the original text itself, so both sides
    // reach the same server.
    const QString odbc = toOdbcConnectionString(text);

    int failures = 0;
    {
        // This connection stays open through all rounds and only adds and later removes the bench
        // row, so it is outside what is timed.
        QSqlDatabase setup = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("setup"));
        setup.setDatabaseName(odbc);
        if (!setup.open()) {
            std::fprintf(stderr, "login_roundtrip: cannot connect (%s); is scripts/db started?\n",
                         qPrintable(setup.lastError().text()));
            return 1;
        }
        QSqlQuery insert(setup);
        insert.prepare(QStringLiteral("insert into xrhstes (ena, dyo, tria) values (?, ?, 3600)"));
        insert.addBindValue(BenchName);
        insert.addBindValue(BenchPassword);
        // Without the row every login query would return nothing, so the bench stops here.
        if (!exec(insert))
            return 1;

        // The baseline registers, opens, queries and removes its own connection in each round, so
        // every sample includes a fresh connect.
        const auto [bare, ours] = medianPairMs([&] {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("bare"));
            db.setDatabaseName(odbc);
            if (db.open()) {
                QSqlQuery query(db);
                query.prepare(QStringLiteral("select aa,tria from xrhstes where ena=? and dyo=?"));
                query.addBindValue(BenchName);
                query.addBindValue(BenchPassword);
                // A round fails when the query errors or returns no row.
                if (!exec(query) || !query.next())
                    ++failures;
            } else {
                ++failures;
            }
            // The handle is emptied first so that no QSqlDatabase still refers to the connection
            // when it is removed.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("bare"));
        }, [&] {
            // A new store in each round, so its open is timed just as the baseline's connect is.
            OdbcAccountStore connection;
            try {
                connection.open(parseConnectionString(text));
                if (!connection.runLoginQuery(QString::fromUtf8(BenchName), QString::fromUtf8(BenchPassword)))
                    ++failures;
            } catch (const AccountsError &error) {
                std::fprintf(stderr, "login_roundtrip: %s\n", error.what());
                ++failures;
            }
        });

        // The row is removed whatever the failures were; a failed delete is only reported.
        QSqlQuery remove(setup);
        remove.prepare(QStringLiteral("delete from xrhstes where ena=?"));
        remove.addBindValue(BenchName);
        exec(remove);

        std::printf("login_roundtrip: connect + login query, median of %d\n", Runs);
        std::printf("  bare QODBC (baseline)   %8.3f ms\n", bare);
        std::printf("  OdbcAccountStore        %8.3f ms   (%.2f x baseline)\n", ours, ours / bare);
        if (failures)
            std::printf("  %d round trips failed\n", failures);
    }
    // Runs after the block has destroyed the setup handle and its queries, so nothing refers to
    // the connection any more.
    QSqlDatabase::removeDatabase(QStringLiteral("setup"));
    return failures ? 1 : 0;
}
