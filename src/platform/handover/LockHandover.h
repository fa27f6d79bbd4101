#pragma once

// How the lock client and watchdog.exe pass the screen between them, through two properties
// of the root window (plain names, so that both sides need no more than this header):
//
// - The lock client sets kLockProperty while its lock window is engaged and deletes it when
//   it lets go (a session, the preferences dialog, the end). Value: CARDINAL[kLockFields] =
//   the lock window, 1 when the client holds keyboard and pointer (else 0), the client's pid.
// - watchdog.exe sets kCoverProperty (CARDINAL: its pid) while it holds keyboard and pointer
//   over its own cover window, after the client died, and deletes it the moment it lets them
//   go: that is when it sees a lock announcement of the client it started. The client, which
//   could not grab meanwhile, grabs again on that deletion instead of waiting for its timer.
//
// While the client holds the lock, the watchdog keeps its full-screen cover (WM_CLASS
// "tollvane") mapped just beneath the lock window, so that a dying client uncovers nothing.
namespace LockHandover {

inline constexpr const char kLockProperty[] = "_TOLLVANE_LOCK";
inline constexpr const char kCoverProperty[] = "_TOLLVANE_COVER";

enum LockField { LockWindow = 0, LockHeld = 1, LockPid = 2, kLockFields = 3 };

} // namespace LockHandover
