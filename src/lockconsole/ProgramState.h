#pragma once

#include "accounts/AccountsConnection.h"

#include <QString>
#include <QtGlobal>

#include <memory>

// Values the three windows share for the life of the program.
struct ProgramState
{
    QString AdminUserName;
    QString AdminPassword;
    QString ImagePath;
    qint32 TimeLeft = 0; // seconds left on the logged-in account
    qint32 UserId = 0;   // id of the logged-in account
    // Opened by a successful account check, closed when the countdown window unloads.
    std::unique_ptr<AccountsConnection> accountsConnection;
};
