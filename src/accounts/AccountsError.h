#pragma once

#include <stdexcept>

// Any failure of the account database: opening, querying, writing. The message names the
// cause (server, port, driver text) and never a password.
class AccountsError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The charge was written but the balance could not be read back: the time is paid, the
// connection is not to be trusted any more.
class ChargeUnconfirmed : public AccountsError
{
public:
    using AccountsError::AccountsError;
};
