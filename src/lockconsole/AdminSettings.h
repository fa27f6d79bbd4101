#pragma once

#include <QString>

// The administrator's values the lock window holds in memory: read at start-up, replaced at
// once when the preferences dialog changes them.
struct AdminSettings
{
    QString AdminUserName;
    QString AdminPassword;
    QString ImagePath;
};
