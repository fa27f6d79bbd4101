#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

// Stops the text caret blinking once the program has had no key or mouse input for a while,
// and starts it again on the next one: an idle lock window then costs no wake-ups for the
// caret, which stays visible (solid) where the next key goes.
class IdleCaretBlink : public QObject
{
    Q_OBJECT

public:
    // Watches every input event of the application; idleAfter is the quiet time before the
    // blink stops.
    explicit IdleCaretBlink(std::chrono::milliseconds idleAfter = std::chrono::seconds(10),
                            QObject *parent = nullptr);
    ~IdleCaretBlink() override;

    bool isBlinking() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void stopBlink();

    QTimer m_idle;
    int m_flashTime; // the platform's own period, given back on input
};
