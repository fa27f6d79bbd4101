/*
 * Gives the preferences dialog its title and a button that only hides the dialog when clicked.
 */
#include "FR_Pref.h"

#include "lockconsole/FR_kentrikh.h"

#include <QPushButton>

FR_Pref::FR_Pref(ProgramState &state, FR_kentrikh &lockWindow, const IniFile &settings,
                 QWidget *parent)
    : QDialog(parent), m_state(state), m_lockWindow(lockWindow), m_settings(settings)
{
    setWindowTitle(QStringLiteral("Ρύθμιση παραμέτρων συστήματος"));
    auto *back = new QPushButton(QStringLiteral("Επιστροφή"), this);
    back->setObjectName(QStringLiteral("Command1"));
    // hide leaves the dialog object in place; it does not destroy it.
    connect(back, &QPushButton::clicked, this, &QDialog::hide);
}

FR_Pref::~FR_Pref() = default;
