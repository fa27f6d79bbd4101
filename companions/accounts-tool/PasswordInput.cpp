/*
 * Reads a secret from standard input. At a terminal it prompts on stderr twice with echo off and
 * requires both entries to match; otherwise it takes the first line as it is. Every std::string
 * that held the secret is zeroed before it goes out of scope, and NoEcho restores the terminal
 * when prompted returns.
 */
#include "PasswordInput.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// One line of standard input without its line end; false at the end of the input.
bool readLine(std::string &line)
{
    line.clear();
    int c = 0;
    while ((c = std::getchar()) != EOF && c != '\n')
        line.push_back(static_cast<char>(c));
    // A last line without a line end still counts; only end of input with nothing read returns
    // false.
    if (c == EOF && line.empty())
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

void wipe(std::string &secret)
{
    for (char &c : secret)
        c = '\0';
    secret.clear();
}

// Echo off while the password is typed, back on afterwards (also after end of input).
class NoEcho
{
public:
    NoEcho()
    {
        m_active = tcgetattr(STDIN_FILENO, &m_saved) == 0;
        if (m_active) {
            termios quiet = m_saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            // ECHONL still echoes the newline from the Enter key, so the next prompt starts on a
            // new line.
            quiet.c_lflag |= ECHONL;
            // TCSAFLUSH also drops any input typed before the change.
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
    }
    ~NoEcho()
    {
        if (m_active)
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved);
    }
    NoEcho(const NoEcho &) = delete;
    NoEcho &operator=(const NoEcho &) = delete;

private:
    termios m_saved {};
    bool m_active = false;
};

bool prompted(const char *prompt, std::string &line)
{
    // Prompts go to stderr, which leaves stdout for the tool's results.
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    const NoEcho noEcho;
    return readLine(line);
}

} // namespace

QString StdinPasswordInput::read(const QString &what, QString &problem)
{
    std::string first;
    if (!isatty(STDIN_FILENO)) {
        if (!readLine(first)) {
            problem = QStringLiteral("no %1 on standard input").arg(what);
            return {};
        }
    } else {
        const std::string prompt = "New " + what.toStdString() + ": ";
        std::string second;
        if (!prompted(prompt.c_str(), first) || !prompted("The same again: ", second)) {
            wipe(first);
            problem = QStringLiteral("no %1 typed").arg(what);
            return {};
        }
        const bool same = first == second;
        wipe(second);
        if (!same) {
            wipe(first);
            problem = QStringLiteral("the two entries differ");
            return {};
        }
    }
    const QString password = QString::fromUtf8(first.data(), static_cast<qsizetype>(first.size()));
    wipe(first);
    return password;
}
