/*
 * Pre-fills server, port and user from the console's settings and leaves the password blank.
 * Remember starts ticked when a password is already stored. After acceptance the caller reads
 * password(). The caller may use showProblem to put a connection error in red under the form, and
 * save to write the fields back. The destructor overwrites the password field.
 */
#include "ConnectDialog.h"

#include "ConsoleSettings.h"
#include "settings/IniFile.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

ConnectDialog::ConnectDialog(IniFile &settings, QWidget *parent)
    : QDialog(parent), m_settings(settings),
      m_server(new QLineEdit(Settings::read(settings, ConsoleSettings::ServerName), this)),
      m_port(new QLineEdit(Settings::read(settings, ConsoleSettings::ServerPort), this)),
      m_user(new QLineEdit(Settings::read(settings, ConsoleSettings::DbUser), this)),
      m_password(new QLineEdit(this)), m_remember(new QCheckBox(tr("Remember the password on this computer"), this)),
      m_problem(new QLabel(this))
{
    setWindowTitle(tr("Tollvane console: connect"));
    m_server->setObjectName(QStringLiteral("server"));
    m_port->setObjectName(QStringLiteral("port"));
    m_user->setObjectName(QStringLiteral("user"));
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_remember->setObjectName(QStringLiteral("remember"));
    // The stored password is never put into the field; only its presence ticks the box, so
    // unticking and saving erases it.
    m_remember->setChecked(!Settings::read(settings, ConsoleSettings::DbPassword).isEmpty());
    m_problem->setWordWrap(true);
    m_problem->setStyleSheet(QStringLiteral("color: #a00000"));
    m_problem->hide();

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto *form = new QFormLayout(this);
    form->addRow(tr("Database server:"), m_server);
    form->addRow(tr("Port:"), m_port);
    form->addRow(tr("Operator's database user:"), m_user);
    form->addRow(tr("Password:"), m_password);
    form->addRow(QString(), m_remember);
    form->addRow(m_problem);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The other three fields come pre-filled from the settings, so typing starts at the password.
    m_password->setFocus();
}

ConnectDialog::~ConnectDialog()
{
    // The field gets as many NUL characters as the password had, replacing its text before the
    // widget goes.
    m_password->setText(QString(m_password->text().size(), u'\0'));
}

void ConnectDialog::save() const
{
    Settings::write(m_settings, ConsoleSettings::ServerName, m_server->text().trimmed());
    Settings::write(m_settings, ConsoleSettings::ServerPort, m_port->text().trimmed());
    Settings::write(m_settings, ConsoleSettings::DbUser, m_user->text().trimmed());
    // Server, port and user are trimmed but the password is not, so spaces in it are kept.
    // Unticked writes an empty value, which removes a password stored earlier.
    Settings::write(m_settings, ConsoleSettings::DbPassword, m_remember->isChecked() ? m_password->text() : QString());
}

QString ConnectDialog::password() const
{
    return m_password->text();
}

void ConnectDialog::showProblem(const QString &text)
{
    // The label stays hidden until the first problem and then keeps showing the latest text.
    m_problem->setText(text);
    m_problem->show();
}
