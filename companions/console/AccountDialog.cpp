/*
 * A single form serves both adding an account and setting a password. When only a password is
 * being set, the name and minutes fields are still built but hidden, and the name is left holding
 * the account passed in. Each edit of the name or of either password field runs check, and check
 * alone decides whether OK is enabled. Callers read name, password and minutes after exec returns
 * Accepted. The destructor overwrites both password fields.
 */
#include "AccountDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

AccountDialog::AccountDialog(Kind kind, const QString &account, QWidget *parent)
    : QDialog(parent), m_kind(kind), m_name(new QLineEdit(account, this)), m_password(new QLineEdit(this)),
      m_again(new QLineEdit(this)), m_minutes(new QSpinBox(this))
{
    setWindowTitle(kind == Kind::NewAccount ? tr("Add account") : tr("Set password of %1").arg(account));
    m_name->setObjectName(QStringLiteral("accountName"));
    m_name->setMaxLength(100);
    m_password->setObjectName(QStringLiteral("password"));
    m_again->setObjectName(QStringLiteral("passwordAgain"));
    for (QLineEdit *field : {m_password, m_again}) {
        field->setEchoMode(QLineEdit::Password);
        field->setMaxLength(100);
    }
    m_minutes->setObjectName(QStringLiteral("minutes"));
    m_minutes->setRange(0, 100000);
    // The range lets an account start with 0 minutes; the highest value, 100000 minutes, is
    // 6,000,000 seconds once a caller multiplies by 60, well within a 32-bit int.
    m_minutes->setValue(60);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    auto *form = new QFormLayout(this);
    if (kind == Kind::NewAccount)
        form->addRow(tr("Name:"), m_name);
    else
        m_name->hide();
    form->addRow(tr("Password:"), m_password);
    form->addRow(tr("Password again:"), m_again);
    if (kind == Kind::NewAccount)
        form->addRow(tr("Minutes:"), m_minutes);
    else
        m_minutes->hide();
    form->addRow(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    for (QLineEdit *field : {m_name, m_password, m_again})
        connect(field, &QLineEdit::textChanged, this, &AccountDialog::check);
    // Run once before any typing, so OK starts disabled: both password fields begin blank.
    check();
}

AccountDialog::~AccountDialog()
{
    // Qt keeps the text in the fields' own buffers: overwrite them before they go.
    for (QLineEdit *field : {m_password, m_again})
        field->setText(QString(field->text().size(), u'\0'));
}

void AccountDialog::check()
{
    // For a new password the name field is hidden and not checked; for a new account a name of
    // only spaces counts as blank, though name() returns the text untrimmed.
    const bool named = m_kind == Kind::NewPassword || !m_name->text().trimmed().isEmpty();
    // A password of only spaces is refused, but the match uses the untrimmed text, so "ab" and "ab
    // " do not count as the same.
    const bool password = !m_password->text().trimmed().isEmpty() && m_password->text() == m_again->text();
    m_ok->setEnabled(named && password);
}

QString AccountDialog::name() const
{
    return m_name->text();
}

QString AccountDialog::password() const
{
    return m_password->text();
}

int AccountDialog::minutes() const
{
    return m_minutes->value();
}
