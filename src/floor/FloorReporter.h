#pragma once

#include "FloorWrites.h"
#include "SessionEnd.h"
#include "accounts/AccountStore.h"

#include <QMutex>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

class AccountsWorker;
class IniFile;

// A workstation's reports to the operator's floor: its row at start and at each change of
// state, a last-seen time every minute, and one row per session. The reports run on a thread
// of their own, each on a short connection of its own, so that a slow or failing server
// never holds the lock or a session: a failed report is logged once and dropped (the account
// table alone decides a session). A database without the floor's tables is found once, said
// once, and then left alone. Every session start and end also gets a line in the journal.
class FloorReporter : public QObject
{
    Q_OBJECT

public:
    static constexpr int SeenPeriodMs = 60000;

    // The workstation is named by the setting WorkstationName, or by the host name.
    explicit FloorReporter(const IniFile &settings, QObject *parent = nullptr);
    ~FloorReporter() override;

    QString workstationName() const { return m_workstation.name; }
    // True once the floor's tables were found and may be written.
    bool isReported() const { return m_floor.load() == Floor::Reported; }

    // Wraps the client's account store factory: the stores it makes count what they charge
    // and, once the floor is known, read the operator's request with each charge's balance.
    // The factory it returns may run on any thread (the account check runs it on its worker).
    AccountStoreFactory wrap(AccountStoreFactory makeStore);

    void setSeenPeriod(int ms) { m_seen.setInterval(ms); }

public Q_SLOTS:
    // The client has started: its row says "starting"; rows it left open when it died close.
    void reportStarting();
    // The lock window stands: "locked", and from now on last seen every SeenPeriodMs.
    void reportLocked();
    void reportSessionStarted(qint32 accountId, const QString &accountName);
    void reportSessionEnded(SessionEnd how);
    // The system is shutting down: a session that ends next ended by the shutdown.
    void noteShutdown() { m_shuttingDown = true; }

Q_SIGNALS:
    // The floor's tables were looked for: found (true), or missing or out of reach (false).
    void floorChecked(bool reported);
    // Every report queued so far has been tried (for tests and the end of the program).
    void reportsDone();

private:
    enum class Floor { Unknown, Reported, NotReported };
    struct WorkerSide;
    using Job = std::function<void(const QString &connection)>;

    void post(const char *what, Job job);
    void floorFound(bool reported, const QString &cause);
    void reportSeen();

    FloorWrites::Workstation m_workstation;
    const IniFile &m_settings;
    std::unique_ptr<AccountsWorker> m_worker;
    std::shared_ptr<WorkerSide> m_side;
    std::atomic<Floor> m_floor{Floor::Unknown};
    QTimer m_seen;
    bool m_shuttingDown = false;
    bool m_inSession = false;
    QString m_accountName;
    mutable QMutex m_chargedLock;
    std::shared_ptr<std::atomic<qint64>> m_charged; // what the latest account store charged; under the lock
};
