#include "FR_kentrikh.h"

#include "LoginBoxPlacement.h"
#include "StartupSettings.h"
#include "interaction/Balloon.h"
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

FR_kentrikh::FR_kentrikh(LockConsoleServices services, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_services(std::move(services)),
      m_shellAccess(m_services.shellLock, m_services.settings)
{
    setObjectName(QStringLiteral("FR_kentrikh"));
    setWindowTitle(QString());
    buildControls();
}

FR_kentrikh::~FR_kentrikh()
{
    // The session does not outlive the program.
    if (m_timeForm)
        m_timeForm->closeWithoutReturn();
    delete m_timeForm;
}

void FR_kentrikh::buildControls()
{
    m_image1 = new QLabel(this);
    m_image1->setObjectName(QStringLiteral("Image1"));
    m_image1->setScaledContents(true);
    // The built-in picture is stretched over the screen anyway: decoding it at half size
    // (libjpeg scales while decoding) takes a quarter of the time the lock would wait for it.
    QImageReader builtIn(QStringLiteral(":/lockconsole/resources/background.jpg"));
    builtIn.setScaledSize(builtIn.size() / 2);
    m_image1->setPixmap(QPixmap::fromImage(builtIn.read()));

    m_frame = new QGroupBox(QStringLiteral("Insert username, password  and press login button"), this);
    m_frame->setObjectName(QStringLiteral("SSFrame1"));
    m_frame->setGeometry(Twips::toPixels(240, 240, 5535, 1515));
    m_frame->setAutoFillBackground(true);

    auto *label1 = new QLabel(QStringLiteral("Username"), m_frame);
    label1->setObjectName(QStringLiteral("Label1"));
    label1->setGeometry(Twips::toPixels(240, 480, 1215, 315));

    m_text1 = new QLineEdit(m_frame);
    m_text1->setObjectName(QStringLiteral("Text1"));
    m_text1->setGeometry(Twips::toPixels(1560, 420, 1875, 390));
    m_text1->setMaxLength(20);
    m_text1->setFont(arial(12));
    m_text1->setAccessibleName(QStringLiteral("Username"));
    label1->setBuddy(m_text1);

    auto *label2 = new QLabel(QStringLiteral("Password"), m_frame);
    label2->setObjectName(QStringLiteral("Label2"));
    label2->setGeometry(Twips::toPixels(240, 1020, 1215, 315));

    m_text2 = new QLineEdit(m_frame);
    m_text2->setObjectName(QStringLiteral("Text2"));
    m_text2->setGeometry(Twips::toPixels(1560, 960, 1875, 390));
    m_text2->setMaxLength(20);
    m_text2->setFont(arial(12));
    m_text2->setEchoMode(QLineEdit::Password);
    m_text2->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    m_text2->setAccessibleName(QStringLiteral("Password"));
    label2->setBuddy(m_text2);

    m_command1 = new QPushButton(QStringLiteral("Login"), m_frame);
    m_command1->setObjectName(QStringLiteral("Command1"));
    m_command1->setGeometry(Twips::toPixels(3660, 780, 1635, 555));
    m_command1->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #C0FFC0; border: 1px solid #6a8f6a; border-radius: 3px; }"
        "QPushButton:focus { border: 2px solid #2f5f2f; }"
        "QPushButton:pressed { background-color: #a8e0a8; }"));

    m_label3 = new QLabel(this);
    m_label3->setObjectName(QStringLiteral("Label3"));
    m_label3->setGeometry(Twips::toPixels(420, 1800, 4995, 1095));
    m_label3->setFont(arial(14.25, true));
    m_label3->setWordWrap(true);
    m_label3->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Light text with a dark edge stays readable on the built-in picture and on most others.
    m_label3->setStyleSheet(QStringLiteral("color: #ffffff;"));
    auto *edge = new QGraphicsDropShadowEffect(m_label3);
    edge->setBlurRadius(4);
    edge->setOffset(1, 1);
    edge->setColor(Qt::black);
    m_label3->setGraphicsEffect(edge);
    m_frameDrawn = m_frame->geometry();
    m_label3Drawn = m_label3->geometry();

    // Present but never shown: no one at the lock window can reach it.
    m_command2 = new QPushButton(QStringLiteral("Command2"), this);
    m_command2->setObjectName(QStringLiteral("Command2"));
    m_command2->setGeometry(Twips::toPixels(7140, 360, 1575, 450));
    m_command2->setVisible(false);
    connect(m_command2, &QPushButton::clicked, this, &FR_kentrikh::Command2_Click);
    connect(m_command1, &QPushButton::clicked, this, &FR_kentrikh::Command1_Click);

    setTabOrder(m_text1, m_text2);
    setTabOrder(m_text2, m_command1);
    setTabOrder(m_command1, m_command2);
    m_image1->lower();

    m_balloon = new Balloon(this);

    m_timer1 = new QTimer(this);
    m_timer1->setObjectName(QStringLiteral("Timer1"));
    m_timer1->setInterval(50000);
    m_timer1->setSingleShot(false);
    connect(m_timer1, &QTimer::timeout, this, &FR_kentrikh::Timer1_Timer);

    m_watchTimer = new QTimer(this);
    m_watchTimer->setObjectName(QStringLiteral("WatchTimer"));
    m_watchTimer->setInterval(WatchPeriodMs);
    connect(m_watchTimer, &QTimer::timeout, this, &FR_kentrikh::WatchTimer_Timer);

    // Every key typed into a control reaches the window first (key preview).
    auto *advance = new FieldAdvance(*this);
    advance->selectOnFocus(m_text1, 25);
    advance->selectOnFocus(m_text2, 21);
}

void FR_kentrikh::Form_Load()
{
    m_utility = newUtility();
    m_watchTimer->start();
    coverScreen();
    ApplyStandardBalloonLook(*m_balloon);
    setCursor(Qt::ArrowCursor);
    m_idleTicks = 0;

    const StartupSettings s = ReadStartupSettings(m_services.settings);
    m_idleTickLimit = s.IdleTickLimit;
    m_closeProgramsOnIdle = s.CloseProgramsOnIdle;
    m_restartOnIdle = s.RestartOnIdle;
    m_closeSessionPrograms = s.CloseSessionPrograms;
    m_databasePort = s.DatabasePort;
    m_databaseServer = s.DatabaseServer;
    m_admin.AdminUserName = s.AdminUserName;
    m_admin.AdminPassword = s.AdminPassword;
    m_admin.ImagePath = s.ImagePath;

    loadPicture();
    m_timer1->setInterval(IdlePeriodMs);
    m_timer1->start();
    m_text1->clear();
    m_text2->clear();
    m_image1->setGeometry(rect());
}

void FR_kentrikh::loadPicture()
{
    if (!FileExists(m_admin.ImagePath))
        return;
    QImageReader reader(m_admin.ImagePath);
    const QImage image = reader.read();
    if (image.isNull()) {
        qCWarning(lcLockConsole).noquote()
            << "Ignoring background picture" << m_admin.ImagePath << ":" << reader.errorString()
            << "- keeping the built-in picture";
        return;
    }
    m_image1->setPixmap(QPixmap::fromImage(image));
}

void FR_kentrikh::coverScreen()
{
    // Every monitor of the X screen is covered, not just the primary one.
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (screen != nullptr)
        setGeometry(screen->virtualGeometry());
}

std::unique_ptr<ProcessUtility> FR_kentrikh::newUtility()
{
    try {
        return m_services.makeProcessUtility();
    } catch (const std::exception &error) {
        qCWarning(lcLockConsole) << "Cannot create the process utility:" << error.what();
        return nullptr;
    }
}

std::unique_ptr<ProcessUtility> FR_kentrikh::requireUtility()
{
    auto utility = newUtility();
    if (!utility)
        throw ProcessError("no process utility");
    return utility;
}

void FR_kentrikh::EnableShellAccess(bool enable)
{
    m_shellAccess.EnableShellAccess(enable, static_cast<ShellLock::WindowId>(winId()));
}

void FR_kentrikh::ApplyLockOptions()
{
    m_shellAccess.ApplyLockOptions(static_cast<ShellLock::WindowId>(winId()));
}

void FR_kentrikh::Form_Activate()
{
    EnableShellAccess(false);
    m_timer1->start();
}

void FR_kentrikh::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    // Hold keyboard and pointer first, then take the shell away: the lock must not wait.
    m_services.screenHold.engage(*this);
    Form_Activate();
}

void FR_kentrikh::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A window of its own: it would stay on screen through the next user's session.
    m_balloon->hide();
    if (!event->spontaneous())
        m_services.screenHold.release();
}

void FR_kentrikh::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_image1->setGeometry(rect());
    placeLoginBox();
}

void FR_kentrikh::placeLoginBox()
{
    const QScreen *primary = QGuiApplication::primaryScreen();
    const QPoint shift = LoginBoxShift(geometry(), primary ? primary->geometry() : QRect(),
                                       int(QGuiApplication::screens().size()),
                                       m_frameDrawn.united(m_label3Drawn));
    m_frame->move(m_frameDrawn.topLeft() + shift);
    m_label3->move(m_label3Drawn.topLeft() + shift);
}

void FR_kentrikh::Form_QueryUnload()
{
    // Every step runs even when one before it fails: the shell must come back at the end.
    stopCompanion();
    EnableShellAccess(true);
}

void FR_kentrikh::stopCompanion()
{
    m_utility = newUtility();
    m_watchTimer->stop();
    try {
        if (m_utility && m_utility->FindProcess(QStringLiteral("watchdog.exe")) > 0)
            m_utility->KillProcess(QStringLiteral("watchdog.exe"));
    } catch (const std::exception &error) {
        qCWarning(lcLockConsole) << "Cannot end watchdog.exe:" << error.what();
    }
}

void FR_kentrikh::Unload()
{
    if (m_unloaded)
        return;
    m_unloaded = true;
    // A session ends with the program, before the shell is given back.
    if (m_timeForm)
        m_timeForm->closeWithoutReturn();
    Form_QueryUnload();
    m_timer1->stop();
    m_services.screenHold.release();
    close();
    Q_EMIT programEnded();
}

void FR_kentrikh::closeEvent(QCloseEvent *event)
{
    if (m_unloaded) {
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

void FR_kentrikh::endBySignal()
{
    if (m_unloaded || m_leaving)
        return;
    m_leaving = true;
    // Not started again while we find out whether it is ending too.
    m_watchTimer->stop();
    if (m_timeForm && m_timeForm->session()) {
        // As Exit: the ticks done stay charged and the lock window takes the screen back; a
        // tick that is writing finishes first. returnFromSession() goes on from there.
        m_timeForm->SSCommand1_Click();
        return;
    }
    m_sinceLeave.start();
    leaveWhenCompanionSettles();
}

void FR_kentrikh::leaveWhenCompanionSettles()
{
    if (m_unloaded)
        return; // another way out came first
    bool companion = true; // when we cannot tell, the lock stays as it stands
    try {
        companion = !m_utility || m_utility->FindProcess(QStringLiteral("watchdog.exe")) > 0;
    } catch (const std::exception &error) {
        qCWarning(lcLockConsole) << "Cannot look for watchdog.exe:" << error.what();
    }
    if (!companion) {
        qCInfo(lcLockConsole) << "Termination signal and no watchdog.exe: ending in order";
        Unload();
        return;
    }
    if (m_sinceLeave.elapsed() >= CompanionGraceMs) {
        qCInfo(lcLockConsole) << "Termination signal: leaving the lock to watchdog.exe";
        Q_EMIT programLeft();
        return;
    }
    QTimer::singleShot(25, this, &FR_kentrikh::leaveWhenCompanionSettles);
}

void FR_kentrikh::displayGone()
{
    if (m_unloaded)
        return;
    m_unloaded = true;
    stopCompanion();
}

void FR_kentrikh::Command2_Click()
{
    Unload();
}
