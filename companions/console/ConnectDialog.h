#pragma once

#include <QDialog>

class IniFile;
class QCheckBox;
class QLabel;
class QLineEdit;

// Asks where the account database is and the operator's password; the password is kept in
// the console's settings (enciphered) only when "Remember" is ticked.
class ConnectDialog : public QDialog
{
    Q_OBJECT

public:
    ConnectDialog(IniFile &settings, QWidget *parent = nullptr);
    ~ConnectDialog() override;

    // Writes server, port and user to the settings, and the password or its absence.
    void save() const;
    QString password() const;
    void showProblem(const QString &text);

private:
    IniFile &m_settings;
    QLineEdit *m_server;
    QLineEdit *m_port;
    QLineEdit *m_user;
    QLineEdit *m_password;
    QCheckBox *m_remember;
    QLabel *m_problem;
};
