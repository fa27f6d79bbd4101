// The Login button and the account check of the lock window.
#include "FR_kentrikh.h"

#include "accounts/ColumnValue.h"
#include "accounts/ConnectionString.h"
#include "accounts/DbTlsSetting.h"
#include "accounts/Session.h"
#include "common/Logging.h"
#include "interaction/Balloon.h"
#include "lockdown/SessionClients.h"
#include "preferences/FR_Pref.h"
#include "settings/Conversions.h"
#include "settings/SettingsKeys.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace {

const QString kQuitWord = QStringLiteral("endkiosk");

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
    if (m_checking || m_leaving)
        return;
    const QString name = Convert::trimBlanks(m_text1->text());
    const QString password = Convert::trimBlanks(m_text2->text());
    if (name.isEmpty() || password.isEmpty())
        return;
    m_label3->setText(QStringLiteral("Please wait to login"));

    if (name == m_admin.AdminUserName && password == m_admin.AdminPassword) {
        showAdministratorDialog();
        return;
    }
    if (name == kQuitWord && password == m_admin.AdminPassword) {
        Unload();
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
        FR_Pref dialog(m_services.settings);
        connect(&dialog, &FR_Pref::adminUserNameChanged, this,
                [this](const QString &name) { m_admin.AdminUserName = name; });
        connect(&dialog, &FR_Pref::adminPasswordChanged, this,
                [this](const QString &password) { m_admin.AdminPassword = password; });
        connect(&dialog, &FR_Pref::imagePathChanged, this,
                [this](const QString &path) { m_admin.ImagePath = path; });
        connect(&dialog, &FR_Pref::returned, this, &FR_kentrikh::returnFromPreferences);
        dialog.exec();
    }
    // The program may have ended meanwhile (the end of the system came during the dialog).
    if (!m_unloaded)
        show();
}

void FR_kentrikh::returnFromPreferences()
{
    m_text1->clear();
    m_text2->clear();
    m_label3->clear();
    m_balloon->hide();
    show();
}

ConnectionParts FR_kentrikh::connectionParts() const
{
    const QString dbUser = Settings::read(m_services.settings, Settings::DbUser);
    QString dbPassword = Settings::read(m_services.settings, Settings::DbPassword);
    // The connection is described by its text form; the store gets it read back once.
    QString text = BuildConnectionString(m_databaseServer, m_databasePort, dbUser, dbPassword,
                                         ReadDbTls(m_services.settings));
    ConnectionParts parts = ParseConnectionString(text);
    wipe(dbPassword);
    wipe(text);
    return parts;
}

void FR_kentrikh::CheckAccount(const QString &userName, const QString &password)
{
    bool shellGivenBack = false;
    QPointer<TimeForm> timeForm;
    try {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();

        std::unique_ptr<AccountStore> connection = m_services.makeAccountStore();
        {
            ConnectionParts parts = connectionParts();
            connection->open(parts);
            wipe(parts.password);
        }

        const std::optional<LoginRow> row = connection->runLoginQuery(userName, password);
        if (!row) {
            ShowBalloonMessage(*this, *m_command1, *m_image1, *m_balloon, 500, 500,
                               QStringLiteral("User name or password is not valid"));
            connection->close();
            return;
        }
        const qint32 timeLeft = ColumnToLong(row->tria, "tria");
        if (timeLeft < 1) {
            ShowBalloonMessage(*this, *m_command1, *m_image1, *m_balloon, 500, 600,
                               QStringLiteral("Total time left is 0 minutes for this username and password"));
            connection->close();
            return;
        }
        if (m_unloaded || m_leaving)
            return; // the program is ending: it ended or was signalled while the server answered

        shellGivenBack = true;
        EnableShellAccess(true);
        ApplyLockOptions();
        const qint32 userId = ColumnToLong(row->aa, "aa");
        m_timer1->stop();
        m_idleTicks = 0;
        timeForm = startSession(std::make_unique<Session>(userId, timeLeft, std::move(connection)));
        hide();
    } catch (const std::exception &error) {
        qCWarning(lcAccounts).noquote() << "Account check failed:" << QString::fromUtf8(error.what());
        if (timeForm)
            timeForm->closeWithoutReturn();
        if (shellGivenBack)
            abortHalfStartedSession(QString::fromUtf8(error.what()));
        m_label3->setText(QStringLiteral(
            "I can not connect to internet database to validate the username and password"));
    }
}

TimeForm *FR_kentrikh::startSession(std::unique_ptr<Session> session)
{
    if (m_closeSessionPrograms)
        m_services.sessionClients.snapshot();
    auto *timeForm = new TimeForm(std::move(session), m_services.settings);
    connect(timeForm, &TimeForm::sessionEnded, this, &FR_kentrikh::returnFromSession);
    m_timeForm = timeForm;
    timeForm->show();
    return timeForm;
}

void FR_kentrikh::returnFromSession(TimeForm::WayOut way, const QString &message)
{
    // The lost connection sets the message first, the other ways out set it last.
    if (way == TimeForm::WayOut::LostConnection)
        m_label3->setText(message);
    m_text1->clear();
    m_text2->clear();
    m_balloon->hide();
    if (way != TimeForm::WayOut::LostConnection)
        m_label3->setText(message);
    // Its activation takes the shell away again and starts the idle timer.
    show();
    if (way != TimeForm::WayOut::TimeUp)
        m_timer1->start();
    if (m_timeForm)
        m_timeForm->closeWithoutReturn();
    // Once the screen is held again: what the session left could read the next user's keys.
    if (m_closeSessionPrograms)
        m_services.sessionClients.endNewClients();
    if (m_leaving) {
        m_sinceLeave.start();
        leaveWhenCompanionSettles();
    }
}

void FR_kentrikh::abortHalfStartedSession(const QString &cause)
{
    // The lock window never stands over a shell that was given back.
    qCWarning(lcAccounts).noquote() << "Session not started, locking again:" << cause;
    EnableShellAccess(false);
    m_timer1->start();
    if (!isVisible())
        show();
}
