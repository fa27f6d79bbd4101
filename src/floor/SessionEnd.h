#pragma once

#include <QString>

// How a session ended, as the sessions table and the journal name it.
enum class SessionEnd { Exit, TimeUp, LostConnection, Signal, Operator, Administrator, Shutdown };

// "exit", "time up", "lost connection", "signal", "operator", "administrator", "shutdown".
QString sessionEndText(SessionEnd how);
