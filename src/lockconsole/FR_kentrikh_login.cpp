// The Login button and the account check of the lock window.
#include "FR_kentrikh.h"

#include "ProgramState.h"
#include "accounts/ConnectionString.h"
#include "interaction/Balloon.h"
#include "sessiontimer/TimeForm.h"
#include "settings/Conversions.h"
#include "settings/FR_Pref.h"
#include "settings/Logging.h"
#include "settings/SettingsKeys.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace {

const QString kQuitWord = QStringLiteral("endkiosk");

qint32 columnToLong(const QVariant &value, const char *column)
{
    if (value.isNull())
        throw ConversionError(ConversionError::Kind::TypeMismatch,
                              QStringLiteral("%1 is NULL").arg(QLatin1String(column)));
    bool numeric = false;
    const double number = value.toDouble(&numeric);
    if (value.typeId() != QMetaType::QString && value.typeId() != QMetaType::QByteArray && numeric)
        return Convert::roundToLong(number);
    return Convert::toLong(value.toString());
}

// Wipes a copied secret before its memory is released.
void wipe(QString &secret)
{
    secret.fill(u'\0');
    secret.clear();
}

} // namespace

void FR_kentrikh::Command1_Click()
{
    qCDebug(lcBench, "Command1_Click %lld", static_cast<long long>(benchClockNs()));
    // One check at a time: a click that arrives during the check's yields is dropped.
    if (m_checking)
        return;
    const QString name = Convert::trimBlanks(m_text1->text());
    const QString password = Convert::trimBlanks(m_text2->text());
    if (name.isEmpty() || password.isEmpty())
        return;
    m_label3->setText(QStringLiteral("Please wait to login"));

    if (name == m_state.AdminUserName && password == m_state.AdminPassword) {
        showAdministratorDialog();
        return;
    }
    if (name == kQuitWord && password == m_state.AdminPassword) {
        endProgram();
        return;
    }

    // Copied before any yield: an idle tick during the yield empties the fields.
    QString typedName = m_text1->text();
    QString typedPassword = m_text2->text();
    m_checking = true;
    setCursor(Qt::WaitCursor);
    QCoreApplication::processEvents();
    CheckAccount(typedName, typedPassword);
    setCursor(Qt::ArrowCursor);
    m_checking = false;
    wipe(typedPassword);
}

void FR_kentrikh::showAdministratorDialog()
{
    hide();
    {
        FR_Pref dialog(m_state, *this, m_services.settings);
        dialog.exec();
    }
    show();
}

void FR_kentrikh::CheckAccount(const QString &userName, const QString &password)
{
    bool shellGivenBack = false;
    QPointer<TimeForm> timeForm;
    try {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();

        m_state.accountsConnection = std::make_unique<AccountsConnection>();
        AccountsConnection &connection = *m_state.accountsConnection;
        const QString dbUser = Settings::read(m_services.settings, Settings::DbUser);
        QString dbPassword = Settings::read(m_services.settings, Settings::DbPassword);
        const QString connectionString =
            BuildConnectionString(m_databaseServer, m_databasePort, dbUser, dbPassword,
                                  ReadDbTls(m_services.settings));
        wipe(dbPassword);
        connection.open(connectionString);

        const std::optional<LoginRow> row = connection.runLoginQuery(userName, password);
        if (!row) {
            ShowBalloonMessage(*this, *m_command1, *m_image1, *m_balloon, 500, 500,
                               QStringLiteral("User name or password is not valid"));
            connection.close();
            return;
        }
        m_state.TimeLeft = columnToLong(row->tria, "tria");
        if (m_state.TimeLeft < 1) {
            ShowBalloonMessage(*this, *m_command1, *m_image1, *m_balloon, 500, 600,
                               QStringLiteral("Total time left is 0 minutes for this username and password"));
            connection.close();
            return;
        }

        shellGivenBack = true;
        EnableShellAccess(true);
        ApplyLockOptions();
        m_state.UserId = columnToLong(row->aa, "aa");
        m_timer1->stop();
        m_idleTicks = 0;
        timeForm = new TimeForm(m_state, *this, m_services.settings);
        m_timeForm = timeForm;
        timeForm->show();
        hide();
    } catch (const std::exception &error) {
        qCWarning(lcAccounts).noquote() << "Account check failed:" << QString::fromUtf8(error.what());
        if (shellGivenBack)
            abortHalfStartedSession(QString::fromUtf8(error.what()));
        if (timeForm)
            timeForm->closeWithoutReturn();
        m_label3->setText(QStringLiteral(
            "I can not connect to internet database to validate the username and password"));
    }
}

void FR_kentrikh::abortHalfStartedSession(const QString &cause)
{
    // The lock window never stands over a shell that was given back.
    qCWarning(lcAccounts).noquote() << "Session not started, locking again:" << cause;
    if (m_state.accountsConnection)
        m_state.accountsConnection->close();
    EnableShellAccess(false);
    m_timer1->start();
    if (!isVisible())
        show();
}
