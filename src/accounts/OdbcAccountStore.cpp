#include "OdbcAccountStore.h"

#include "ColumnValue.h"
#include "common/Logging.h"
#include "settings/Conversions.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <atomic>

namespace {

const auto kDriver = QStringLiteral("QODBC");

QString uniqueConnectionName()
{
    static std::atomic<quint64> next{0};
    return QStringLiteral("tollvane-accounts-%1").arg(++next);
}

QString errorText(const QSqlError &error)
{
    const QString text = error.text().trimmed();
    // A server that went away makes QODBC fail without any error text.
    return text.isEmpty() ? QStringLiteral("no answer from the database server") : text;
}

// Text goes out as UTF-8 bytes: Qt's ODBC driver sends a QString with its closing NUL,
// and a name or password with a NUL on its end would never match.
QVariant textParameter(const QString &text)
{
    return QVariant(text.toUtf8());
}

} // namespace

OdbcAccountStore::OdbcAccountStore(int timeoutSeconds)
    : m_timeoutSeconds(timeoutSeconds), m_name(uniqueConnectionName())
{
}

OdbcAccountStore::~OdbcAccountStore()
{
    close();
}

void OdbcAccountStore::open(const ConnectionParts &parts)
{
    close(); // a new connection takes the place of the previous one

    m_where = QStringLiteral("%1:%2 (driver \"%3\")").arg(parts.server, parts.port, parts.driver);
    const QString odbc = toOdbcConnectionString(parts, m_timeoutSeconds);

    QSqlDatabase db = QSqlDatabase::addDatabase(kDriver, m_name);
    if (!db.isValid()) {
        db = QSqlDatabase();
        close();
        throw AccountsError(QStringLiteral("Cannot reach the account database at %1: Qt's %2 driver is not available")
                                .arg(m_where, kDriver)
                                .toStdString());
    }
    db.setDatabaseName(odbc);
    if (!db.open()) {
        QString cause = errorText(db.lastError());
        // Drivers do not echo passwords, but a message must never carry one.
        if (parts.password.size() >= 3)
            cause.replace(parts.password, QStringLiteral("****"));
        db = QSqlDatabase();
        close();
        throw AccountsError(QStringLiteral("Cannot open the account database at %1: %2")
                                .arg(m_where, cause)
                                .toStdString());
    }
}

bool OdbcAccountStore::isOpen() const
{
    return QSqlDatabase::contains(m_name) && QSqlDatabase::database(m_name, false).isOpen();
}

void OdbcAccountStore::requireOpen() const
{
    if (!isOpen())
        throw AccountsError(QStringLiteral("The account database at %1 is not open").arg(m_where).toStdString());
}

std::optional<LoginRow> OdbcAccountStore::runLoginQuery(const QString &userName, const QString &password)
{
    requireOpen();

    QSqlQuery query(QSqlDatabase::database(m_name, false));
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("select aa,tria from xrhstes where ena=? and dyo=?")))
        fail(QStringLiteral("the login query could not be prepared"), &query);
    query.addBindValue(textParameter(userName));
    query.addBindValue(textParameter(password));
    if (!query.exec())
        fail(QStringLiteral("the login query failed"), &query);

    if (!query.next()) {
        if (query.lastError().isValid())
            fail(QStringLiteral("the login query's result could not be read"), &query);
        return std::nullopt;
    }
    // Columns by name, as the result names them; the lookup ignores letter case.
    const QSqlRecord record = query.record();
    const int tria = record.indexOf(QStringLiteral("tria"));
    const int aa = record.indexOf(QStringLiteral("Aa"));
    if (tria < 0 || aa < 0)
        fail(QStringLiteral("the login query's result lacks the column tria or aa"), nullptr);
    return LoginRow{query.value(tria), query.value(aa)};
}

void OdbcAccountStore::prepareCharge()
{
    auto update = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_name, false));
    if (!update->prepare(QStringLiteral("update xrhstes set tria = tria - ? where aa = ?")))
        fail(QStringLiteral("the charge could not be prepared"), update.get());
    m_charge = std::move(update);
    auto readBack = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_name, false));
    readBack->setForwardOnly(true);
    // The operator's request comes with the balance: no round trip of its own per tick.
    if (!m_workstation.isEmpty()
        && !readBack->prepare(QStringLiteral(
                "select x.tria, w.end_requested, w.message from xrhstes x"
                " left join workstations w on w.name = ? where x.aa = ?")))
        dropFloor(errorText(readBack->lastError()));
    if (m_workstation.isEmpty() && !readBack->prepare(QStringLiteral("select tria from xrhstes where aa = ?")))
        fail(QStringLiteral("the balance query could not be prepared"), readBack.get());
    m_balance = std::move(readBack);
}

void OdbcAccountStore::watchFloor(const QString &workstation)
{
    m_workstation = workstation;
    m_balance.reset(); // prepared again with the next charge
    m_charge.reset();
}

void OdbcAccountStore::dropFloor(const QString &cause)
{
    qCWarning(lcAccounts).noquote() << "The floor's request is not read with the balance any more:" << cause;
    m_workstation.clear();
    m_request = {};
}

qint32 OdbcAccountStore::charge(qint32 seconds, qint32 userId)
{
    requireOpen();
    if (!m_charge)
        prepareCharge();

    // Numbers go out as numbers: text bound to an INT column would be stored as 0.
    m_charge->bindValue(0, QVariant::fromValue<qint32>(seconds));
    m_charge->bindValue(1, QVariant::fromValue<qint32>(userId));
    if (!m_charge->exec())
        fail(QStringLiteral("the charge failed"), m_charge.get());

    // From here on the charge is written: a failure says so, so that it is not paid twice.
    try {
        return readBalance(userId);
    } catch (const AccountsError &error) {
        throw ChargeUnconfirmed(error.what());
    }
}

qint32 OdbcAccountStore::readBalance(qint32 userId)
{
    const bool floor = !m_workstation.isEmpty();
    if (floor)
        m_balance->bindValue(0, textParameter(m_workstation));
    m_balance->bindValue(floor ? 1 : 0, QVariant::fromValue<qint32>(userId));
    if (!m_balance->exec() && floor) {
        // The floor's tables are gone or out of reach: the account table alone decides.
        dropFloor(errorText(m_balance->lastError()));
        prepareCharge();
        m_balance->bindValue(0, QVariant::fromValue<qint32>(userId));
        m_balance->exec();
    }
    if (!m_balance->isActive())
        fail(QStringLiteral("the balance could not be read back"), m_balance.get());
    if (!m_balance->next()) {
        if (m_balance->lastError().isValid())
            fail(QStringLiteral("the balance could not be read back"), m_balance.get());
        // Read back rather than counted: a NULL balance changes no row either.
        fail(QStringLiteral("account %1 no longer exists").arg(userId), nullptr);
    }
    const QVariant tria = m_balance->value(0);
    if (!m_workstation.isEmpty())
        m_request = FloorRequest{m_balance->value(1).toInt() != 0, m_balance->value(2).toString()};
    m_balance->finish();
    try {
        return columnToLong(tria, "tria");
    } catch (const ConversionError &error) {
        fail(QStringLiteral("the balance of account %1 after the charge is no 32-bit number: %2")
                 .arg(userId)
                 .arg(QString::fromUtf8(error.what())),
             nullptr);
    }
}

void OdbcAccountStore::close() noexcept
{
    try {
        // Every query on the connection must be gone before it is removed.
        m_charge.reset();
        m_balance.reset();
        if (QSqlDatabase::contains(m_name)) {
            {
                QSqlDatabase db = QSqlDatabase::database(m_name, false);
                db.close();
            }
            QSqlDatabase::removeDatabase(m_name);
        }
    } catch (...) {
        // Closing is best effort: the server may already be gone.
    }
}

void OdbcAccountStore::fail(const QString &what, const QSqlQuery *query) const
{
    const QString cause = query ? errorText(query->lastError()) : QString();
    const QString message = cause.isEmpty()
        ? QStringLiteral("Account database at %1: %2").arg(m_where, what)
        : QStringLiteral("Account database at %1: %2: %3").arg(m_where, what, cause);
    throw AccountsError(message.toStdString());
}
