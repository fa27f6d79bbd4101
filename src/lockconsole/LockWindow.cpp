#include "LockWindow.h"

#include "LoginBoxPlacement.h"
#include "accounts/AccountCheck.h"
#include "preferences/PreferencesDialog.h"
#include "StartupSettings.h"
#include "interaction/Balloon.h"
#include "interaction/StretchedPicture.h"
#include "interaction/TypedTextWipe.h"
#include "interaction/FieldAdvance.h"
#include "interaction/Twips.h"
#include "lockdown/ScreenHold.h"
#include "settings/IniFile.h"
#include "common/Logging.h"

#include <QCloseEvent>
#include <QGraphicsDropShadowEffect>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace {

QFont arial(double pointSize, bool bold = false)
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

} // namespace

LockWindow::LockWindow(LockConsoleServices services, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_services(std::move(services)),
      m_settingsReloader(m_services.settings),
      m_shellAccess(m_services.shellLock, m_services.settings)
{
    setObjectName(QStringLiteral("LockWindow"));
    setWindowTitle(QString());
    buildControls();
    m_clock.start();
    m_accountCheck = new AccountCheck(m_services.accountsWorker, m_services.makeAccountStore, this);
    connect(m_accountCheck, &AccountCheck::finished, this, &LockWindow::showCheckResult);
}

LockWindow::~LockWindow()
{
    stopWatchingCompanion();
    // The session does not outlive the program: it charges what was used and goes.
    delete m_countdown;
    delete m_preferences;
}

void LockWindow::buildControls()
{
    m_backgroundImage = new StretchedPicture(this);
    m_backgroundImage->setObjectName(QStringLiteral("backgroundImage"));
    // The built-in picture is stretched over the screen anyway: decoding it at half size
    // (libjpeg scales while decoding) takes a quarter of the time the lock would wait for it.
    QImageReader builtIn(QStringLiteral(":/lockconsole/resources/background.jpg"));
    builtIn.setScaledSize(builtIn.size() / 2);
    m_backgroundImage->setPixmap(QPixmap::fromImage(builtIn.read()));

    m_loginBox = new QGroupBox(QStringLiteral("Insert username, password  and press login button"), this);
    m_loginBox->setObjectName(QStringLiteral("loginBox"));
    m_loginBox->setGeometry(Twips::toPixels(240, 240, 5535, 1515));
    m_loginBox->setAutoFillBackground(true);

    auto *userNameLabel = new QLabel(QStringLiteral("Username"), m_loginBox);
    userNameLabel->setObjectName(QStringLiteral("userNameLabel"));
    userNameLabel->setGeometry(Twips::toPixels(240, 480, 1215, 315));

    m_userNameField = new QLineEdit(m_loginBox);
    m_userNameField->setObjectName(QStringLiteral("userNameField"));
    m_userNameField->setGeometry(Twips::toPixels(1560, 420, 1875, 390));
    m_userNameField->setMaxLength(20);
    m_userNameField->setFont(arial(12));
    m_userNameField->setAccessibleName(QStringLiteral("Username"));
    userNameLabel->setBuddy(m_userNameField);

    auto *passwordLabel = new QLabel(QStringLiteral("Password"), m_loginBox);
    passwordLabel->setObjectName(QStringLiteral("passwordLabel"));
    passwordLabel->setGeometry(Twips::toPixels(240, 1020, 1215, 315));

    m_passwordField = new QLineEdit(m_loginBox);
    m_passwordField->setObjectName(QStringLiteral("passwordField"));
    m_passwordField->setGeometry(Twips::toPixels(1560, 960, 1875, 390));
    m_passwordField->setMaxLength(20);
    m_passwordField->setFont(arial(12));
    m_passwordField->setEchoMode(QLineEdit::Password);
    m_passwordField->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    m_passwordField->setAccessibleName(QStringLiteral("Password"));
    passwordLabel->setBuddy(m_passwordField);

    m_loginButton = new QPushButton(QStringLiteral("Login"), m_loginBox);
    m_loginButton->setObjectName(QStringLiteral("loginButton"));
    m_loginButton->setGeometry(Twips::toPixels(3660, 780, 1635, 555));
    m_loginButton->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #C0FFC0; border: 1px solid #6a8f6a; border-radius: 3px; }"
        "QPushButton:focus { border: 2px solid #2f5f2f; }"
        "QPushButton:pressed { background-color: #a8e0a8; }"));

    m_messageLabel = new QLabel(this);
    m_messageLabel->setObjectName(QStringLiteral("messageLabel"));
    m_messageLabel->setGeometry(Twips::toPixels(420, 1800, 4995, 1095));
    m_messageLabel->setFont(arial(14.25, true));
    m_messageLabel->setWordWrap(true);
    m_messageLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Light text with a dark edge stays readable on the built-in picture and on most others.
    m_messageLabel->setStyleSheet(QStringLiteral("color: #ffffff;"));
    auto *edge = new QGraphicsDropShadowEffect(m_messageLabel);
    edge->setBlurRadius(4);
    edge->setOffset(1, 1);
    edge->setColor(Qt::black);
    m_messageLabel->setGraphicsEffect(edge);
    m_loginBoxDrawn = m_loginBox->geometry();
    m_messageLabelDrawn = m_messageLabel->geometry();

    // Present but never shown: no one at the lock window can reach it.
    m_quitButton = new QPushButton(QStringLiteral("Command2"), this);
    m_quitButton->setObjectName(QStringLiteral("quitButton"));
    m_quitButton->setGeometry(Twips::toPixels(7140, 360, 1575, 450));
    m_quitButton->setVisible(false);
    // Accessibility and click() press a button whatever its state: a hidden or disabled
    // quit button must not end the lock for them.
    connect(m_quitButton, &QPushButton::clicked, this, [this] {
        if (m_quitButton->isVisible() && m_quitButton->isEnabled())
            onQuitClicked();
    });
    connect(m_loginButton, &QPushButton::clicked, this, &LockWindow::onLoginClicked);

    setTabOrder(m_userNameField, m_passwordField);
    setTabOrder(m_passwordField, m_loginButton);
    setTabOrder(m_loginButton, m_quitButton);
    m_backgroundImage->lower();

    m_balloon = new Balloon(this);

    m_idleTimer = new QTimer(this);
    m_idleTimer->setObjectName(QStringLiteral("idleTimer"));
    m_idleTimer->setInterval(50000);
    m_idleTimer->setSingleShot(false);
    connect(m_idleTimer, &QTimer::timeout, this, &LockWindow::onIdleTimer);
    // The tick wipes what was typed: someone typing is not idle, so each key typed moves it
    // a whole period on, and a name is never cut halfway.
    for (QLineEdit *field : {m_userNameField, m_passwordField}) {
        connect(field, &QLineEdit::textEdited, this, [this] {
            if (m_idleTimer->isActive())
                m_idleTimer->start();
        });
    }

    m_watchTimer = new QTimer(this);
    m_watchTimer->setObjectName(QStringLiteral("watchTimer"));
    m_watchTimer->setInterval(WatchPeriodMs);
    connect(m_watchTimer, &QTimer::timeout, this, &LockWindow::onWatchTimer);

    // Every key typed into a control reaches the window first (key preview).
    auto *advance = new FieldAdvance(*this);
    advance->selectOnFocus(m_userNameField, 25);
    advance->selectOnFocus(m_passwordField, 21);
}

void LockWindow::load()
{
    m_utility = newUtility();
    m_watchTimer->start();
    coverScreen();
    applyStandardBalloonLook(*m_balloon);
    setCursor(Qt::ArrowCursor);
    m_idleTicks = 0;

    takeStartupSettings(readStartupSettings(m_services.settings));
    loadPicture();
    m_idleTimer->setInterval(IdlePeriodMs);
    m_idleTimer->start();
    wipeTypedText(*m_userNameField);
    wipeTypedText(*m_passwordField);
    m_backgroundImage->setGeometry(rect());
}

void LockWindow::takeStartupSettings(const StartupSettings &s)
{
    m_idleTickLimit = s.IdleTickLimit;
    m_closeProgramsOnIdle = s.CloseProgramsOnIdle;
    m_restartOnIdle = s.RestartOnIdle;
    m_closeSessionPrograms = s.CloseSessionPrograms;
    m_databasePort = s.DatabasePort;
    m_databaseServer = s.DatabaseServer;
    m_admin.AdminUserName = s.AdminUserName;
    m_admin.AdminPassword = s.AdminPassword;
    m_admin.ImagePath = s.ImagePath;
}

void LockWindow::readChangedSettings()
{
    if (!m_settingsReloader.reloadIfChanged())
        return;
    const QString picture = m_admin.ImagePath;
    takeStartupSettings(readStartupSettings(m_services.settings));
    if (m_admin.ImagePath != picture)
        loadPicture();
}

void LockWindow::loadPicture()
{
    if (!fileExists(m_admin.ImagePath))
        return;
    QImageReader reader(m_admin.ImagePath);
    const QImage image = reader.read();
    if (image.isNull()) {
        qCWarning(lcLockConsole).noquote()
            << "Ignoring background picture" << m_admin.ImagePath << ":" << reader.errorString()
            << "- keeping the built-in picture";
        return;
    }
    m_backgroundImage->setPixmap(QPixmap::fromImage(image));
}

void LockWindow::coverScreen()
{
    // Every monitor of the X screen is covered, not just the primary one.
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (screen != nullptr)
        setGeometry(screen->virtualGeometry());
}

std::unique_ptr<ProcessUtility> LockWindow::newUtility()
{
    try {
        return m_services.makeProcessUtility();
    } catch (const std::exception &error) {
        qCWarning(lcLockConsole) << "Cannot create the process utility:" << error.what();
        return nullptr;
    }
}

std::unique_ptr<ProcessUtility> LockWindow::requireUtility()
{
    auto utility = newUtility();
    if (!utility)
        throw ProcessError("no process utility");
    return utility;
}

void LockWindow::enableShellAccess(bool enable)
{
    m_shellAccess.enableShellAccess(enable, static_cast<ShellLock::WindowId>(winId()));
}

void LockWindow::applyLockOptions()
{
    m_shellAccess.applyLockOptions(static_cast<ShellLock::WindowId>(winId()));
}

void LockWindow::activate()
{
    enableShellAccess(false);
    m_idleTimer->start();
}

void LockWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    // Hold keyboard and pointer first, then take the shell away: the lock must not wait.
    m_services.screenHold.engage(*this);
    activate();
}

void LockWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A window of its own: it would stay on screen through the next user's session.
    m_balloon->hide();
    if (!event->spontaneous())
        m_services.screenHold.release();
}

void LockWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_backgroundImage->setGeometry(rect());
    placeLoginBox();
}

void LockWindow::placeLoginBox()
{
    const QScreen *primary = QGuiApplication::primaryScreen();
    const QPoint shift = loginBoxShift(geometry(), primary ? primary->geometry() : QRect(),
                                       int(QGuiApplication::screens().size()),
                                       m_loginBoxDrawn.united(m_messageLabelDrawn));
    m_loginBox->move(m_loginBoxDrawn.topLeft() + shift);
    m_messageLabel->move(m_messageLabelDrawn.topLeft() + shift);
}

void LockWindow::releaseShell()
{
    // Every step runs even when one before it fails: the shell must come back at the end.
    stopCompanion();
    enableShellAccess(true);
}

void LockWindow::stopCompanion()
{
    m_utility = newUtility();
    stopWatchingCompanion();
    try {
        if (m_utility && m_utility->findProcess(QStringLiteral("watchdog.exe")) > 0)
            m_utility->killProcess(QStringLiteral("watchdog.exe"));
    } catch (const std::exception &error) {
        qCWarning(lcLockConsole) << "Cannot end watchdog.exe:" << error.what();
    }
}

void LockWindow::unload()
{
    if (m_state == State::Ended)
        return;
    setState(State::Ended);
    // A session ends with the program, before the shell is given back.
    // Reported now: the event loop that would bring the session's last word is ending.
    if (m_countdown && m_countdown->session())
        Q_EMIT sessionFinished(m_sessionEnd.value_or(SessionEnd::Administrator));
    m_sessionEnd.reset();
    if (m_countdown)
        m_countdown->endSession();
    delete m_preferences;
    releaseShell();
    m_idleTimer->stop();
    m_services.screenHold.release();
    close();
    Q_EMIT programEnded();
}

void LockWindow::closeEvent(QCloseEvent *event)
{
    if (m_state == State::Ended) {
        event->accept();
        return;
    }
    // Any X client can ask for a close (WM_DELETE_WINDOW, the window manager's Alt+F4): only
    // the program's own ways out end the lock.
    event->ignore();
    if (!m_closeRefusalLogged) {
        m_closeRefusalLogged = true;
        qCWarning(lcLockConsole).noquote()
                << QStringLiteral("Ignoring a request to close the %1lock window: it ends only by"
                                  " the quit word, Command2 or the end of the system")
                           .arg(isVisible() ? QString() : QStringLiteral("hidden "));
    }
}

void LockWindow::endBySignal()
{
    if (m_state == State::Ending || m_state == State::Ended)
        return;
    const bool inSession = m_state == State::InSession && m_countdown;
    setState(State::Ending);
    // Not started again while we find out whether it is ending too.
    stopWatchingCompanion();
    if (m_preferences)
        m_preferences->hide();
    if (inSession) {
        // As Exit: the lock window takes the screen back and the session charges what was
        // used; returnFromSession() goes on from there.
        m_countdown->onExitClicked();
        return;
    }
    m_sinceLeave.start();
    leaveWhenCompanionSettles();
}

void LockWindow::leaveWhenCompanionSettles()
{
    if (m_state != State::Ending)
        return; // another way out came first
    // The session's last seconds are written before the process goes; a server that does
    // not answer is given its time-out.
    if (m_countdown && m_sinceLeave.elapsed() < SessionEndWaitMs) {
        QTimer::singleShot(25, this, &LockWindow::leaveWhenCompanionSettles);
        return;
    }
    bool companion = true; // when we cannot tell, the lock stays as it stands
    try {
        companion = !m_utility || m_utility->findProcess(QStringLiteral("watchdog.exe")) > 0;
    } catch (const std::exception &error) {
        qCWarning(lcLockConsole) << "Cannot look for watchdog.exe:" << error.what();
    }
    if (!companion) {
        qCInfo(lcLockConsole) << "Termination signal and no watchdog.exe: ending in order";
        unload();
        return;
    }
    if (m_sinceLeave.elapsed() >= CompanionGraceMs) {
        qCInfo(lcLockConsole) << "Termination signal: leaving the lock to watchdog.exe";
        Q_EMIT programLeft();
        return;
    }
    QTimer::singleShot(25, this, &LockWindow::leaveWhenCompanionSettles);
}

void LockWindow::displayGone()
{
    if (m_state == State::Ended)
        return;
    setState(State::Ended);
    stopCompanion();
}

void LockWindow::onQuitClicked()
{
    unload();
}
