#pragma once

#include <QtGlobal>

// Sends one key event to the application's focused widget: a press when keyDown is true,
// a release otherwise. Only the Tab key (9) and Enter (13) are known; others are ignored.
void sendVirtualKey(qint16 virtualKey, bool keyDown);
