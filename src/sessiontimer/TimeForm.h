#pragma once

#include <QWidget>

class FR_kentrikh;
class IniFile;
class QFrame;
class QLabel;
class QPushButton;
class QTimer;
struct ProgramState;
struct SettingKey;

// The countdown window of a session: shows the time left, charges the account every tick
// and brings the lock window back when the session ends. It is made afresh for each session,
// owns the session until it closes, and deletes itself when closed.
class TimeForm : public QWidget
{
    Q_OBJECT

public:
    static constexpr int TickPeriodMs = 10000;
    static constexpr qint32 TickSeconds = 10;
    // At this balance or below the time is shown in the warning look.
    static constexpr qint32 WarningSeconds = 300;

    TimeForm(ProgramState &state, FR_kentrikh &lockWindow, const IniFile &settings,
             QWidget *parent = nullptr);
    ~TimeForm() override;

    // Closes the window (and the session's connection) without bringing the lock back:
    // for the program's own end and for a session that could not start.
    void closeWithoutReturn();

    // Rewrites the panel from the balance.
    void ShowTimeLeft();

    QFrame *SSFrame1() const { return m_frame; }
    QLabel *SSPanel1() const { return m_panel; }
    QPushButton *SSCommand1() const { return m_command1; }
    QTimer *Timer1() const { return m_timer1; }

public Q_SLOTS:
    // Charges one tick, writes the balance back and decides whether the session goes on.
    void Timer1_Timer();
    // Exit: ends the session without charging the time since the last tick.
    void SSCommand1_Click();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class WayOut { Exit, TimeUp, LostConnection };

    void buildControls();
    void Form_Load();
    int storedEdge(const SettingKey &key, bool horizontal) const;
    void setWarningLook();
    void SSPanel1_MouseDown(Qt::MouseButton button);
    void rememberPosition();
    void returnToLockWindow(WayOut way);
    void Form_Unload();

    ProgramState &m_state;
    FR_kentrikh &m_lockWindow;
    const IniFile &m_settings;

    QFrame *m_frame = nullptr;
    QLabel *m_panel = nullptr;
    QPushButton *m_command1 = nullptr;
    QTimer *m_timer1 = nullptr;
    QTimer *m_moveSettled = nullptr;

    bool m_ended = false;      // a way out has run, or the program is ending: no second return
    bool m_systemMoved = false; // a drag was handed to the window manager
};
