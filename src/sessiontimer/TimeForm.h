#pragma once

#include <QWidget>

#include <memory>

class IniFile;
class QFrame;
class QLabel;
class QPushButton;
class QTimer;
class Session;
struct SettingKey;

// The countdown window of a session: shows the time left, charges the account every tick
// and reports the session's end by a signal. It is made afresh for each session, owns the
// session (and with it the account connection) until it closes, and deletes itself when
// closed.
class TimeForm : public QWidget
{
    Q_OBJECT

public:
    static constexpr int TickPeriodMs = 10000;
    static constexpr qint32 TickSeconds = 10;
    // At this balance or below the time is shown in the warning look.
    static constexpr qint32 WarningSeconds = 300;

    enum class WayOut { Exit, TimeUp, LostConnection };
    Q_ENUM(WayOut)

    TimeForm(std::unique_ptr<Session> session, const IniFile &settings, QWidget *parent = nullptr);
    ~TimeForm() override;

    // Closes the window (and the session's connection) without reporting an end: for the
    // lock window once it has taken the screen back, and for a session that could not start.
    void closeWithoutReturn();

    // Rewrites the panel from the balance.
    void ShowTimeLeft();

    // The session while the window owns it; null once it has closed.
    const Session *session() const { return m_session.get(); }

public Q_SLOTS:
    // Charges one tick, shows the balance stored after it and decides whether the session
    // goes on.
    void Timer1_Timer();
    // Exit: ends the session without charging the time since the last tick.
    void SSCommand1_Click();

Q_SIGNALS:
    // The session is over; message is the text for the lock window's message line. The
    // receiver takes the screen back and closes this window.
    void sessionEnded(TimeForm::WayOut way, const QString &message);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void Form_Load();
    int storedEdge(const SettingKey &key, bool horizontal) const;
    void setWarningLook();
    void SSPanel1_MouseDown(Qt::MouseButton button);
    void rememberPosition();
    void returnToLockWindow(WayOut way);
    // Ends a tick's wait; true when the window was closed meanwhile and the tick must stop.
    bool finishTick();
    void Form_Unload();

    std::unique_ptr<Session> m_session;
    const IniFile &m_settings;

    QFrame *m_frame = nullptr;
    QLabel *m_panel = nullptr;
    QPushButton *m_command1 = nullptr;
    QTimer *m_timer1 = nullptr;
    QTimer *m_moveSettled = nullptr;

    bool m_ended = false;      // a way out has run, or the program is ending: no second return
    bool m_systemMoved = false; // a drag was handed to the window manager
    // A tick waits for the database with the event loop running; an Exit or a close request
    // that arrives meanwhile is handled once the tick is done, as if the tick had blocked.
    bool m_tickRunning = false;
    bool m_exitPending = false;
    bool m_closePending = false;
};
