#pragma once

#include <QDialog>

class FR_kentrikh;
class IniFile;
struct ProgramState;

// The administrator's preferences dialog; every change is stored at once.
class FR_Pref : public QDialog
{
    Q_OBJECT

public:
    FR_Pref(ProgramState &state, FR_kentrikh &lockWindow, const IniFile &settings,
            QWidget *parent = nullptr);
    ~FR_Pref() override;

private:
    ProgramState &m_state;
    FR_kentrikh &m_lockWindow;
    const IniFile &m_settings;
};
