/*
 * Runs each call of the wrapped store on the accounts worker. The store lives in an Inner shared
 * with every queued job and is made there on first use, so a job still pending keeps it alive.
 */
#include "ThreadedAccountStore.h"

#include "AccountsWorker.h"

struct ThreadedAccountStore::Inner
{
    AccountStoreFactory makeStore;
    std::unique_ptr<AccountStore> store;

    AccountStore &get()
    {
        if (!store)
            store = makeStore();
        return *store;
    }
};

ThreadedAccountStore::ThreadedAccountStore(AccountsWorker &worker, AccountStoreFactory makeStore)
    : m_worker(worker), m_inner(std::make_shared<Inner>())
{
    m_inner->makeStore = std::move(makeStore);
}

ThreadedAccountStore::~ThreadedAccountStore()
{
    // m_inner moves into the posted job, so Inner and the store outlive this object until the
    // worker runs that job.
    m_worker.post([inner = std::move(m_inner)] {
        if (inner->store)
            inner->store->close();
        inner->store.reset();
    });
}

void ThreadedAccountStore::open(const ConnectionParts &parts)
{
    m_worker.run([inner = m_inner, &parts] { inner->get().open(parts); });
}

std::optional<LoginRow> ThreadedAccountStore::runLoginQuery(const QString &userName,
                                                            const QString &password)
{
    std::optional<LoginRow> row;
    m_worker.run([inner = m_inner, &row, &userName, &password] {
        row = inner->get().runLoginQuery(userName, password);
    });
    return row;
}

qint32 ThreadedAccountStore::charge(qint32 seconds, qint32 userId)
{
    qint32 balance = 0;
    m_worker.run([inner = m_inner, &balance, seconds, userId] {
        balance = inner->get().charge(seconds, userId);
    });
    return balance;
}

void ThreadedAccountStore::close() noexcept
{
    // Closes without destroying: the store stays in Inner, and a later open reuses it rather than
    // making another.
    m_worker.post([inner = m_inner] {
        if (inner->store)
            inner->store->close();
    });
}
