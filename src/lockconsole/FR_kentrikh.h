#pragma once

#include "ProcessUtility.h"
#include "lockdown/ShellAccess.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class Balloon;
class IniFile;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class ScreenHold;
class ShellLock;
class TimeForm;
struct ProgramState;

// What the lock window needs from the platform; production wires the Linux services.
struct LockConsoleServices
{
    ShellLock &shellLock;
    ScreenHold &screenHold;
    ProcessUtilityFactory makeProcessUtility;
    const IniFile &settings;
    QString programFolder; // where watchdog.exe and CloseAllWindows.exe live
};

// The full-screen lock window: login fields, message line, idle and watchdog timers.
// It lives for the whole run; sessions and the preferences dialog only hide it.
class FR_kentrikh : public QWidget
{
    Q_OBJECT

public:
    static constexpr int IdlePeriodMs = 20000;
    static constexpr int WatchPeriodMs = 300;

    FR_kentrikh(ProgramState &state, LockConsoleServices services, QWidget *parent = nullptr);
    ~FR_kentrikh() override;

    // Start-up after the single-instance test: settings, picture, timers, geometry.
    void Form_Load();

    // Takes the shell away (false) or gives it back (true).
    void EnableShellAccess(bool enable);
    // The session's locks from the settings; throws ConversionError on a bad option.
    void ApplyLockOptions();
    // Looks the typed pair up in the account table and starts a session when it has time.
    void CheckAccount(const QString &userName, const QString &password);

    QLineEdit *Text1() const { return m_text1; }
    QLineEdit *Text2() const { return m_text2; }
    QLabel *Label3() const { return m_label3; }
    QPushButton *Command1() const { return m_command1; }
    QPushButton *Command2() const { return m_command2; }
    QLabel *Image1() const { return m_image1; }
    QGroupBox *SSFrame1() const { return m_frame; }
    Balloon *Bal1() const { return m_balloon; }
    QTimer *Timer1() const { return m_timer1; }
    QTimer *WatchTimer() const { return m_watchTimer; }

    qint32 IdleTickLimit() const { return m_idleTickLimit; }
    bool RestartOnIdle() const { return m_restartOnIdle; }
    bool CloseProgramsOnIdle() const { return m_closeProgramsOnIdle; }
    qint32 IdleTicks() const { return m_idleTicks; }
    QString DatabaseServer() const { return m_databaseServer; }
    QString DatabasePort() const { return m_databasePort; }
    bool checkRunning() const { return m_checking; }

    ProgramState &state() const { return m_state; }
    const IniFile &settings() const { return m_services.settings; }

public Q_SLOTS:
    void Command1_Click();
    void Command2_Click();
    void Timer1_Timer();
    void WatchTimer_Timer();

Q_SIGNALS:
    // The lock window has unloaded; the program is to end.
    void programEnded();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void Form_Activate();
    // Returns true when the key is swallowed; keyAscii may be changed.
    bool Form_KeyPress(int &keyAscii);
    void Form_QueryUnload();
    void selectOnFocus(QLineEdit *box, int length);
    void coverScreen();
    void loadPicture();
    void endProgram();
    void abortHalfStartedSession(const QString &cause);
    void showAdministratorDialog();
    // A fresh utility, or null (logged) when none can be made.
    std::unique_ptr<ProcessUtility> newUtility();
    // A fresh utility; throws ProcessError when none can be made.
    std::unique_ptr<ProcessUtility> requireUtility();
    void logWatchFailure(const QString &cause);

    ProgramState &m_state;
    LockConsoleServices m_services;
    ShellAccess m_shellAccess;
    std::unique_ptr<ProcessUtility> m_utility;

    QLabel *m_image1 = nullptr;
    QGroupBox *m_frame = nullptr;
    QLineEdit *m_text1 = nullptr;
    QLineEdit *m_text2 = nullptr;
    QLabel *m_label3 = nullptr;
    QPushButton *m_command1 = nullptr;
    QPushButton *m_command2 = nullptr;
    Balloon *m_balloon = nullptr;
    QTimer *m_timer1 = nullptr;
    QTimer *m_watchTimer = nullptr;

    QString m_databaseServer;
    QString m_databasePort;
    qint32 m_idleTickLimit = 12;
    bool m_restartOnIdle = false;
    bool m_closeProgramsOnIdle = false;
    qint32 m_idleTicks = 0;

    bool m_checking = false;
    bool m_unloaded = false;
    QString m_lastWatchFailure;
    QPointer<TimeForm> m_timeForm; // the session's countdown window while one runs
};
