#pragma once

#include <QByteArray>

#include <sys/types.h>

// The lock never joins a D-Bus session bus of another account: started from the patron's
// session it would inherit the patron's bus, and the patron's accessibility clients would read
// and press every widget of the lock over it.

// True when every address in the list is a socket path whose socket belongs to uid: an
// abstract socket, a TCP address or a folder to be searched names no owner to check.
bool sessionBusIsOwnedBy(const QByteArray &addresses, uid_t uid);

// An address of no known transport: libdbus fails to connect at once, and launches nothing.
inline constexpr char NoSessionBus[] = "disabled:";

// The session bus address the lock uses, given the inherited one (maybe empty), the runtime
// folder and the lock's account: the given one if it is the account's own; unset, the runtime
// folder's bus if it is; otherwise NoSessionBus.
QByteArray sessionBusAddressFor(const QByteArray &given, const QByteArray &runtimeFolder, uid_t uid);

// Sets DBUS_SESSION_BUS_ADDRESS to the address above, logging a replaced one, and drops an
// AT_SPI_BUS_ADDRESS of another account's, logged too.
void dropForeignSessionBus();
