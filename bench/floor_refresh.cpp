// floor_refresh: the console's floor with N workstation rows (default 10,000). Each refresh
// runs as the console runs it: the floor query on the database thread, then the model's
// update on the window's thread, behind the sortable, filterable table. Prints p50/p95/max
// of the query, of the update (the only part that holds the window) and of both, and the
// longest the window's event loop went unserved meanwhile.
//   QT_QPA_PLATFORM=offscreen floor_refresh --port 33306 [--rows 10000] [--refreshes 20]
#include "FloorModel.h"
#include "accounts/AccountsWorker.h"
#include "accounts/ConnectionString.h"
#include "accounts/OdbcAccountStore.h"
#include "floor/FloorQueries.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSortFilterProxyModel>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <future>
#include <vector>

namespace {

// Set-up and clean-up, outside the figures: the caller waits for the database thread.
void runAndWait(AccountsWorker &worker, const std::function<void()> &job)
{
    // Blocks the calling thread on the future until the worker has run the job. An exception
    // thrown by the job is carried across and rethrown by done.get(). Capturing job and ran by
    // reference holds because this function does not return before the job has finished.
    std::promise<void> ran;
    std::future<void> done = ran.get_future();
    worker.post([&job, &ran] {
        try {
            job();
            ran.set_value();
        } catch (...) {
            ran.set_exception(std::current_exception());
        }
    });
    done.get();
}

struct Figures
{
    double p50 = 0, p95 = 0, max = 0;
};

// Nearest-rank figures: of 20 values, p50 is the 10th smallest and p95 the 19th. Each list has at
// least one value, because main always runs one refresh before testing the count.
Figures figures(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        const auto rank = static_cast<size_t>(std::ceil(q * double(values.size())));
        return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
    };
    return {at(0.5), at(0.95), values.back()};
}

// Uses the named connection without opening it. On failure it prints at most the first 120
// characters of the SQL and returns false.
bool exec(const QString &connection, const QString &sql)
{
    QSqlQuery query(QSqlDatabase::database(connection, false));
    if (!query.exec(sql)) {
        std::fprintf(stderr, "floor_refresh: %s\n", qPrintable(sql.left(120)));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStringList args = QApplication::arguments();
    // Returns the argument after a flag. An absent flag, or one given last, falls back to the
    // default, and toInt() of text that is not a number gives 0.
    const auto option = [&args](const char *name, const QString &fallback) {
        const qsizetype at = args.indexOf(QString::fromLatin1(name));
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
    };
    const QString port = option("--port", QStringLiteral("33306"));
    const int rows = option("--rows", QStringLiteral("10000")).toInt();
    const int refreshes = option("--refreshes", QStringLiteral("20")).toInt();

    AccountsWorker worker;
    OdbcAccountStore *store = nullptr;
    // The store is created, opened, queried and finally deleted on the worker's thread only.
    runAndWait(worker, [&] {
        store = new OdbcAccountStore;
        store->open(parseConnectionString(buildConnectionString(QStringLiteral("127.0.0.1"), port)));
    });
    const QString connection = store->connectionName();
    // Half in session on accounts of their own, a tenth not seen for long, the rest locked.
    bool ok = true;
    // Rows left by earlier runs with the same prefix are deleted first. seq_1_to_N is MariaDB's
    // sequence table for 1..N. && stops at the first failing statement, and ok false then ends the
    // program with 1 before any window exists.
    runAndWait(worker, [&] {
        ok = exec(connection, QStringLiteral("delete from workstations where name like 'floorbench-%'"))
            && exec(connection, QStringLiteral("delete from xrhstes where ena like 'floorbench-%'"))
            && exec(connection, QStringLiteral("insert into xrhstes (ena, dyo, tria) select concat('floorbench-', seq),"
                                               " 'pw', 3600 + seq from seq_1_to_%1").arg(rows))
            && exec(connection, QStringLiteral(
                   "insert into workstations (name, state, account_id, account_name, session_started, last_seen)"
                   " select ena, if(aa % 2 = 0, 'in session', 'locked'), if(aa % 2 = 0, aa, null),"
                   " if(aa % 2 = 0, ena, null), if(aa % 2 = 0, now(), null),"
                   " if(aa % 10 = 1, now() - interval 1 hour, now()) from xrhstes where ena like 'floorbench-%'"));
    });
    if (!ok)
        return 1;

    FloorModel model;
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    // The proxy sorts on the model's Qt::UserRole data rather than on the shown text. Filter
    // column -1 lets a filter match any column.
    proxy.setSortRole(Qt::UserRole);
    proxy.setFilterKeyColumn(-1);
    QTableView view;
    view.setModel(&proxy);
    view.setSortingEnabled(true);
    // Sorting is on from the start, so each model update also goes through the proxy's sort.
    view.sortByColumn(FloorModel::TimeLeft, Qt::AscendingOrder);
    view.resize(900, 560);
    view.show();

    // The event loop's longest wait while the refreshes run: a tick every 5 ms.
    QElapsedTimer beat;
    // Each timeout records the time since the previous one. With a 5 ms interval, a 40 ms model
    // update shows up as a gap of about 40 ms.
    double longestGapMs = 0;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        longestGapMs = std::max(longestGapMs, double(beat.nsecsElapsed()) / 1e6);
        beat.restart();
    });

    std::vector<double> queryMs, updateMs, totalMs;
    int done = 0;
    std::function<void()> refresh = [&] {
        // The shared_ptr keeps the rows and the query time alive from the worker's lambda into the
        // queued one.
        auto result = std::make_shared<std::pair<QList<FloorQueries::Workstation>, double>>();
        worker.post([&, result] {
            QElapsedTimer clock;
            clock.start();
            result->first = FloorQueries::readFloor(connection);
            result->second = double(clock.nsecsElapsed()) / 1e6;
            // Queued to view's thread, so the update runs on the window's event loop and is timed
            // there apart from the query.
            QMetaObject::invokeMethod(&view, [&, result] {
                QElapsedTimer clock2;
                clock2.start();
                model.update(std::move(result->first));
                const double update = double(clock2.nsecsElapsed()) / 1e6;
                queryMs.push_back(result->second);
                updateMs.push_back(update);
                totalMs.push_back(result->second + update);
                // Only one refresh is ever in flight, and the 100 ms pause is in neither figure.
                // With --refreshes 20 the 20th update quits; with 0 or 1 the first does.
                if (++done < refreshes)
                    QTimer::singleShot(100, &view, refresh);
                else
                    app.quit();
            }, Qt::QueuedConnection);
        });
    };
    // The first gap is measured from here, just before the first refresh.
    beat.start();
    heartbeat.start(5);
    refresh();
    QApplication::exec();
    heartbeat.stop();

    // Clean-up runs on the worker's thread where the store lives; failures are printed but do not
    // change the exit status.
    runAndWait(worker, [&] {
        exec(connection, QStringLiteral("delete from workstations where name like 'floorbench-%'"));
        exec(connection, QStringLiteral("delete from xrhstes where ena like 'floorbench-%'"));
        delete store;
    });
    const Figures q = figures(queryMs), u = figures(updateMs), t = figures(totalMs);
    std::printf("floor_refresh: %d workstations, %d refreshes (%lld rows in the table)\n", rows, refreshes,
                static_cast<long long>(model.rowCount()));
    std::printf("  query (database thread)   p50 %7.1f ms  p95 %7.1f ms  max %7.1f ms\n", q.p50, q.p95, q.max);
    std::printf("  model update (window)     p50 %7.1f ms  p95 %7.1f ms  max %7.1f ms\n", u.p50, u.p95, u.max);
    std::printf("  query + update            p50 %7.1f ms  p95 %7.1f ms  max %7.1f ms\n", t.p50, t.p95, t.max);
    std::printf("  the window's event loop went unserved at most %.1f ms\n", longestGapMs);
    return 0;
}
