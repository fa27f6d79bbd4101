#pragma once

#include <QDialog>

class QLineEdit;
class QSpinBox;

// A new account (name, password typed twice, minutes) or a new password for one: OK only
// once the two passwords match and nothing needed is blank.
class AccountDialog : public QDialog
{
    Q_OBJECT

public:
    enum class Kind { NewAccount, NewPassword };

    AccountDialog(Kind kind, const QString &account, QWidget *parent = nullptr);
    ~AccountDialog() override;

    QString name() const;
    // The password; the dialog's fields are wiped when it closes.
    QString password() const;
    int minutes() const;

private:
    void check();

    Kind m_kind;
    QLineEdit *m_name;
    QLineEdit *m_password;
    QLineEdit *m_again;
    QSpinBox *m_minutes;
    QPushButton *m_ok = nullptr;
};
