#pragma once

#include "AccountStore.h"
#include "Session.h"

#include <QMetaType>
#include <QObject>
#include <QString>

class AccountsWorker;

// What the account check of a typed name and password came to.
struct AccountCheckResult
{
    enum class Outcome { NoAccount, NoTime, Started, Failed };
    Outcome outcome = Outcome::Failed;
    // Started: the new session, not yet started, living on the accounts worker; the
    // receiver owns it (deleteLater, as it lives on another thread).
    Session *session = nullptr;
    qint32 timeLeft = 0; // NoTime, Started: the balance found
    QString cause;       // Failed: what failed, for the log (never a password)
};
Q_DECLARE_METATYPE(AccountCheckResult)

// The account check of the login: opens a connection, runs the login query with the texts
// as typed and decides. Only an account with at least 1 second left starts a session, and
// the session takes the connection; every other outcome closes it.
class AccountCheck : public QObject
{
    Q_OBJECT

public:
    AccountCheck(AccountsWorker &worker, AccountStoreFactory makeStore, QObject *parent = nullptr);

    // Runs a check on the worker; finished() reports it on this object's thread.
    void start(const ConnectionParts &parts, const QString &userName, const QString &password);

    // The rule itself, on the calling thread; a session made lives there. Never throws.
    static AccountCheckResult run(const AccountStoreFactory &makeStore, const ConnectionParts &parts,
                                  const QString &userName, const QString &password);

Q_SIGNALS:
    void finished(const AccountCheckResult &result);

private:
    AccountsWorker &m_worker;
    AccountStoreFactory m_makeStore;
};
