/*
 * Turns the operator's command line into one account or floor operation and returns an exit
 * status. runAccountsTool answers --help, takes --file and refuses unknown options. It then sends
 * who, end, message and history to FloorCommands, and checks the other commands against a table of
 * argument counts and against the seconds parser. Only after every check passes does it open an
 * AccountAdmin from the settings file and hand it to runCommand. runCommand confirms the account
 * exists (or does not, for add), reads a password where one is needed and runs the statement.
 * Usage problems return 2; refusals and AccountsError failures return 1.
 */
#include "AccountsTool.h"

#include "AccountAdmin.h"
#include "FileOption.h"
#include "FloorCommands.h"
#include "ToolArguments.h"
#include "PasswordInput.h"

#include "settings/IniFile.h"

#include <QRegularExpression>

#include <limits>
#include <optional>

namespace {

// Printed whole to out on --help, and to err after each usage problem.
const char *const kUsage =
    "usage: tollvane-accounts [--file SETTINGS] COMMAND\n"
    "       tollvane-accounts --help | --version\n"
    "  add NAME SECONDS      open an account with that much time; asks for its password\n"
    "  passwd NAME           set an account's password\n"
    "  topup NAME SECONDS    add time to an account\n"
    "  list [PATTERN]        names and time left (h:mm:ss); PATTERN as in SQL LIKE: % any text, _ one character\n"
    "  remove NAME           delete an account\n"
    "  who                   every workstation: name, state, account, time left, started, last seen\n"
    "  end WORKSTATION       end the session there at its next tick (within 10 seconds)\n"
    "  message WORKSTATION TEXT  show TEXT to the patron there at its next tick\n"
    "  history [--since YYYY-MM-DD]  sessions: start, end, workstation, account, seconds, how it ended\n"
    "Passwords are read from standard input (at a terminal: typed twice, not shown), never\n"
    "from the command line. The database server, port and user come from the settings file,\n"
    "tollvane.ini beside the tool unless --file names another (the operator's own, for one).\n"
    "A name that starts with \"-\" and a letter goes after \"--\".\n"
    "Exit status: 0 done; 1 refused (no such account or workstation, no session there, a bad\n"
    "password) or a database failure; 2 usage; 3 the database has no floor.\n";

const QString kTool = QStringLiteral("tollvane-accounts: ");

int usage(QTextStream &err, const QString &problem)
{
    err << kTool << problem << '\n' << kUsage;
    err.flush();
    return 2;
}

// A command line the tool cannot read at all: one line, no usage.
int refuseArgument(QTextStream &err, const QString &problem)
{
    err << kTool << problem << " (see tollvane-accounts --help)\n";
    err.flush();
    return 2;
}

// Status 1 means the command was understood, but the account, the password or the database refused
// it.
int refuse(QTextStream &err, const QString &problem)
{
    err << kTool << problem << '\n';
    err.flush();
    return 1;
}

// Plain decimal digits within the range of the balance column, at least least.
std::optional<qint32> seconds(const QString &text, qint32 least)
{
    // Ten digits at most keeps toLongLong within qint64, and the pattern already refuses signs,
    // spaces and an empty string. "2147483648" passes the pattern and is then refused by the range
    // check.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,10}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const qint64 value = text.toLongLong();
    if (value < least || value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return static_cast<qint32>(value);
}

// A known account command and how many words may follow it: arguments is the least, mostArguments
// the greatest.
struct Command
{
    QString name;
    int arguments; // at least
    int mostArguments;
};

// A password for the account, not blank (the lock window ignores blank fields); null after
// telling why on err.
QString newPassword(PasswordInput &passwords, const QString &name, QTextStream &err)
{
    QString problem;
    QString password = passwords.read(QStringLiteral("password for ") + name, problem);
    if (password.isNull()) {
        refuse(err, problem);
        return {};
    }
    // A password of only whitespace counts as blank, and it is zeroed before null is returned.
    if (password.trimmed().isEmpty()) {
        password.fill(u'\0');
        refuse(err, QStringLiteral("the password is blank; the lock window never sends a blank password"));
        return {};
    }
    return password;
}

int runCommand(const QString &command, const QStringList &args, AccountAdmin &accounts, PasswordInput &passwords,
               QTextStream &out, QTextStream &err)
{
    // value(0) gives an empty name for list without a pattern; the list branch does not use it.
    const QString name = args.value(0);
    if (command == QLatin1String("list")) {
        // Without a pattern, "%" lists every account.
        for (const AccountLine &line : accounts.list(args.value(0, QStringLiteral("%"))))
            out << line.name << '\t' << formatSeconds(line.secondsLeft) << '\n';
        return 0;
    }

    // Existence is checked before any password is asked for, so a refused command never prompts.
    const bool exists = accounts.exists(name);
    if (command == QLatin1String("add")) {
        if (exists)
            return refuse(err, QStringLiteral("an account named \"%1\" already exists").arg(name));
    } else if (!exists) {
        return refuse(err, QStringLiteral("no account is named \"%1\"").arg(name));
    }

    if (command == QLatin1String("add") || command == QLatin1String("passwd")) {
        QString password = newPassword(passwords, name, err);
        if (password.isNull())
            return 1;
        if (command == QLatin1String("add")) {
            // runAccountsTool already refused any SECONDS that seconds() rejects, so the optional
            // holds a value here.
            const qint32 time = *seconds(args.at(1), 0);
            accounts.add(name, password, time);
            out << "Added \"" << name << "\" with " << formatSeconds(time) << '\n';
        } else {
            // The row count is not checked: the account was found above, and a password set to its
            // present value changes no row.
            accounts.setPassword(name, password);
            out << "Changed the password of \"" << name << "\"\n";
        }
        password.fill(u'\0');
        return 0;
    }
    if (command == QLatin1String("topup")) {
        const qint32 time = *seconds(args.at(1), 1);
        // With the account known to exist, zero changed rows means topUp's range guard held every
        // row back.
        if (accounts.topUp(name, time) == 0)
            return refuse(err, QStringLiteral("\"%1\" cannot hold %2 more: the balance would pass %3 seconds")
                                   .arg(name, formatSeconds(time))
                                   .arg(std::numeric_limits<qint32>::max()));
        out << "Added " << formatSeconds(time) << " to \"" << name << "\"\n";
        return 0;
    }
    // remove is the only command left by this point.
    accounts.remove(name);
    out << "Removed \"" << name << "\"\n";
    return 0;
}

} // namespace

QString formatSeconds(qint32 seconds)
{
    // Widening to qint64 lets the sign be taken off even the qint32 minimum. For example, 3725
    // gives "1:02:05" and -10 gives "-0:00:10".
    const qint64 value = seconds;
    const qint64 magnitude = value < 0 ? -value : value;
    return QStringLiteral("%1%2:%3:%4")
        .arg(value < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / 3600)
        .arg(magnitude / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(magnitude % 60, 2, 10, QLatin1Char('0'));
}

int runAccountsTool(const QStringList &arguments, const QString &defaultFile, PasswordInput &passwords,
                    QTextStream &out, QTextStream &err)
{
    QStringList args = arguments;
    // Help is looked for before --file or any command is parsed.
    if (ToolArguments::helpAsked(args)) {
        out << kUsage;
        out.flush();
        return 0;
    }
    const std::optional<QString> fileOption = takeFileOption(args, defaultFile);
    if (!fileOption)
        return usage(err, QStringLiteral("--file needs a path"));
    const QString file = *fileOption;
    // history reads its own --since.
    if (const std::optional<QString> unknown = ToolArguments::takeUnknownOption(args, {QStringLiteral("--since")}))
        return refuseArgument(err, QStringLiteral("unknown option \"%1\"").arg(*unknown));
    if (args.isEmpty())
        return usage(err, QStringLiteral("no command"));

    static const Command commands[] = {
        {QStringLiteral("add"), 2, 2},    {QStringLiteral("passwd"), 1, 1}, {QStringLiteral("topup"), 2, 2},
        {QStringLiteral("list"), 0, 1},   {QStringLiteral("remove"), 1, 1},
    };
    const QString command = args.takeFirst();
    // Floor commands check their own arguments and never reach the table below.
    if (FloorCommands::isFloorCommand(command)) {
        const QString problem = FloorCommands::usageProblem(command, args);
        if (!problem.isEmpty())
            return usage(err, problem);
        try {
            // The AccountAdmin here only opens the connection; the floor statements run on it by
            // its connection name.
            AccountAdmin connection{IniFile(file)};
            const int status = FloorCommands::run(command, args, connection.connectionName(), out, err);
            out.flush();
            err.flush();
            return status;
        } catch (const AccountsError &error) {
            // A database failure thrown as AccountsError becomes status 1 with its message.
            return refuse(err, QString::fromStdString(error.what()));
        }
    }
    const Command *known = nullptr;
    for (const Command &c : commands) {
        if (c.name == command)
            known = &c;
    }
    if (!known)
        return usage(err, QStringLiteral("unknown command \"%1\"").arg(command));
    // For example, topup with one argument is a usage error, since its least and greatest counts
    // are both 2.
    if (args.size() < known->arguments || args.size() > known->mostArguments)
        return usage(err, QStringLiteral("wrong number of arguments for %1").arg(command));
    if (command != QLatin1String("list") && args.at(0).trimmed().isEmpty())
        return usage(err, QStringLiteral("the account name is blank"));
    // SECONDS is checked here, before any connection is opened, so a bad number is a usage error
    // (2) and runCommand can take the value for granted. add allows 0; topup needs at least 1.
    if (command == QLatin1String("add") && !seconds(args.at(1), 0))
        return usage(err, QStringLiteral("SECONDS must be a whole number from 0 to %1, not \"%2\"")
                              .arg(std::numeric_limits<qint32>::max())
                              .arg(args.at(1)));
    if (command == QLatin1String("topup") && !seconds(args.at(1), 1))
        return usage(err, QStringLiteral("SECONDS must be a whole number from 1 to %1, not \"%2\"")
                              .arg(std::numeric_limits<qint32>::max())
                              .arg(args.at(1)));

    try {
        AccountAdmin accounts{IniFile(file)};
        const int status = runCommand(command, args, accounts, passwords, out, err);
        out.flush();
        return status;
    } catch (const AccountsError &error) {
        return refuse(err, QString::fromStdString(error.what()));
    }
}
