#pragma once

#include <QAbstractNativeEventFilter>
#include <QList>

#include <cstdint>

// Drops, before Qt sees them, X events that no window of the lock acts on: key and button
// events another client made with XSendEvent (send_event set), and client messages of a
// type Qt does not handle. Qt would log each such message and ask the server for the name of
// its type: a program of the session sending them by the thousand held the client up.
class X11EventFilter : public QAbstractNativeEventFilter
{
public:
    // Reads the atoms of the handled client messages once, on the application's connection.
    X11EventFilter();

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    // Counts since start, for the logs of the tests and the benchmarks.
    quint64 droppedSentInput() const { return m_droppedSentInput; }
    quint64 droppedClientMessages() const { return m_droppedClientMessages; }

private:
    QList<std::uint32_t> m_handledTypes; // atoms of client messages Qt handles
    quint64 m_droppedSentInput = 0;
    quint64 m_droppedClientMessages = 0;
};
