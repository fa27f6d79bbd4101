#include "TimeForm.h"

#include "lockconsole/FR_kentrikh.h"
#include "lockconsole/ProgramState.h"

#include <QCloseEvent>

TimeForm::TimeForm(ProgramState &state, FR_kentrikh &lockWindow, const IniFile &settings,
                   QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_state(state), m_lockWindow(lockWindow), m_settings(settings)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("TimeForm"));
}

TimeForm::~TimeForm() = default;

void TimeForm::closeWithoutReturn()
{
    m_returning = true;
    close();
}

void TimeForm::closeEvent(QCloseEvent *event)
{
    if (m_state.accountsConnection)
        m_state.accountsConnection->close();
    event->accept();
}
