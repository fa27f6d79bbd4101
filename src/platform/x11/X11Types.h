#pragma once

// Xlib's handle types, declared without Xlib.h: its macros (Bool, Status, None, ...) break
// Qt headers included after it, so only .cpp files include Xlib, after every Qt header.
struct _XDisplay;
typedef struct _XDisplay Display;

using XWindow = unsigned long;
using XKeySym = unsigned long;
using XKeyCode = unsigned char;
using XAtom = unsigned long;
