#pragma once

// One simulated workstation speaking the lock client's protocol to the account database,
// through the MariaDB C client's non-blocking calls: a login (connect, the prepared login
// query, its row), then per tick on the same connection the client's charge: a prepared
// relative update of the one row and the balance read back.

#include <mysql.h>

#include <string>

struct Target
{
    std::string host;
    unsigned port = 0;
    std::string user;
    std::string password;
    std::string database;
    unsigned timeoutSeconds = 5; // connect, read and write, as the client's
};

class Workstation
{
public:
    enum class Outcome { Waiting, LoggedIn, Written, Failed };
    enum class Operation { Idle, Login, WriteBack };

    Workstation() = default;
    ~Workstation();
    Workstation(const Workstation &) = delete;
    Workstation &operator=(const Workstation &) = delete;

    void setAccount(std::string name, std::string password);
    // The read-back also reads this workstation's row, and every sixth tick reports it seen.
    void setFloor(std::string workstation);

    Outcome startLogin(const Target &target);
    // Charges 10 seconds and reads the stored balance back (prepared on the first tick).
    Outcome startWriteBack();
    // Goes on with the operation in progress: readyEvents are MYSQL_WAIT_* bits.
    Outcome resume(int readyEvents);

    Operation operation() const { return m_operation; }
    int waitEvents() const { return m_wait; } // MYSQL_WAIT_* bits while Waiting
    int socket() const;
    unsigned timeoutMs() const;
    const std::string &error() const { return m_error; }
    bool connected() const { return m_mysql != nullptr; }
    // Closes the connection (sends the quit command); harmless when closed.
    void close();

private:
    enum class Step {
        Connect, LoginPrepare, LoginExecute, LoginStore, LoginClose,
        WritePrepare, ReadPrepare, TouchPrepare, WriteExecute, ReadExecute, ReadStore, ReadFree,
        TouchExecute
    };

    Outcome run(int status);
    int startStep();
    int continueStep(int ready);
    bool finishStep(); // checks the result of the finished step; false with m_error set
    bool nextStep();   // false when the operation is complete
    Outcome fail(const std::string &what, const char *cause);

    std::string m_name;
    std::string m_password;
    unsigned long m_nameLength = 0;
    unsigned long m_passwordLength = 0;
    const Target *m_target = nullptr;

    MYSQL *m_mysql = nullptr;
    MYSQL *m_connectResult = nullptr;
    MYSQL_STMT *m_login = nullptr;
    MYSQL_STMT *m_write = nullptr;
    MYSQL_STMT *m_read = nullptr;
    MYSQL_STMT *m_touch = nullptr;
    int m_intResult = 0;
    my_bool m_boolResult = 0;
    MYSQL_BIND m_loginParams[2] {};
    MYSQL_BIND m_loginColumns[2] {};
    MYSQL_BIND m_writeParams[2] {};
    MYSQL_BIND m_readParams[2] {};
    MYSQL_BIND m_readColumns[3] {};
    MYSQL_BIND m_touchParam {};
    std::string m_floor; // the workstation's name; empty: no floor
    unsigned long m_floorLength = 0;
    int m_endRequested = 0;
    char m_message[512] {};
    unsigned long m_messageLength = 0;
    my_bool m_nulls[3] {};
    int m_ticks = 0;

    int m_aa = 0;
    int m_tria = 0; // the balance as the server last gave it
    int m_tick = 10; // seconds a tick charges
    Operation m_operation = Operation::Idle;
    Step m_step = Step::Connect;
    int m_wait = 0;
    std::string m_error;
};
