/*
 * Creates and removes the load test's accounts over one blocking MySQL connection per call.
 * createLoadAccounts first deletes earlier load rows through removeAll, then inserts count
 * accounts with one prepared statement and autocommit off, committing in batches; with floor it
 * then adds one workstations row per new account with a single insert-select. removeLoadAccounts
 * runs the same cleanup but prints and returns false instead of throwing. Connections and
 * statements live in unique_ptrs with Closer, so an exception thrown at any step still closes
 * them.
 */
#include "Accounts.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace {

const char kPrefix[] = "dbload-";
constexpr int kRowsPerCommit = 1000;
constexpr int kPlentyOfTime = 100'000'000; // seconds; a run never uses it up

// One overload per handle type lets both unique_ptr aliases below share this deleter.
struct Closer
{
    void operator()(MYSQL *mysql) const { mysql_close(mysql); }
    void operator()(MYSQL_STMT *stmt) const { mysql_stmt_close(stmt); }
};
using Connection = std::unique_ptr<MYSQL, Closer>;
using Statement = std::unique_ptr<MYSQL_STMT, Closer>;

// Throws runtime_error when the handle cannot be allocated or the server refuses; the returned
// handle closes itself when it leaves scope.
Connection connect(const Target &target)
{
    Connection mysql(mysql_init(nullptr));
    if (!mysql)
        throw std::runtime_error("out of memory");
    mysql_options(mysql.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(mysql.get(), target.host.c_str(), target.user.c_str(), target.password.c_str(),
                            target.database.c_str(), target.port, nullptr, 0))
        throw std::runtime_error(std::string("cannot connect: ") + mysql_error(mysql.get()));
    return mysql;
}

// The bind points into text and into the caller's length, so both must stay alive until the
// statement has been executed; length is set here to text.size().
MYSQL_BIND textBind(const std::string &text, unsigned long &length)
{
    MYSQL_BIND bind {};
    length = text.size();
    bind.buffer_type = MYSQL_TYPE_STRING;
    bind.buffer = const_cast<char *>(text.data());
    bind.buffer_length = length;
    bind.length = &length;
    return bind;
}

// Runs a prepared statement once with the given bindings; throws with the server's message.
void execute(MYSQL_STMT *stmt, MYSQL_BIND *binds)
{
    // A null binds skips binding, and the || stops at the first call that fails, so a failed bind
    // never executes.
    if ((binds && mysql_stmt_bind_param(stmt, binds)) || mysql_stmt_execute(stmt))
        throw std::runtime_error(mysql_stmt_error(stmt));
}

Statement prepare(MYSQL *mysql, const std::string &sql)
{
    Statement stmt(mysql_stmt_init(mysql));
    if (!stmt || mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()))
        throw std::runtime_error(std::string("cannot prepare \"") + sql + "\": " + mysql_error(mysql));
    return stmt;
}

// The pattern "dbload-%" matches every name createLoadAccounts makes, e.g. "dbload-00042".
void removeAll(MYSQL *mysql, bool floor)
{
    const std::string pattern = std::string(kPrefix) + "%";
    // workstations rows are deleted before the xrhstes rows they were copied from; without floor
    // the workstations delete is skipped.
    for (const char *sql : {"delete from workstations where name like ?", "delete from xrhstes where ena like ?"}) {
        if (!floor && std::string(sql).find("workstations") != std::string::npos)
            continue;
        const Statement remove = prepare(mysql, sql);
        unsigned long length = 0;
        MYSQL_BIND bind = textBind(pattern, length);
        execute(remove.get(), &bind);
    }
}

} // namespace

std::vector<Account> createLoadAccounts(const Target &target, int count, bool floor)
{
    const Connection mysql = connect(target);
    removeAll(mysql.get(), floor);
    const Statement insert = prepare(mysql.get(), "insert into xrhstes (ena, dyo, tria) values (?, ?, ?)");
    std::vector<Account> accounts;
    accounts.reserve(static_cast<size_t>(count));
    // With autocommit off, the inserts only land at the explicit commits below.
    mysql_autocommit(mysql.get(), 0);
    for (int i = 1; i <= count; ++i) {
        char number[16];
        // Zero-pads to five digits: i = 42 gives "dbload-00042" with password "pw-00042"; counts
        // above 99999 just get longer names.
        std::snprintf(number, sizeof number, "%05d", i);
        accounts.push_back({kPrefix + std::string(number), "pw-" + std::string(number)});
        unsigned long nameLength = 0;
        unsigned long passwordLength = 0;
        int tria = kPlentyOfTime;
        MYSQL_BIND binds[3] = {textBind(accounts.back().name, nameLength),
                               textBind(accounts.back().password, passwordLength), MYSQL_BIND {}};
        // The third parameter, tria, is bound as an int to the local that holds kPlentyOfTime.
        binds[2].buffer_type = MYSQL_TYPE_LONG;
        binds[2].buffer = &tria;
        execute(insert.get(), binds);
        // With count 2500 and 1000 rows per commit, commits happen after rows 1000, 2000 and 2500.
        if (i % kRowsPerCommit == 0 || i == count) {
            if (mysql_commit(mysql.get()))
                throw std::runtime_error(std::string("commit failed: ") + mysql_error(mysql.get()));
        }
    }
    if (floor) {
        const std::string pattern = std::string(kPrefix) + "%";
        // Each row takes its name and account_name from ena and account_id from aa, so every
        // workstation is named after its account.
        const Statement rows = prepare(mysql.get(), "insert into workstations (name, state, account_id, account_name,"
                                                    " session_started, last_seen) select ena, 'in session', aa, ena,"
                                                    " now(), now() from xrhstes where ena like ?");
        unsigned long length = 0;
        MYSQL_BIND bind = textBind(pattern, length);
        execute(rows.get(), &bind);
        // This commit is needed because autocommit is still off on this connection.
        if (mysql_commit(mysql.get()))
            throw std::runtime_error(std::string("commit failed: ") + mysql_error(mysql.get()));
    }
    return accounts;
}

bool removeLoadAccounts(const Target &target, bool floor)
{
    try {
        const Connection mysql = connect(target);
        removeAll(mysql.get(), floor);
        return true;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "dbload: could not remove the load-test accounts: %s\n", error.what());
        return false;
    }
}
