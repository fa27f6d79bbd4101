// The Login button and the account check of the lock window.
#include "LockWindow.h"

#include "accounts/AccountCheck.h"
#include "accounts/ConnectionString.h"
#include "accounts/DbTlsSetting.h"
#include "accounts/Session.h"
#include "common/Logging.h"
#include "common/SecretWipe.h"
#include "interaction/Balloon.h"
#include "interaction/TypedTextWipe.h"
#include "lockdown/SessionClients.h"
#include "preferences/PreferencesDialog.h"
#include "settings/Conversions.h"
#include "settings/SettingsKeys.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace {

const QString kQuitWord = QStringLiteral("endkiosk");

} // namespace

void LockWindow::onLoginClicked()
{
    qCDebug(lcBench, "onLoginClicked %lld", static_cast<long long>(benchClockNs()));
    // A login only while the lock waits for one: a click during a check, a session, the
    // preferences or the program's end is dropped here.
    if (m_state != State::Idle)
        return;
    const QString name = Convert::trimBlanks(m_userNameField->text());
    const QString password = Convert::trimBlanks(m_passwordField->text());
    if (name.isEmpty() || password.isEmpty())
        return;
    m_messageLabel->setText(QStringLiteral("Please wait to login"));
    readChangedSettings();

    if (name == m_admin.AdminUserName && password == m_admin.AdminPassword) {
        m_guesses.succeeded();
        showAdministratorDialog();
        return;
    }
    if (name == kQuitWord && password == m_admin.AdminPassword) {
        unload();
        return;
    }
    // The texts as typed go to the check now: an idle tick that empties the fields while
    // the server answers changes nothing.
    checkAccount(m_userNameField->text(), m_passwordField->text());
}

void LockWindow::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

void LockWindow::showAdministratorDialog()
{
    setState(State::Preferences);
    hide();
    auto *dialog = new PreferencesDialog(m_services.settings);
    connect(dialog, &PreferencesDialog::adminUserNameChanged, this,
            [this](const QString &name) { m_admin.AdminUserName = name; });
    connect(dialog, &PreferencesDialog::adminPasswordChanged, this,
            [this](const QString &password) { m_admin.AdminPassword = password; });
    connect(dialog, &PreferencesDialog::imagePathChanged, this,
            [this](const QString &path) { m_admin.ImagePath = path; });
    connect(dialog, &PreferencesDialog::returned, this, &LockWindow::returnFromPreferences);
    m_preferences = dialog;
    dialog->setModal(true);
    dialog->show();
}

void LockWindow::returnFromPreferences()
{
    if (m_state != State::Preferences)
        return;
    wipeTypedText(*m_userNameField);
    wipeTypedText(*m_passwordField);
    m_messageLabel->clear();
    m_balloon->hide();
    // Built afresh at the next opening.
    if (m_preferences)
        m_preferences->deleteLater();
    setState(State::Idle);
    show();
    readChangedSettings();
}

ConnectionParts LockWindow::connectionParts() const
{
    const QString dbUser = Settings::read(m_services.settings, Settings::DbUser);
    QString dbPassword = Settings::read(m_services.settings, Settings::DbPassword);
    // The connection is described by its text form; the store gets it read back once.
    QString text = buildConnectionString(m_databaseServer, m_databasePort, dbUser, dbPassword,
                                         readDbTls(m_services.settings));
    ConnectionParts parts = parseConnectionString(text);
    wipeSecret(dbPassword);
    wipeSecret(text);
    return parts;
}

void LockWindow::checkAccount(const QString &userName, const QString &password)
{
    setState(State::Checking);
    setCursor(Qt::WaitCursor);
    const qint64 wait = m_guesses.waitMs(m_clock.elapsed());
    if (wait <= 0) {
        runAccountCheck(userName, password);
        return;
    }
    // A program typing guesses gets one try a minute at most; the click stays refused meanwhile.
    const qint64 seconds = (wait + 999) / 1000;
    m_messageLabel->setText(QStringLiteral("Too many failed logins. Please wait %1 seconds").arg(seconds));
    qCWarning(lcAccounts).noquote() << "Login as" << userName << "waits" << seconds << "s after"
                                    << m_guesses.failuresInARow() << "failed checks in a row";
    QTimer::singleShot(wait, this, [this, userName, password] {
        if (m_state != State::Checking)
            return; // the program ends
        m_messageLabel->setText(QStringLiteral("Please wait to login"));
        runAccountCheck(userName, password);
    });
}

void LockWindow::runAccountCheck(const QString &userName, const QString &password)
{
    m_checkedName = userName;
    try {
        ConnectionParts parts = connectionParts();
        m_accountCheck->start(parts, userName, password);
        wipeSecret(parts.password);
    } catch (const std::exception &error) {
        showCheckResult({AccountCheckResult::Outcome::Failed, nullptr, 0, QString::fromUtf8(error.what())});
    }
}

void LockWindow::showCheckResult(const AccountCheckResult &result)
{
    using Outcome = AccountCheckResult::Outcome;
    if (m_state != State::Checking) {
        // The program ended or was signalled while the server answered: no session opens.
        if (result.session)
            result.session->deleteLater();
        return;
    }
    setCursor(Qt::ArrowCursor);
    if (result.outcome == Outcome::NoAccount)
        m_guesses.failed(m_clock.elapsed());
    else if (result.outcome != Outcome::Failed)
        m_guesses.succeeded();
    switch (result.outcome) {
    case Outcome::NoAccount:
        showBalloonMessage(*this, *m_loginButton, *m_backgroundImage, *m_balloon, 500, 500,
                           QStringLiteral("User name or password is not valid"));
        break;
    case Outcome::NoTime:
        showBalloonMessage(*this, *m_loginButton, *m_backgroundImage, *m_balloon, 500, 600,
                           QStringLiteral("Total time left is 0 minutes for this username and password"));
        break;
    case Outcome::Failed:
        qCWarning(lcAccounts).noquote() << "Account check failed:" << result.cause;
        m_messageLabel->setText(QStringLiteral(
            "I can not connect to internet database to validate the username and password"));
        break;
    case Outcome::Started:
        try {
            enableShellAccess(true);
            applyLockOptions();
            m_idleTimer->stop();
            m_idleTicks = 0;
            startSession(result.session);
            Q_EMIT sessionStarted(result.session->userId(), m_checkedName);
            return;
        } catch (const std::exception &error) {
            qCWarning(lcAccounts).noquote() << "Account check failed:" << QString::fromUtf8(error.what());
            // Never started, so the session charges nothing as it goes.
            if (m_countdown)
                m_countdown->endSession();
            else
                result.session->deleteLater();
            abortHalfStartedSession(QString::fromUtf8(error.what()));
            m_messageLabel->setText(QStringLiteral(
                "I can not connect to internet database to validate the username and password"));
        }
        break;
    }
    setState(State::Idle);
}

CountdownWindow *LockWindow::startSession(Session *session)
{
    if (m_closeSessionPrograms)
        m_services.sessionClients.snapshot();
    auto *countdown = new CountdownWindow(session, m_services.settings);
    connect(countdown, &CountdownWindow::sessionEnded, this, &LockWindow::returnFromSession);
    connect(countdown, &CountdownWindow::sessionOver, this, [this] {
        if (m_sessionEnd)
            Q_EMIT sessionFinished(*m_sessionEnd);
        m_sessionEnd.reset();
    });
    m_sessionEnd.reset();
    m_countdown = countdown;
    countdown->show();
    setState(State::InSession);
    hide();
    // Paid from the moment the lock is gone.
    countdown->startCharging();
    return countdown;
}

void LockWindow::returnFromSession(CountdownWindow::WayOut way, const QString &message)
{
    // Reported once the session has charged its last seconds (sessionOver).
    m_sessionEnd = m_state == State::Ending ? SessionEnd::Signal : sessionEndOf(way);
    // The lost connection sets the message first, the other ways out set it last.
    if (way == CountdownWindow::WayOut::LostConnection)
        m_messageLabel->setText(message);
    wipeTypedText(*m_userNameField);
    wipeTypedText(*m_passwordField);
    m_balloon->hide();
    if (way != CountdownWindow::WayOut::LostConnection)
        m_messageLabel->setText(message);
    // Its activation takes the shell away again and starts the idle timer.
    show();
    if (way != CountdownWindow::WayOut::TimeUp)
        m_idleTimer->start();
    if (m_countdown)
        m_countdown->endSession();
    // Once the screen is held again: what the session left could read the next user's keys.
    if (m_closeSessionPrograms) {
        m_services.sessionClients.endNewClients();
        waitForSessionPrograms();
    }
    // The session that ended kept the values it started with.
    readChangedSettings();
    if (m_state == State::Ending) {
        // A termination signal ended the session; the program leaves once it is charged.
        m_sinceLeave.start();
        leaveWhenCompanionSettles();
        return;
    }
    setState(State::Idle);
}

void LockWindow::waitForSessionPrograms()
{
    // Nothing typed reaches the fields while a program of the last session could still read it.
    if (!m_services.sessionClients.ending()) {
        qCDebug(lcBench, "Login accepts input %lld", static_cast<long long>(benchClockNs()));
        return;
    }
    const QString message = m_messageLabel->text();
    const auto enableFields = [this](bool enable) {
        m_userNameField->setEnabled(enable);
        m_passwordField->setEnabled(enable);
        m_loginButton->setEnabled(enable);
    };
    enableFields(false);
    m_messageLabel->setText(QStringLiteral("Please wait: closing the programs of the last session"));
    auto *poll = new QTimer(this);
    poll->setInterval(50);
    connect(poll, &QTimer::timeout, this, [this, poll, message, enableFields] {
        if (m_services.sessionClients.ending())
            return;
        poll->deleteLater();
        enableFields(true);
        qCDebug(lcBench, "Login accepts input %lld", static_cast<long long>(benchClockNs()));
        m_messageLabel->setText(message);
        m_userNameField->setFocus();
    });
    poll->start();
}

void LockWindow::abortHalfStartedSession(const QString &cause)
{
    // The lock window never stands over a shell that was given back.
    qCWarning(lcAccounts).noquote() << "Session not started, locking again:" << cause;
    enableShellAccess(false);
    m_idleTimer->start();
    if (!isVisible())
        show();
}
