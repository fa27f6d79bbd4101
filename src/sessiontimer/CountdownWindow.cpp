// The countdown window's layout, load, position memory and window-level events.
#include "CountdownWindow.h"

#include "TimeLeftText.h"
#include "accounts/Session.h"
#include "interaction/Twips.h"
#include "settings/Conversions.h"
#include "settings/IniFile.h"
#include "common/Logging.h"
#include "settings/SettingsKeys.h"

#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <cmath>

namespace {

// A drag handed to the window manager returns at once; the place is written again once the
// window has stood still this long.
constexpr int kMoveSettleMs = 250;

} // namespace

CountdownWindow::CountdownWindow(Session *session, IniFile &settings, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                          | Qt::CustomizeWindowHint),
      m_session(session), m_settings(settings), m_timeLeft(session->timeLeft())
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("CountdownWindow"));
    setWindowTitle(QString());
    buildControls();
    // Queued both ways, also when the session lives on this thread: an outcome never runs
    // inside the handler that asked for it.
    connect(this, &CountdownWindow::startRequested, m_session, &Session::start, Qt::QueuedConnection);
    connect(this, &CountdownWindow::endRequested, m_session, &Session::end, Qt::QueuedConnection);
    connect(m_session, &Session::charging, this, [this] {
        if (m_state == State::Running)
            setState(State::Charging);
    }, Qt::QueuedConnection);
    connect(m_session, &Session::outcome, this, &CountdownWindow::showOutcome, Qt::QueuedConnection);
    connect(m_session, &Session::operatorMessage, this, [this](const QString &message) {
        if (m_state != State::Ending)
            showOperatorMessage(message);
    }, Qt::QueuedConnection);
    load();
}

CountdownWindow::~CountdownWindow()
{
    if (m_session == nullptr)
        return;
    // The program is ending with the session running: it charges what was used, then goes.
    QMetaObject::invokeMethod(m_session, &Session::end, Qt::QueuedConnection);
    m_session->deleteLater();
}

void CountdownWindow::buildControls()
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(12);
    font.setWeight(QFont::Normal);
    setFont(font);

    m_frame = new QFrame(this);
    m_frame->setObjectName(QStringLiteral("frame"));
    m_frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    m_frame->setGeometry(Twips::toPixels(60, 60, 3435, 855));

    m_timeLeftPanel = new QLabel(QStringLiteral("SSPanel1"), m_frame);
    m_timeLeftPanel->setObjectName(QStringLiteral("timeLeftPanel"));
    m_timeLeftPanel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    m_timeLeftPanel->setLineWidth(1);
    m_timeLeftPanel->setAlignment(Qt::AlignCenter);
    m_timeLeftPanel->setFont(font);
    m_timeLeftPanel->setGeometry(Twips::toPixels(120, 120, 2235, 615));
    m_timeLeftPanel->installEventFilter(this);

    m_exitButton = new QPushButton(QStringLiteral("Exit"), m_frame);
    m_exitButton->setObjectName(QStringLiteral("exitButton"));
    m_exitButton->setToolTip(QStringLiteral("Press exit to stop the timer and logout"));
    m_exitButton->setGeometry(Twips::toPixels(2460, 180, 855, 495));
    connect(m_exitButton, &QPushButton::clicked, this, &CountdownWindow::onExitClicked);

    m_moveSettled = new QTimer(this);
    m_moveSettled->setSingleShot(true);
    m_moveSettled->setInterval(kMoveSettleMs);
    connect(m_moveSettled, &QTimer::timeout, this, &CountdownWindow::rememberPosition);

    // The designed client area; the load fits the window to the frame.
    resize(Twips::toPixelsX(3645), Twips::toPixelsY(1035));
}

void CountdownWindow::load()
{
    m_frame->move(0, 0);
    setFixedSize(m_frame->size());
    move(storedEdge(Settings::TimeFormLeft, true), storedEdge(Settings::TimeFormTop, false));
    // Topmost comes from the window flags; showEvent raises it.
    showTimeLeft();
}

int CountdownWindow::storedEdge(const SettingKey &key, bool horizontal) const
{
    const QString text = Settings::read(m_settings, key);
    try {
        const qint32 twips = Convert::toLong(text);
        return horizontal ? Twips::toPixelsX(twips) : Twips::toPixelsY(twips);
    } catch (const ConversionError &error) {
        // A bad place must not cost the user the session that is starting.
        qCWarning(lcSession).noquote()
            << "Ignoring [TimeForm]" << key.keyName() << "=" << text << ":" << error.what()
            << "- using 0";
        return 0;
    }
}

void CountdownWindow::showTimeLeft()
{
    m_timeLeftPanel->setText(QStringLiteral("Time Left ") + formatTimeLeft(m_timeLeft));
}

void CountdownWindow::setWarningLook()
{
    QPalette palette = m_timeLeftPanel->palette();
    palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
    m_timeLeftPanel->setPalette(palette);
}

void CountdownWindow::showEvent(QShowEvent *event)
{
    qCDebug(lcBench, "CountdownWindow shown %lld", static_cast<long long>(benchClockNs()));
    QWidget::showEvent(event);
    raise();
}

bool CountdownWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_timeLeftPanel && event->type() == QEvent::MouseButtonPress) {
        const auto button = static_cast<QMouseEvent *>(event)->button();
        onPanelPressed(button);
        return button == Qt::LeftButton;
    }
    return QWidget::eventFilter(watched, event);
}

void CountdownWindow::onPanelPressed(Qt::MouseButton button)
{
    if (button != Qt::LeftButton)
        return;
    // The window manager moves the window until the button is released; the call itself
    // returns at once, so the place is written now (also when nothing moves) and again when
    // the moved window comes to rest.
    QWindow *window = windowHandle();
    if (window != nullptr && window->startSystemMove())
        m_systemMoved = true;
    rememberPosition();
}

void CountdownWindow::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    if (m_systemMoved && m_state != State::Ending)
        m_moveSettled->start();
}

void CountdownWindow::rememberPosition()
{
    const auto twips = [](double value) { return QString::number(std::llround(value)); };
    Settings::write(m_settings, Settings::TimeFormLeft, twips(Twips::left(*this)));
    Settings::write(m_settings, Settings::TimeFormTop, twips(Twips::top(*this)));
}

void CountdownWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !(windowState() & Qt::WindowMinimized)
        || m_state == State::Ending)
        return;
    // The countdown stays in sight for the whole session.
    QTimer::singleShot(0, this, [this] {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
        raise();
    });
}

void CountdownWindow::closeEvent(QCloseEvent *event)
{
    if (m_session == nullptr) {
        event->accept();
        return;
    }
    // Alt+F4, the window manager or a session manager: ending silently would leave the
    // computer open with nothing charged, so it counts as Exit. The window closes once the
    // session has charged its last seconds.
    event->ignore();
    if (m_state != State::Ending)
        qCInfo(lcSession) << "Close request for the countdown window: ending the session as Exit";
    requestEnd();
}
