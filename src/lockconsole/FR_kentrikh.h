#pragma once

#include "AdminSettings.h"
#include "accounts/AccountStore.h"
#include "lockdown/ShellAccess.h"
#include "platform/process/ProcessUtility.h"
#include "sessiontimer/TimeForm.h"

#include <QElapsedTimer>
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
class Session;
class SessionClients;
class ShellLock;

// What the lock window needs from the platform; production wires the Linux services.
struct LockConsoleServices
{
    ShellLock &shellLock;
    ScreenHold &screenHold;
    SessionClients &sessionClients; // what a session started ends with it
    ProcessUtilityFactory makeProcessUtility;
    AccountStoreFactory makeAccountStore; // a fresh connection for every account check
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
    // After a termination signal: how long watchdog.exe may take to end too when the whole
    // service is being stopped.
    static constexpr int CompanionGraceMs = 500;

    explicit FR_kentrikh(LockConsoleServices services, QWidget *parent = nullptr);
    ~FR_kentrikh() override;

    // Start-up after the single-instance test: settings, picture, timers, geometry.
    void Form_Load();

    // Takes the shell away (false) or gives it back (true).
    void EnableShellAccess(bool enable);
    // The session's locks from the settings; throws ConversionError on a bad option.
    void ApplyLockOptions();
    // Looks the typed pair up in the account table and starts a session when it has time.
    void CheckAccount(const QString &userName, const QString &password);
    // Opens the countdown window that owns the session from now on.
    TimeForm *startSession(std::unique_ptr<Session> session);

    // The program's own end (the quit word, Command2, the end of the system or of the X
    // session): the unload steps, then programEnded. A close request never gets here.
    void Unload();
    // A termination signal: a running session ends as Exit ends it, then the program leaves
    // the lock standing for watchdog.exe to bring back (programLeft); when watchdog.exe is
    // ending too (the whole service stopped), the program ends in order instead (Unload).
    void endBySignal();
    // The X display is gone: watchdog.exe is stopped; nothing on the display is left to give
    // back. For the last moments of the process: it touches no X resource.
    void displayGone();

    qint32 IdleTickLimit() const { return m_idleTickLimit; }
    bool RestartOnIdle() const { return m_restartOnIdle; }
    bool CloseProgramsOnIdle() const { return m_closeProgramsOnIdle; }
    qint32 IdleTicks() const { return m_idleTicks; }
    QString DatabaseServer() const { return m_databaseServer; }
    QString DatabasePort() const { return m_databasePort; }
    bool checkRunning() const { return m_checking; }

    const AdminSettings &adminSettings() const { return m_admin; }
    const IniFile &settings() const { return m_services.settings; }
    // The countdown window of the running session, or null.
    TimeForm *timeForm() const { return m_timeForm; }

public Q_SLOTS:
    void Command1_Click();
    void Command2_Click();
    void Timer1_Timer();
    void WatchTimer_Timer();

Q_SIGNALS:
    // The lock window has unloaded; the program is to end.
    void programEnded();
    // The program is to end at once as it stands: screen held, shell taken away, nothing
    // given back, watchdog.exe left running to start the lock again.
    void programLeft();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildControls();
    void placeLoginBox();
    void Form_Activate();
    void Form_QueryUnload();
    void stopCompanion();
    void leaveWhenCompanionSettles();
    void coverScreen();
    void loadPicture();
    void abortHalfStartedSession(const QString &cause);
    void showAdministratorDialog();
    void returnFromPreferences();
    // A session has ended: the lock window takes the screen back and closes the countdown.
    void returnFromSession(TimeForm::WayOut way, const QString &message);
    ConnectionParts connectionParts() const;
    // A fresh utility, or null (logged) when none can be made.
    std::unique_ptr<ProcessUtility> newUtility();
    // A fresh utility; throws ProcessError when none can be made.
    std::unique_ptr<ProcessUtility> requireUtility();
    void logWatchFailure(const QString &cause);

    LockConsoleServices m_services;
    AdminSettings m_admin;
    ShellAccess m_shellAccess;
    std::unique_ptr<ProcessUtility> m_utility;

    QLabel *m_image1 = nullptr;
    QGroupBox *m_frame = nullptr;
    QLineEdit *m_text1 = nullptr;
    QLineEdit *m_text2 = nullptr;
    QLabel *m_label3 = nullptr;
    QRect m_frameDrawn;  // where the login box and its message stand on a single screen
    QRect m_label3Drawn;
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
    bool m_closeSessionPrograms = true;
    qint32 m_idleTicks = 0;

    bool m_checking = false;
    bool m_unloaded = false;
    bool m_leaving = false; // a termination signal came; see endBySignal()
    bool m_closeRefusalLogged = false;
    QElapsedTimer m_sinceLeave;
    QString m_lastWatchFailure;
    bool m_vb6Running = false;
    QPointer<TimeForm> m_timeForm; // the session's countdown window while one runs
};
