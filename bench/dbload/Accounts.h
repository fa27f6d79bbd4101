#pragma once

// The load test's own accounts in xrhstes ("dbload-00001" ...), made before a run and removed
// after it, over one ordinary (blocking) connection with prepared statements.

#include "LoadRun.h"

#include <string>
#include <vector>

// Replaces any earlier load-test accounts with count new ones holding plenty of time.
// Throws std::runtime_error with the server's message.
// With floor, each also gets its workstation's row, named after it, in session on it.
std::vector<Account> createLoadAccounts(const Target &target, int count, bool floor = false);

// Removes the load-test accounts; returns false (and prints why) when it could not.
bool removeLoadAccounts(const Target &target, bool floor = false);
