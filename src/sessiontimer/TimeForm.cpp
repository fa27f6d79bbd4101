// The countdown window's layout, load, position memory and window-level events.
#include "TimeForm.h"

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

TimeForm::TimeForm(std::unique_ptr<Session> session, const IniFile &settings, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                          | Qt::CustomizeWindowHint),
      m_session(std::move(session)), m_settings(settings)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("TimeForm"));
    setWindowTitle(QString());
    buildControls();
    Form_Load();
}

TimeForm::~TimeForm() = default;

void TimeForm::buildControls()
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(12);
    font.setWeight(QFont::Normal);
    setFont(font);

    m_frame = new QFrame(this);
    m_frame->setObjectName(QStringLiteral("SSFrame1"));
    m_frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    m_frame->setGeometry(Twips::toPixels(60, 60, 3435, 855));

    m_panel = new QLabel(QStringLiteral("SSPanel1"), m_frame);
    m_panel->setObjectName(QStringLiteral("SSPanel1"));
    m_panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    m_panel->setLineWidth(1);
    m_panel->setAlignment(Qt::AlignCenter);
    m_panel->setFont(font);
    m_panel->setGeometry(Twips::toPixels(120, 120, 2235, 615));
    m_panel->installEventFilter(this);

    m_command1 = new QPushButton(QStringLiteral("Exit"), m_frame);
    m_command1->setObjectName(QStringLiteral("SSCommand1"));
    m_command1->setToolTip(QStringLiteral("Press exit to stop the timer and logout"));
    m_command1->setGeometry(Twips::toPixels(2460, 180, 855, 495));
    connect(m_command1, &QPushButton::clicked, this, &TimeForm::SSCommand1_Click);

    m_timer1 = new QTimer(this);
    m_timer1->setObjectName(QStringLiteral("Timer1"));
    m_timer1->setSingleShot(false);
    connect(m_timer1, &QTimer::timeout, this, &TimeForm::Timer1_Timer);

    m_moveSettled = new QTimer(this);
    m_moveSettled->setSingleShot(true);
    m_moveSettled->setInterval(kMoveSettleMs);
    connect(m_moveSettled, &QTimer::timeout, this, &TimeForm::rememberPosition);

    // The designed client area; the load fits the window to the frame.
    resize(Twips::toPixelsX(3645), Twips::toPixelsY(1035));
}

void TimeForm::Form_Load()
{
    m_frame->move(0, 0);
    setFixedSize(m_frame->size());
    move(storedEdge(Settings::TimeFormLeft, true), storedEdge(Settings::TimeFormTop, false));
    // Topmost comes from the window flags; showEvent raises it.
    ShowTimeLeft();
    m_timer1->setInterval(TickPeriodMs);
    m_timer1->start();
}

int TimeForm::storedEdge(const SettingKey &key, bool horizontal) const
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

void TimeForm::ShowTimeLeft()
{
    if (m_session)
        m_panel->setText(QStringLiteral("Time Left ") + FormatTimeLeft(m_session->TimeLeft()));
}

void TimeForm::setWarningLook()
{
    QPalette palette = m_panel->palette();
    palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
    m_panel->setPalette(palette);
}

void TimeForm::showEvent(QShowEvent *event)
{
    qCDebug(lcBench, "TimeForm shown %lld", static_cast<long long>(benchClockNs()));
    QWidget::showEvent(event);
    raise();
}

bool TimeForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_panel && event->type() == QEvent::MouseButtonPress) {
        const auto button = static_cast<QMouseEvent *>(event)->button();
        SSPanel1_MouseDown(button);
        return button == Qt::LeftButton;
    }
    return QWidget::eventFilter(watched, event);
}

void TimeForm::SSPanel1_MouseDown(Qt::MouseButton button)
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

void TimeForm::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    if (m_systemMoved && !m_ended)
        m_moveSettled->start();
}

void TimeForm::rememberPosition()
{
    const auto twips = [](double value) { return QString::number(std::llround(value)); };
    Settings::write(m_settings, Settings::TimeFormLeft, twips(Twips::left(*this)));
    Settings::write(m_settings, Settings::TimeFormTop, twips(Twips::top(*this)));
}

void TimeForm::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !(windowState() & Qt::WindowMinimized)
        || m_ended)
        return;
    // The countdown stays in sight for the whole session.
    QTimer::singleShot(0, this, [this] {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
        raise();
    });
}

void TimeForm::closeWithoutReturn()
{
    m_ended = true;
    close();
}

void TimeForm::closeEvent(QCloseEvent *event)
{
    if (m_tickRunning) {
        m_closePending = true;
        event->ignore();
        return;
    }
    if (!m_ended) {
        // Alt+F4, the window manager or a session manager: ending silently would leave the
        // computer open with nothing charged, so it counts as Exit.
        qCInfo(lcSession) << "Close request for the countdown window: ending the session as Exit";
        returnToLockWindow(WayOut::Exit);
    }
    Form_Unload();
    event->accept();
}
