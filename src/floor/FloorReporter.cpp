/*
 * Reports this workstation's state and sessions to the floor's tables. Each report is a job posted
 * to the worker, which opens its own connection from the settings, runs the job and queues the
 * outcome back to the reporter's thread. The shared WorkerSide stops further tries once the tables
 * are found missing, or when the program ends while the server fails. floorFound tracks whether
 * the floor is reported, and wrap hands each new account store a charge counter that is read at
 * the session's end.
 */
#include "FloorReporter.h"

#include "FloorAccountStore.h"
#include "Statement.h"
#include "accounts/AccountsWorker.h"
#include "accounts/ConnectionString.h"
#include "accounts/OdbcAccountStore.h"
#include "accounts/SettingsConnection.h"
#include "common/Logging.h"
#include "common/ProgramStart.h"
#include "settings/IniFile.h"
#include "settings/SettingsKeys.h"

#include <QPointer>
#include <QSysInfo>

// What the reports share on the worker thread.
struct FloorReporter::WorkerSide
{
    std::atomic<bool> missing{false}; // the tables are not there: nothing more is tried
    std::atomic<bool> closing{false}; // the program is ending: a failing server gets no more tries
    bool failing = false;             // a failure was logged; the next success says so
};

FloorReporter::FloorReporter(const IniFile &settings, QObject *parent)
    : QObject(parent), m_settings(settings), m_worker(std::make_unique<AccountsWorker>()),
      m_side(std::make_shared<WorkerSide>())
{
    // A blank workstation name in the settings falls back to the host name.
    m_workstation.name = Settings::read(settings, Settings::WorkstationName).trimmed();
    if (m_workstation.name.isEmpty())
        m_workstation.name = QSysInfo::machineHostName();
    m_workstation.display = qEnvironmentVariable("DISPLAY");
    m_workstation.version = QString::fromLatin1(programVersion());
    // The timer is started only by reportLocked, and only while the floor is not known to be
    // unreported.
    m_seen.setInterval(SeenPeriodMs);
    connect(&m_seen, &QTimer::timeout, this, &FloorReporter::reportSeen);
}

// The worker runs what is queued before it stops: a session's end is written on the way out,
// unless the server is failing, which would hold the end of the program for its time-outs.
FloorReporter::~FloorReporter()
{
    // Jobs still queued hold their own reference to WorkerSide, so they read this flag after the
    // reporter is gone.
    m_side->closing = true;
}

AccountStoreFactory FloorReporter::wrap(AccountStoreFactory makeStore)
{
    return [this, makeStore = std::move(makeStore)]() -> std::unique_ptr<AccountStore> {
        // Each new store gets a fresh counter from zero, published under the lock so that
        // reportSessionEnded reads the counter of the latest store.
        const auto charged = std::make_shared<std::atomic<qint64>>(0);
        {
            const QMutexLocker lock(&m_chargedLock);
            m_charged = charged;
        }
        // The handler may outlive the reporter and run on the charging thread. It therefore holds
        // a QPointer, queues its work to the reporter's thread and checks the pointer again there.
        const QPointer<FloorReporter> self(this);
        const QString name = m_workstation.name;
        auto onMessage = [self, name](const QString &message) {
            // From whatever thread charges: the clear is queued like every other report.
            if (self.isNull())
                return;
            QMetaObject::invokeMethod(self.data(), [self, name, message] {
                if (!self)
                    return;
                qCInfo(lcFloor).noquote() << QStringLiteral("Message from the operator at \"%1\": %2").arg(name, message);
                self->post("clearing the operator's message", [name, message](const QString &connection) {
                    FloorWrites::clearMessage(connection, name, message);
                });
            }, Qt::QueuedConnection);
        };
        auto store = std::make_unique<FloorAccountStore>(makeStore(), charged, std::move(onMessage));
        // Only a store made after the floor was found reported watches it.
        if (m_floor.load() == Floor::Reported)
            store->watchFloor(m_workstation.name);
        return store;
    };
}

void FloorReporter::reportStarting()
{
    // closeLeftOpen runs before the state write in the same job and on the same connection, so
    // their order holds.
    post("reporting the start", [workstation = m_workstation](const QString &connection) {
        FloorWrites::closeLeftOpen(connection, workstation.name);
        FloorWrites::reportState(connection, workstation, FloorWrites::State::Starting);
    });
}

void FloorReporter::reportLocked()
{
    post("reporting the lock", [workstation = m_workstation](const QString &connection) {
        FloorWrites::reportState(connection, workstation, FloorWrites::State::Locked);
    });
    // Starting the timer when it already runs only resets its interval.
    if (m_floor != Floor::NotReported)
        m_seen.start();
}

void FloorReporter::reportSeen()
{
    post("reporting the workstation seen", [name = m_workstation.name](const QString &connection) {
        FloorWrites::touch(connection, name);
    });
}

void FloorReporter::reportSessionStarted(qint32 accountId, const QString &accountName)
{
    m_inSession = true;
    m_accountName = accountName;
    qCInfo(lcFloor).noquote() << QStringLiteral("Session started at \"%1\": account \"%2\"")
                                     .arg(m_workstation.name, accountName);
    post("reporting the session's start", [name = m_workstation.name, accountId, accountName](const QString &connection) {
        FloorWrites::openSession(connection, name, accountId, accountName);
    });
}

void FloorReporter::reportSessionEnded(SessionEnd how)
{
    // A second end with no new start is ignored, so a session is closed once.
    if (!m_inSession)
        return;
    m_inSession = false;
    if (m_shuttingDown && how == SessionEnd::Administrator)
        how = SessionEnd::Shutdown;
    qint64 charged = 0;
    {
        const QMutexLocker lock(&m_chargedLock);
        // With no store made yet, the session counts zero seconds charged.
        charged = m_charged ? m_charged->load() : 0;
    }
    qCInfo(lcFloor).noquote() << QStringLiteral("Session ended at \"%1\": account \"%2\", %3, %4 seconds charged")
                                     .arg(m_workstation.name, m_accountName, sessionEndText(how))
                                     .arg(charged);
    post("reporting the session's end", [workstation = m_workstation, charged, how](const QString &connection) {
        FloorWrites::closeSession(connection, workstation.name, charged, how);
        FloorWrites::reportState(connection, workstation, FloorWrites::State::Locked);
    });
}

void FloorReporter::post(const char *what, Job job)
{
    // Once the floor is not reported, nothing is queued at all.
    if (m_floor == Floor::NotReported)
        return;
    const QPointer<FloorReporter> self(this);
    const std::shared_ptr<WorkerSide> side = m_side;
    // The connection parts, password included, are read from the settings when the job is posted
    // and wiped after it runs.
    m_worker->post([self, side, what, job = std::move(job), parts = connectionFromSettings(m_settings)]() mutable {
        bool found = true;
        QString cause;
        // Once the tables are known to be missing, what was queued before is dropped.
        if (!side->missing && !(side->closing && side->failing)) {
            try {
                OdbcAccountStore connection;
                connection.open(parts);
                job(connection.connectionName());
                if (side->failing)
                    qCInfo(lcFloor) << "The floor is reported again";
                side->failing = false;
            } catch (const FloorMissing &error) {
                side->missing = true;
                found = false;
                cause = QString::fromUtf8(error.what());
            } catch (const std::exception &error) {
                if (!side->failing)
                    qCWarning(lcFloor).noquote() << QStringLiteral("Failed %1 to the floor (said once until it works again): %2")
                                                        .arg(QLatin1String(what), QString::fromUtf8(error.what()));
                side->failing = true;
            }
        }
        parts.password.fill(u'\0');
        // This decides whether floorFound hears of the job. A success gives reported, and a
        // failure gives nothing. The job that found the tables missing gives not reported, and a
        // job skipped after that gives nothing, since found stays true.
        const bool reached = !side->missing ? !side->failing : !found;
        QMetaObject::invokeMethod(self, [self, found, reached, cause] {
            if (!self)
                return;
            if (reached)
                self->floorFound(found, cause);
            Q_EMIT self->reportsDone();
        }, Qt::QueuedConnection);
    });
}

void FloorReporter::floorFound(bool reported, const QString &cause)
{
    const Floor now = reported ? Floor::Reported : Floor::NotReported;
    // Repeats change nothing, and floorFound never leaves NotReported: a later success cannot
    // bring the floor back.
    if (m_floor.load() == now || m_floor.load() == Floor::NotReported)
        return;
    m_floor = now;
    if (!reported) {
        m_seen.stop();
        qCInfo(lcFloor).noquote() << "The floor is not reported:" << cause;
    }
    Q_EMIT floorChecked(reported);
}
