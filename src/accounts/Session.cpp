#include "Session.h"

#include <utility>

Session::Session(qint32 userId, qint32 timeLeft, std::unique_ptr<AccountStore> connection)
    : m_userId(userId), m_timeLeft(timeLeft), m_connection(std::move(connection))
{
}

Session::~Session()
{
    if (m_connection)
        m_connection->close();
}
