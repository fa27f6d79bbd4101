#pragma once

#include <stdexcept>

// Any failure of the account database: opening, querying, writing. The message names the
// cause (server, port, driver text) and never a password.
class AccountsError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
