#pragma once

#include "AdminSettings.h"
#include "accounts/GuessThrottle.h"
#include "accounts/AccountStore.h"
#include "floor/SessionEnd.h"
#include "lockdown/ShellAccess.h"
#include "lockdown/ProcessUtility.h"
#include "lockdown/ProgramEndWatch.h"
#include "settings/SettingsReloader.h"
#include "sessiontimer/CountdownWindow.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class AccountCheck;
class AccountsWorker;
class Balloon;
class PreferencesDialog;
struct AccountCheckResult;
class IniFile;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class ScreenHold;
class Session;
class SessionClients;
struct StartupSettings;
class ShellLock;

// What the lock window needs from the platform; production wires the Linux services.
struct LockConsoleServices
{
    ShellLock &shellLock;
    ScreenHold &screenHold;
    SessionClients &sessionClients; // what a session started ends with it
    ProcessUtilityFactory makeProcessUtility;
    AccountsWorker &accountsWorker;       // where account checks and sessions run
    AccountStoreFactory makeAccountStore; // a fresh connection for every check, made on the worker
    IniFile &settings;
    QString programFolder; // where watchdog.exe and CloseAllWindows.exe live
    // Tells when watchdog.exe ends; without it the lock window looks every WatchPeriodMs.
    ProgramEndWatch *companionEndWatch = nullptr;
};

// The full-screen lock window: login fields, message line, idle and watchdog timers.
// It lives for the whole run; sessions and the preferences dialog only hide it.
class LockWindow : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)

public:
    // Idle: waiting for a login; Checking: an account check is under way; InSession: hidden
    // behind a session's countdown; Preferences: hidden behind the administrator's dialog;
    // Ending: a termination signal came and the program is leaving; Ended: unloaded.
    enum class State { Idle, Checking, InSession, Preferences, Ending, Ended };
    Q_ENUM(State)

    static constexpr int IdlePeriodMs = 20000;
    static constexpr int WatchPeriodMs = 300;
    // After a termination signal: how long watchdog.exe may take to end too when the whole
    // service is being stopped.
    static constexpr int CompanionGraceMs = 500;
    // After a termination signal in a session: how long its last charge may take.
    static constexpr int SessionEndWaitMs = 8000;

    explicit LockWindow(LockConsoleServices services, QWidget *parent = nullptr);
    ~LockWindow() override;

    // Start-up after the single-instance test: settings, picture, timers, geometry.
    void load();

    // Takes the shell away (false) or gives it back (true).
    void enableShellAccess(bool enable);
    // The session's locks from the settings; throws ConversionError on a bad option.
    void applyLockOptions();
    // Looks the typed pair up in the account table on the worker; the outcome is shown when
    // it comes (a session when the account has time).
    void checkAccount(const QString &userName, const QString &password);
    // Opens the countdown window that owns the session from now on and hides the lock.
    CountdownWindow *startSession(Session *session);

    // The program's own end (the quit word, the quit button, the end of the system or of the X
    // session): the unload steps, then programEnded. A close request never gets here.
    void unload();
    // A termination signal: a running session ends as Exit ends it, then the program leaves
    // the lock standing for watchdog.exe to bring back (programLeft); when watchdog.exe is
    // ending too (the whole service stopped), the program ends in order instead (unload).
    void endBySignal();
    // The X display is gone: watchdog.exe is stopped; nothing on the display is left to give
    // back. For the last moments of the process: it touches no X resource.
    void displayGone();

    State state() const { return m_state; }

    qint32 idleTicks() const { return m_idleTicks; }

    const AdminSettings &adminSettings() const { return m_admin; }

public Q_SLOTS:
    void onLoginClicked();
    void onQuitClicked();
    void onIdleTimer();
    void onWatchTimer();

Q_SIGNALS:
    // The lock window has unloaded; the program is to end.
    void programEnded();
    // The program is to end at once as it stands: screen held, shell taken away, nothing
    // given back, watchdog.exe left running to start the lock again.
    void programLeft();
    void stateChanged(LockWindow::State state);
    // A session has begun for the account typed as accountName (for the floor and the journal).
    void sessionStarted(qint32 accountId, const QString &accountName);
    // The running session is over, and how.
    void sessionFinished(SessionEnd how);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildControls();
    void placeLoginBox();
    void activate();
    void releaseShell();
    void stopCompanion();
    void leaveWhenCompanionSettles();
    void coverScreen();
    void loadPicture();
    void setState(State state);
    void runAccountCheck(const QString &userName, const QString &password);
    void showCheckResult(const AccountCheckResult &result);
    void takeStartupSettings(const StartupSettings &s);
    // At a login check and at each return to the lock window: a settings file changed since
    // it was read is read again, for the checks and sessions to come.
    void readChangedSettings();
    void abortHalfStartedSession(const QString &cause);
    void showAdministratorDialog();
    void returnFromPreferences();
    // A session has ended: the lock window takes the screen back and closes the countdown.
    void returnFromSession(CountdownWindow::WayOut way, const QString &message);
    // Holds the login fields until the last session's programs are ended.
    void waitForSessionPrograms();
    ConnectionParts connectionParts() const;
    // A fresh utility, or null (logged) when none can be made.
    std::unique_ptr<ProcessUtility> newUtility();
    // A fresh utility; throws ProcessError when none can be made.
    std::unique_ptr<ProcessUtility> requireUtility();
    void logWatchFailure(const QString &cause);
    // No more looks at watchdog.exe, timed or on its end.
    void stopWatchingCompanion();

    LockConsoleServices m_services;
    AdminSettings m_admin;
    SettingsReloader m_settingsReloader;
    ShellAccess m_shellAccess;
    std::unique_ptr<ProcessUtility> m_utility;

    QLabel *m_backgroundImage = nullptr;
    QGroupBox *m_loginBox = nullptr;
    QLineEdit *m_userNameField = nullptr;
    QLineEdit *m_passwordField = nullptr;
    QLabel *m_messageLabel = nullptr;
    QRect m_loginBoxDrawn;  // where the login box and its message stand on a single screen
    QRect m_messageLabelDrawn;
    QPushButton *m_loginButton = nullptr;
    QPushButton *m_quitButton = nullptr;
    Balloon *m_balloon = nullptr;
    QTimer *m_idleTimer = nullptr;
    QTimer *m_watchTimer = nullptr;

    QString m_databaseServer;
    QString m_databasePort;
    qint32 m_idleTickLimit = 12;
    bool m_restartOnIdle = false;
    bool m_closeProgramsOnIdle = false;
    bool m_closeSessionPrograms = true;
    qint32 m_idleTicks = 0;

    State m_state = State::Idle;
    GuessThrottle m_guesses;
    QElapsedTimer m_clock; // monotonic, for the throttle
    AccountCheck *m_accountCheck = nullptr;
    QString m_checkedName; // the user name of the check under way, for the floor
    QPointer<PreferencesDialog> m_preferences; // the administrator's dialog while it is open
    bool m_closeRefusalLogged = false;
    QElapsedTimer m_sinceLeave;
    QString m_lastWatchFailure;
    bool m_vb6Running = false;
    QPointer<CountdownWindow> m_countdown; // the session's countdown window while one runs
    std::optional<SessionEnd> m_sessionEnd; // how the session that is ending ended, to report
};
