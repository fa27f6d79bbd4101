#pragma once

#include <QWidget>

class FR_kentrikh;
class IniFile;
class QTimer;
struct ProgramState;

// The countdown window of a session: shows the time left and charges the account.
class TimeForm : public QWidget
{
    Q_OBJECT

public:
    TimeForm(ProgramState &state, FR_kentrikh &lockWindow, const IniFile &settings,
             QWidget *parent = nullptr);
    ~TimeForm() override;

    // Closes the window (and the session's connection) without bringing the lock back:
    // for the program's own end and for a session that could not start.
    void closeWithoutReturn();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    ProgramState &m_state;
    FR_kentrikh &m_lockWindow;
    const IniFile &m_settings;
    bool m_returning = false;
};
