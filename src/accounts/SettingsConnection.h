#pragma once

#include "ConnectionString.h"

class IniFile;

// The connection the settings file describes, as the lock client makes it: the deciphered
// server and port, the database user and password, TLS.
ConnectionParts connectionFromSettings(const IniFile &settings);
