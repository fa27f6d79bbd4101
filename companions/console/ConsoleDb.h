#pragma once

#include "AccountAdmin.h"
#include "accounts/AccountsWorker.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

// The console's one connection, used on a thread of its own: the window never waits for the
// server. Each call runs a job there and hands its result (or the failure's text) back to a
// receiver on the window's thread; a receiver gone meanwhile gets nothing. After a failure the
// next job connects afresh (a server that restarted is found again); a failed job itself is
// never run twice, so a top-up is never given twice.
class ConsoleDb
{
public:
    ConsoleDb();
    ~ConsoleDb();
    ConsoleDb(const ConsoleDb &) = delete;
    ConsoleDb &operator=(const ConsoleDb &) = delete;

    // Connects, the caller waiting: for the start, before any window of the console stands.
    // Throws AccountsError.
    void open(const ConnectionParts &parts);

    template <typename Result>
    void call(QObject *receiver, std::function<Result(AccountAdmin &)> job, std::function<void(Result)> done,
              std::function<void(const QString &)> failed)
    {
        const QPointer<QObject> guard(receiver);
        m_worker.post([state = m_state, guard, job = std::move(job), done = std::move(done),
                       failed = std::move(failed)] {
            try {
                Result result = job(state->connection());
                QMetaObject::invokeMethod(guard, [guard, done, result = std::move(result)] {
                    if (guard)
                        done(result);
                }, Qt::QueuedConnection);
            } catch (const std::exception &error) {
                state->broken = true;
                const QString text = QString::fromUtf8(error.what());
                QMetaObject::invokeMethod(guard, [guard, failed, text] {
                    if (guard)
                        failed(text);
                }, Qt::QueuedConnection);
            }
        });
    }

private:
    // Made, used and destroyed on the worker.
    struct State
    {
        ConnectionParts parts;
        std::unique_ptr<AccountAdmin> admin;
        bool broken = false;

        AccountAdmin &connection();
    };
    std::shared_ptr<State> m_state;
    AccountsWorker m_worker;
};
