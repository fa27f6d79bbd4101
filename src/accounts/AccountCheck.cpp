/*
 * Runs the login check away from the windows' thread: start() copies the connection parts and the
 * password into a job for the accounts worker, the job calls run() and hands its result to a
 * promise, and the future's continuation emits finished() on this object's thread. run() returns
 * NoAccount, NoTime or Started, and turns any std::exception into Failed with its text.
 */
#include "AccountCheck.h"

#include "AccountsWorker.h"
#include "ColumnValue.h"
#include "common/SecretWipe.h"

#include <QFuture>
#include <QPromise>

AccountCheck::AccountCheck(AccountsWorker &worker, AccountStoreFactory makeStore, QObject *parent)
    : QObject(parent), m_worker(worker), m_makeStore(std::move(makeStore))
{
    // Registers the result with Qt's meta-type system, so that finished() can carry it across
    // threads by queued connection.
    qRegisterMetaType<AccountCheckResult>();
}

void AccountCheck::start(const ConnectionParts &parts, const QString &userName, const QString &password)
{
    auto promise = std::make_shared<QPromise<AccountCheckResult>>();
    QFuture<AccountCheckResult> future = promise->future();
    promise->start();
    m_worker.post([promise, makeStore = m_makeStore, parts = ConnectionParts(parts), userName,
                   password = QString(password)]() mutable {
        promise->addResult(run(makeStore, parts, userName, password));
        promise->finish();
        // Wiped only after the result is handed on; these are the job's own copies, so the
        // caller's strings are untouched.
        wipeSecret(parts.password);
        wipeSecret(password);
    });
    // Dropped when this object is gone before the check ends (the program is ending).
    future.then(this, [this](const AccountCheckResult &result) { Q_EMIT finished(result); });
}

AccountCheckResult AccountCheck::run(const AccountStoreFactory &makeStore, const ConnectionParts &parts,
                                     const QString &userName, const QString &password)
{
    using Outcome = AccountCheckResult::Outcome;
    try {
        std::unique_ptr<AccountStore> connection = makeStore();
        connection->open(parts);
        const std::optional<LoginRow> row = connection->runLoginQuery(userName, password);
        if (!row) {
            connection->close();
            return {Outcome::NoAccount, nullptr, 0, {}};
        }
        const qint32 timeLeft = columnToLong(row->tria, "tria");
        // A balance of 0 or below refuses the login; for example, tria 0 gives NoTime with
        // timeLeft 0.
        if (timeLeft < 1) {
            connection->close();
            return {Outcome::NoTime, nullptr, timeLeft, {}};
        }
        const qint32 userId = columnToLong(row->aa, "aa");
        return {Outcome::Started, new Session(userId, timeLeft, std::move(connection)), timeLeft, {}};
    } catch (const std::exception &error) {
        return {Outcome::Failed, nullptr, 0, QString::fromUtf8(error.what())};
    }
}
