#pragma once

#include "floor/SessionEnd.h"

#include <QWidget>

class Balloon;
class IniFile;
class QFrame;
class QLabel;
class QPushButton;
class QTimer;
class Session;
struct SessionOutcome;
struct SettingKey;

// The countdown window of a session: shows the time left and the outcome of each charge,
// forwards the user's Exit and reports the session's end by a signal. The Session charges on
// its own thread; this window only shows what it reports. It is made afresh for each
// session, owns the session until the session has ended, and deletes itself then.
class CountdownWindow : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)

public:
    // At this balance or below the time is shown in the warning look.
    static constexpr qint32 WarningSeconds = 300;

    // Operator: the operator asked for the end; the lock window takes it as an Exit.
    enum class WayOut { Exit, TimeUp, LostConnection, Operator };
    Q_ENUM(WayOut)
    // Running: counting; Charging: a charge is under way; Ending: the session was asked to
    // end or is over, and the window waits for its last word to close.
    enum class State { Running, Charging, Ending };
    Q_ENUM(State)

    // Takes the session, which may live on another thread; it is started by startCharging().
    CountdownWindow(Session *session, IniFile &settings, QWidget *parent = nullptr);
    // A session still running is asked to end first.
    ~CountdownWindow() override;

    // The user has the computer from now on: the session's clock starts.
    void startCharging();
    // Ends the session without reporting a way out (the lock window has the screen back, the
    // program ends, or a session could not start): hidden now, closed once the session has
    // charged its last seconds.
    void endSession();

    State state() const { return m_state; }
    // Rewrites the panel from the balance.
    void showTimeLeft();

    // The session while the window owns it; null once it has ended.
    const Session *session() const { return m_session; }

public Q_SLOTS:
    // Exit: the session ends, charging the seconds used since the last tick.
    void onExitClicked();

Q_SIGNALS:
    // The session is over for the user; message is the text for the lock window's message
    // line. The receiver takes the screen back and calls endSession().
    void sessionEnded(CountdownWindow::WayOut way, const QString &message);
    void stateChanged(CountdownWindow::State state);
    // The session has said its last word (its last seconds are charged); the window closes.
    void sessionOver();
    // To the session, queued.
    void startRequested();
    void endRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void load();
    int storedEdge(const SettingKey &key, bool horizontal) const;
    void setWarningLook();
    void onPanelPressed(Qt::MouseButton button);
    void rememberPosition();
    void setState(State state);
    // The one place where the user's end (Exit, a close request) meets the state.
    void requestEnd();
    void showOutcome(const SessionOutcome &outcome);
    void reportEnd(WayOut way);
    // The operator's message, in a balloon at the time panel.
    void showOperatorMessage(const QString &message);
    // The session has said its last word: it goes, and the window with it.
    void unload();

    Session *m_session = nullptr; // owned; deleted on its own thread
    IniFile &m_settings;
    State m_state = State::Running;
    qint32 m_timeLeft = 0; // as last reported

    QFrame *m_frame = nullptr;
    QLabel *m_timeLeftPanel = nullptr;
    QPushButton *m_exitButton = nullptr;
    QTimer *m_moveSettled = nullptr;
    Balloon *m_balloon = nullptr; // made with the operator's first message
    bool m_systemMoved = false; // a drag was handed to the window manager
};

// How the sessions table names a way out.
SessionEnd sessionEndOf(CountdownWindow::WayOut way);
