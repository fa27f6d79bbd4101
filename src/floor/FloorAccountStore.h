#pragma once

#include "accounts/AccountStore.h"

#include <atomic>
#include <functional>
#include <memory>

// The session's account store as the floor sees it: counts the seconds its charges took off
// the account, and hands each operator's message on once (the workstation clears it from the
// table; until that lands the read-back still returns it).
class FloorAccountStore : public AccountStore
{
public:
    using MessageHandler = std::function<void(const QString &message)>;

    FloorAccountStore(std::unique_ptr<AccountStore> inner, std::shared_ptr<std::atomic<qint64>> charged,
                      MessageHandler onMessage);
    ~FloorAccountStore() override;

    void open(const ConnectionParts &parts) override;
    std::optional<LoginRow> runLoginQuery(const QString &userName, const QString &password) override;
    qint32 charge(qint32 seconds, qint32 userId) override;
    void watchFloor(const QString &workstation) override;
    FloorRequest floorRequest() const override { return m_request; }
    void close() noexcept override;

private:
    std::unique_ptr<AccountStore> m_inner;
    std::shared_ptr<std::atomic<qint64>> m_charged;
    MessageHandler m_onMessage;
    FloorRequest m_request;
    QString m_delivered; // the message handed on and not yet seen cleared
};
