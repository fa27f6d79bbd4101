/*
 * Wraps another account store and passes every call through. After each charge it adds the seconds
 * to a counter shared with its creator, and reads the floor request back for the message handler.
 */
#include "FloorAccountStore.h"

FloorAccountStore::FloorAccountStore(std::unique_ptr<AccountStore> inner,
                                     std::shared_ptr<std::atomic<qint64>> charged, MessageHandler onMessage)
    : m_inner(std::move(inner)), m_charged(std::move(charged)), m_onMessage(std::move(onMessage))
{
}

FloorAccountStore::~FloorAccountStore() = default;

void FloorAccountStore::open(const ConnectionParts &parts)
{
    m_inner->open(parts);
}

std::optional<LoginRow> FloorAccountStore::runLoginQuery(const QString &userName, const QString &password)
{
    return m_inner->runLoginQuery(userName, password);
}

qint32 FloorAccountStore::charge(qint32 seconds, qint32 userId)
{
    const qint32 balance = m_inner->charge(seconds, userId);
    // The update has taken the seconds off once charge() returns.
    *m_charged += seconds;
    m_request = m_inner->floorRequest();
    // A read-back of "hi" on two charges in a row hands "hi" on once and hides it on the second.
    // An empty read-back forgets it, so the same text sent later is handed on again.
    if (m_request.message.isEmpty()) {
        m_delivered.clear();
    } else if (m_request.message == m_delivered) {
        m_request.message.clear();
    } else {
        m_delivered = m_request.message;
        if (m_onMessage)
            m_onMessage(m_request.message);
    }
    return balance;
}

void FloorAccountStore::watchFloor(const QString &workstation)
{
    m_inner->watchFloor(workstation);
}

void FloorAccountStore::close() noexcept
{
    m_inner->close();
}
