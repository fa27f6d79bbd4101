#pragma once

#include "ConnectionString.h"

class IniFile;

// DbTls and DbTlsCaFile of the settings file; a value that is no truth value is logged and
// leaves TLS off.
DbTls readDbTls(const IniFile &settings);
