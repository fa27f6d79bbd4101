/*
 * Maps each SessionEnd to the text that the sessions table and the journal record.
 */
#include "SessionEnd.h"

QString sessionEndText(SessionEnd how)
{
    switch (how) {
    case SessionEnd::Exit: return QStringLiteral("exit");
    case SessionEnd::TimeUp: return QStringLiteral("time up");
    case SessionEnd::LostConnection: return QStringLiteral("lost connection");
    case SessionEnd::Signal: return QStringLiteral("signal");
    case SessionEnd::Operator: return QStringLiteral("operator");
    case SessionEnd::Administrator: return QStringLiteral("administrator");
    case SessionEnd::Shutdown: return QStringLiteral("shutdown");
    }
    // Fallback for a value outside the named cases, recorded as a plain exit.
    return QStringLiteral("exit");
}
