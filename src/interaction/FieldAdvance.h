#pragma once

#include <QHash>
#include <QObject>

class QLineEdit;
class QWidget;

// A window's key preview for the Enter-key field advance: Enter typed in any control of the
// window becomes a Tab (the focus moves on in tab order) and is itself discarded; a box
// registered with selectOnFocus selects its text whenever it gains the focus.
class FieldAdvance : public QObject
{
    Q_OBJECT

public:
    // Watches every control that window holds now.
    explicit FieldAdvance(QWidget &window);

    // Selects the first length characters of box whenever it gains the focus.
    void selectOnFocus(QLineEdit *box, int length);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QHash<QObject *, int> m_selectLength;
};
