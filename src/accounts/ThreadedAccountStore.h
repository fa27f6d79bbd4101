#pragma once

#include "AccountStore.h"

#include <memory>

class AccountsWorker;

// An account store whose calls run on the database worker: the store it wraps is made, used
// and destroyed there, while the caller waits with its event loop running.
class ThreadedAccountStore : public AccountStore
{
public:
    ThreadedAccountStore(AccountsWorker &worker, AccountStoreFactory makeStore);
    // Closes the wrapped store on the worker without waiting for it.
    ~ThreadedAccountStore() override;
    ThreadedAccountStore(const ThreadedAccountStore &) = delete;
    ThreadedAccountStore &operator=(const ThreadedAccountStore &) = delete;

    void open(const ConnectionParts &parts) override;
    std::optional<LoginRow> runLoginQuery(const QString &userName, const QString &password) override;
    qint32 charge(qint32 seconds, qint32 userId) override;
    void close() noexcept override;

private:
    struct Inner;
    AccountsWorker &m_worker;
    std::shared_ptr<Inner> m_inner; // touched on the worker only
};
