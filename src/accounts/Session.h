#pragma once

#include "AccountStore.h"

#include <QtGlobal>

#include <memory>

// One user's paid time at this workstation: made by a successful account check, owned by
// the countdown window. The account connection lives exactly as long as the session.
class Session
{
public:
    Session(qint32 userId, qint32 timeLeft, std::unique_ptr<AccountStore> connection);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    qint32 UserId() const { return m_userId; }
    qint32 TimeLeft() const { return m_timeLeft; }
    void setTimeLeft(qint32 seconds) { m_timeLeft = seconds; }
    AccountStore &connection() { return *m_connection; }

private:
    qint32 m_userId;
    qint32 m_timeLeft;
    std::unique_ptr<AccountStore> m_connection;
};
