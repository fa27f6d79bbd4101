/*
 * Drives one MySQL connection through the non-blocking _start/_cont calls of the C client. Each
 * operation is a chain of Steps: a login runs Connect, LoginPrepare, LoginExecute, LoginStore,
 * LoginClose; a write-back prepares its write, read and (with floor) touch statements on first
 * use, then runs WriteExecute, ReadExecute, ReadStore, ReadFree and, every kTicksPerReport-th
 * tick, TouchExecute. For each step startStep issues the call, continueStep resumes it with socket
 * readiness, finishStep checks the result and nextStep picks what follows. run() chains steps
 * while calls complete at once and returns Waiting with the client's wait mask otherwise; fail()
 * and close() return the workstation to Idle.
 */
#include "Workstation.h"

#include <cstring>
#include <string>

namespace {

// Two string parameters, name then password; its row gives aa and tria.
const char kLoginQuery[] = "select aa,tria from xrhstes where ena=? and dyo=?";
// As the client charges a tick: relative, then the stored balance read back.
const char kWriteBack[] = "update xrhstes set tria = tria - ? where aa = ?";
const char kReadBack[] = "select tria from xrhstes where aa = ?";
// With the operator's floor: the pending request comes with the balance, and once a minute
// the workstation reports itself seen (on a connection of its own in the client; here on the
// same one, inside the tick's time, which only makes the figure worse).
const char kReadBackFloor[] = "select x.tria, w.end_requested, w.message from xrhstes x"
                              " left join workstations w on w.name = ? where x.aa = ?";
// Keyed by the workstation name set by setFloor.
const char kTouch[] = "update workstations set last_seen = now() where name = ?";
// Counted by ReadFree, this makes every sixth write-back also report the workstation seen.
constexpr int kTicksPerReport = 6;

// The bind points into text and length, so both must outlive the execute that uses it; text is
// non-const because the buffer is void *.
void bindText(MYSQL_BIND &bind, std::string &text, unsigned long &length)
{
    bind = MYSQL_BIND {};
    bind.buffer_type = MYSQL_TYPE_STRING;
    bind.buffer = text.data();
    bind.buffer_length = text.size();
    length = text.size();
    bind.length = &length;
}

// Used both for parameters and result columns: a fetch writes into value.
void bindLong(MYSQL_BIND &bind, int &value)
{
    bind = MYSQL_BIND {};
    bind.buffer_type = MYSQL_TYPE_LONG;
    bind.buffer = &value;
}

} // namespace

// A non-empty name switches on the floor queries; an empty one leaves them off.
void Workstation::setFloor(std::string workstation)
{
    m_floor = std::move(workstation);
}

Workstation::~Workstation()
{
    close();
}

// Lengths are kept in members because the login binds point at them while LoginExecute runs.
void Workstation::setAccount(std::string name, std::string password)
{
    m_name = std::move(name);
    m_password = std::move(password);
    m_nameLength = m_name.size();
    m_passwordLength = m_password.size();
}

// -1 without a connection, which LoadRun::watch skips.
int Workstation::socket() const
{
    return m_mysql ? static_cast<int>(mysql_get_socket(m_mysql)) : -1;
}

// The client's timeout for the current wait; 0 without a connection.
unsigned Workstation::timeoutMs() const
{
    return m_mysql ? mysql_get_timeout_value_ms(m_mysql) : 0;
}

// close() drops any earlier connection and statements first. target is kept by pointer, so it must
// outlive the operation: the Connect step reads it. MYSQL_OPT_NONBLOCK is what allows the
// _start/_cont calls.
Workstation::Outcome Workstation::startLogin(const Target &target)
{
    close();
    m_target = &target;
    m_error.clear();
    m_mysql = mysql_init(nullptr);
    if (!m_mysql)
        return fail("connect", "out of memory");
    mysql_options(m_mysql, MYSQL_OPT_NONBLOCK, nullptr);
    mysql_options(m_mysql, MYSQL_OPT_CONNECT_TIMEOUT, &target.timeoutSeconds);
    mysql_options(m_mysql, MYSQL_OPT_READ_TIMEOUT, &target.timeoutSeconds);
    mysql_options(m_mysql, MYSQL_OPT_WRITE_TIMEOUT, &target.timeoutSeconds);
    mysql_options(m_mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    m_operation = Operation::Login;
    m_step = Step::Connect;
    return run(startStep());
}

// Needs the connection from a successful login; the first write-back after a login prepares its
// statements, later ones start at WriteExecute.
Workstation::Outcome Workstation::startWriteBack()
{
    if (!m_mysql)
        return fail("write-back", "not connected");
    m_operation = Operation::WriteBack;
    m_step = m_write ? Step::WriteExecute : Step::WritePrepare;
    return run(startStep());
}

// readyEvents holds MYSQL_WAIT_* bits, or MYSQL_WAIT_TIMEOUT when the timer ran out.
Workstation::Outcome Workstation::resume(int readyEvents)
{
    return run(continueStep(readyEvents));
}

// Drives the steps of the operation until one has to wait for the socket or a timeout.
Workstation::Outcome Workstation::run(int status)
{
    // A status of 0 means the call has completed; anything else is the set of events the client
    // waits for, kept in m_wait.
    while (status == 0) {
        if (!finishStep())
            return Outcome::Failed;
        if (!nextStep()) {
            // After the last step the operation ends and the workstation is Idle again.
            const Operation done = m_operation;
            m_operation = Operation::Idle;
            m_wait = 0;
            return done == Operation::Login ? Outcome::LoggedIn : Outcome::Written;
        }
        status = startStep();
    }
    m_wait = status;
    return Outcome::Waiting;
}

// Returns 0 both when the call completed at once and when setup failed before it; a failed setup
// leaves a null statement or m_intResult = 1 for finishStep to report.
int Workstation::startStep()
{
    switch (m_step) {
    case Step::Connect:
        return mysql_real_connect_start(&m_connectResult, m_mysql, m_target->host.c_str(),
                                        m_target->user.c_str(), m_target->password.c_str(),
                                        m_target->database.c_str(), m_target->port, nullptr, 0);
    case Step::LoginPrepare:
        m_login = mysql_stmt_init(m_mysql);
        if (!m_login)
            return 0; // finishStep reports it
        // sizeof counts the terminating NUL, so 1 is taken off the length.
        return mysql_stmt_prepare_start(&m_intResult, m_login, kLoginQuery, sizeof kLoginQuery - 1);
    case Step::LoginExecute:
        // Binds are rebuilt each time since they point into m_name and m_password.
        m_loginParams[0] = MYSQL_BIND {};
        m_loginParams[0].buffer_type = MYSQL_TYPE_STRING;
        m_loginParams[0].buffer = m_name.data();
        m_loginParams[0].buffer_length = m_nameLength;
        m_loginParams[0].length = &m_nameLength;
        m_loginParams[1] = MYSQL_BIND {};
        m_loginParams[1].buffer_type = MYSQL_TYPE_STRING;
        m_loginParams[1].buffer = m_password.data();
        m_loginParams[1].buffer_length = m_passwordLength;
        m_loginParams[1].length = &m_passwordLength;
        if (mysql_stmt_bind_param(m_login, m_loginParams)) {
            m_intResult = 1;
            return 0;
        }
        return mysql_stmt_execute_start(&m_intResult, m_login);
    case Step::LoginStore:
        return mysql_stmt_store_result_start(&m_intResult, m_login);
    case Step::LoginClose:
        // The close frees the statement whatever the outcome; finishStep then forgets m_login.
        return mysql_stmt_close_start(&m_boolResult, m_login);
    case Step::WritePrepare:
        m_write = mysql_stmt_init(m_mysql);
        if (!m_write)
            return 0;
        return mysql_stmt_prepare_start(&m_intResult, m_write, kWriteBack, sizeof kWriteBack - 1);
    case Step::ReadPrepare:
        m_read = mysql_stmt_init(m_mysql);
        if (!m_read)
            return 0;
        // With floor the read also joins the workstations row; the statement is kept across ticks.
        if (!m_floor.empty())
            return mysql_stmt_prepare_start(&m_intResult, m_read, kReadBackFloor, sizeof kReadBackFloor - 1);
        return mysql_stmt_prepare_start(&m_intResult, m_read, kReadBack, sizeof kReadBack - 1);
    case Step::TouchPrepare:
        m_touch = mysql_stmt_init(m_mysql);
        if (!m_touch)
            return 0;
        return mysql_stmt_prepare_start(&m_intResult, m_touch, kTouch, sizeof kTouch - 1);
    case Step::TouchExecute:
        bindText(m_touchParam, m_floor, m_floorLength);
        if (mysql_stmt_bind_param(m_touch, &m_touchParam)) {
            m_intResult = 1;
            return 0;
        }
        return mysql_stmt_execute_start(&m_intResult, m_touch);
    case Step::WriteExecute:
        // Charges m_tick against the account whose aa the login query returned.
        bindLong(m_writeParams[0], m_tick);
        bindLong(m_writeParams[1], m_aa);
        if (mysql_stmt_bind_param(m_write, m_writeParams)) {
            m_intResult = 1;
            return 0;
        }
        return mysql_stmt_execute_start(&m_intResult, m_write);
    case Step::ReadExecute:
        // The floor query binds the workstation name, then aa, in the order of its placeholders.
        if (!m_floor.empty()) {
            bindText(m_readParams[0], m_floor, m_floorLength);
            bindLong(m_readParams[1], m_aa);
        } else {
            bindLong(m_readParams[0], m_aa);
        }
        if (mysql_stmt_bind_param(m_read, m_readParams)) {
            m_intResult = 1;
            return 0;
        }
        return mysql_stmt_execute_start(&m_intResult, m_read);
    case Step::ReadStore:
        return mysql_stmt_store_result_start(&m_intResult, m_read);
    case Step::ReadFree:
        return mysql_stmt_free_result_start(&m_boolResult, m_read);
    }
    return 0;
}

// Resumes the call that startStep began for the same m_step, so the two switches must stay paired.
int Workstation::continueStep(int ready)
{
    switch (m_step) {
    case Step::Connect:
        return mysql_real_connect_cont(&m_connectResult, m_mysql, ready);
    case Step::LoginPrepare:
        return mysql_stmt_prepare_cont(&m_intResult, m_login, ready);
    case Step::LoginExecute:
        return mysql_stmt_execute_cont(&m_intResult, m_login, ready);
    case Step::LoginStore:
        return mysql_stmt_store_result_cont(&m_intResult, m_login, ready);
    case Step::LoginClose:
        return mysql_stmt_close_cont(&m_boolResult, m_login, ready);
    case Step::WritePrepare:
        return mysql_stmt_prepare_cont(&m_intResult, m_write, ready);
    case Step::ReadPrepare:
        return mysql_stmt_prepare_cont(&m_intResult, m_read, ready);
    case Step::TouchPrepare:
        return mysql_stmt_prepare_cont(&m_intResult, m_touch, ready);
    case Step::TouchExecute:
        return mysql_stmt_execute_cont(&m_intResult, m_touch, ready);
    case Step::WriteExecute:
        return mysql_stmt_execute_cont(&m_intResult, m_write, ready);
    case Step::ReadExecute:
        return mysql_stmt_execute_cont(&m_intResult, m_read, ready);
    case Step::ReadStore:
        return mysql_stmt_store_result_cont(&m_intResult, m_read, ready);
    case Step::ReadFree:
        return mysql_stmt_free_result_cont(&m_boolResult, m_read, ready);
    }
    return 0;
}

// Reads the finished call's result; on failure it labels the error with the operation name that
// LoadRun groups errors by, and returns false.
bool Workstation::finishStep()
{
    switch (m_step) {
    case Step::Connect:
        if (!m_connectResult) {
            fail("connect", mysql_error(m_mysql));
            return false;
        }
        return true;
    case Step::LoginPrepare:
    case Step::LoginExecute:
        // A null m_login means the statement could not be allocated, so the connection's error is
        // reported instead.
        if (!m_login || m_intResult != 0) {
            fail("login query", m_login ? mysql_stmt_error(m_login) : mysql_error(m_mysql));
            return false;
        }
        return true;
    case Step::LoginStore: {
        if (m_intResult != 0) {
            fail("login query", mysql_stmt_error(m_login));
            return false;
        }
        // Columns bound in query order: aa, then tria.
        bindLong(m_loginColumns[0], m_aa);
        bindLong(m_loginColumns[1], m_tria);
        // The result is buffered: fetching reads no socket.
        if (mysql_stmt_bind_result(m_login, m_loginColumns) || mysql_stmt_fetch(m_login) != 0) {
            fail("login query", "no account row for this workstation");
            return false;
        }
        return true;
    }
    case Step::LoginClose:
        m_login = nullptr; // freed by the close, whatever it returned
        if (m_boolResult) {
            fail("login query", mysql_error(m_mysql));
            return false;
        }
        return true;
    case Step::WritePrepare:
        if (!m_write || m_intResult != 0) {
            fail("write-back", m_write ? mysql_stmt_error(m_write) : mysql_error(m_mysql));
            return false;
        }
        return true;
    case Step::WriteExecute:
        if (m_intResult != 0) {
            fail("write-back", mysql_stmt_error(m_write));
            return false;
        }
        // Exactly one row must change: zero means the account row is gone.
        if (mysql_stmt_affected_rows(m_write) != 1) {
            fail("write-back", "no row changed");
            return false;
        }
        return true;
    case Step::ReadPrepare:
    case Step::ReadExecute:
        if (!m_read || m_intResult != 0) {
            fail("read-back", m_read ? mysql_stmt_error(m_read) : mysql_error(m_mysql));
            return false;
        }
        return true;
    case Step::ReadStore: {
        if (m_intResult != 0) {
            fail("read-back", mysql_stmt_error(m_read));
            return false;
        }
        // Each workstation has an account of its own: every tick takes exactly its seconds.
        const int expected = m_tria - m_tick;
        // expected is taken before the fetch overwrites m_tria: with m_tria 100 and m_tick 10 the
        // stored balance must read 90.
        bindLong(m_readColumns[0], m_tria);
        if (!m_floor.empty()) {
            bindLong(m_readColumns[1], m_endRequested);
            // Null flags let a missing workstations row from the left join fetch without error.
            m_readColumns[1].is_null = &m_nulls[1];
            m_readColumns[2] = MYSQL_BIND {};
            m_readColumns[2].buffer_type = MYSQL_TYPE_STRING;
            m_readColumns[2].buffer = m_message;
            m_readColumns[2].buffer_length = sizeof m_message;
            m_readColumns[2].length = &m_messageLength;
            m_readColumns[2].is_null = &m_nulls[2];
        }
        if (mysql_stmt_bind_result(m_read, m_readColumns) || mysql_stmt_fetch(m_read) != 0) {
            fail("read-back", "the account row is gone");
            return false;
        }
        // Any other balance means the write-back was lost or another writer touched the account.
        if (m_tria != expected) {
            const std::string found = "balance " + std::to_string(m_tria) + ", expected " + std::to_string(expected);
            fail("read-back", found.c_str());
            return false;
        }
        return true;
    }
    case Step::ReadFree:
        if (m_boolResult) {
            fail("read-back", mysql_stmt_error(m_read));
            return false;
        }
        return true;
    case Step::TouchPrepare:
    case Step::TouchExecute:
        if (!m_touch || m_intResult != 0) {
            fail("floor report", m_touch ? mysql_stmt_error(m_touch) : mysql_error(m_mysql));
            return false;
        }
        return true;
    }
    return true;
}

// Login ends after LoginClose. A write-back goes WritePrepare, ReadPrepare, TouchPrepare (floor
// only), WriteExecute, ReadExecute, ReadStore, ReadFree, then TouchExecute on a reporting tick.
bool Workstation::nextStep()
{
    switch (m_step) {
    case Step::Connect: m_step = Step::LoginPrepare; return true;
    case Step::LoginPrepare: m_step = Step::LoginExecute; return true;
    case Step::LoginExecute: m_step = Step::LoginStore; return true;
    case Step::LoginStore: m_step = Step::LoginClose; return true;
    case Step::WritePrepare: m_step = Step::ReadPrepare; return true;
    case Step::ReadPrepare: m_step = m_floor.empty() ? Step::WriteExecute : Step::TouchPrepare; return true;
    case Step::TouchPrepare: m_step = Step::WriteExecute; return true;
    case Step::WriteExecute: m_step = Step::ReadExecute; return true;
    case Step::ReadExecute: m_step = Step::ReadStore; return true;
    case Step::ReadStore: m_step = Step::ReadFree; return true;
    case Step::ReadFree:
        // m_ticks only counts with floor because of the &&: the 6th, 12th, ... write-backs report.
        if (!m_floor.empty() && ++m_ticks % kTicksPerReport == 0) {
            m_step = Step::TouchExecute;
            return true;
        }
        return false;
    case Step::LoginClose:
    case Step::TouchExecute: return false;
    }
    return false;
}

// A null or empty cause becomes "no answer from the server". The connection stays open here;
// LoadRun closes it on Failed.
Workstation::Outcome Workstation::fail(const std::string &what, const char *cause)
{
    m_error = what + ": " + (cause && *cause ? cause : "no answer from the server");
    m_operation = Operation::Idle;
    m_wait = 0;
    return Outcome::Failed;
}

// Can be called repeatedly; it leaves m_target untouched.
void Workstation::close()
{
    if (m_mysql) {
        // Closing the connection first detaches its statements, so that closing them only
        // frees memory: the server drops them with the connection.
        mysql_close(m_mysql);
        m_mysql = nullptr;
    }
    // Nulling every statement makes the next login and its first write-back prepare them again.
    for (MYSQL_STMT **stmt : {&m_login, &m_write, &m_read, &m_touch}) {
        if (*stmt)
            mysql_stmt_close(*stmt);
        *stmt = nullptr;
    }
    m_operation = Operation::Idle;
    m_wait = 0;
}
