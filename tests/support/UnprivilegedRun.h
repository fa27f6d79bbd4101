#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// Root passes every permission check, so a test of what a plain account meets proves
// nothing as root, which is how CI runs. Such a test runs its own row again as an
// unprivileged account made for the tests ("tollvane-test", added with useradd when missing).
struct UnprivilegedRun
{
    int exitCode = -1;
    QString output; // standard output and error of the run

    // Runs the current test function's current row in a copy of this test executable as
    // the unprivileged account. Needs root; throws std::runtime_error when the account
    // cannot be had or the copy cannot be started.
    static UnprivilegedRun currentRow(const char *account = DefaultAccount);

    static constexpr char DefaultAccount[] = "tollvane-test";
    // An account that only this test program uses to end all of an account's processes:
    // killing everything of it touches no other test's processes, also when tests run at
    // once. Named after the program ("tollvane-lockattacks" for tst_lockattacks).
    static QByteArray sessionAccount();
    // The uid of such an account, added when missing; throws std::runtime_error when it
    // cannot be had.
    static uid_t uidOf(const char *account);

    // The row ran and passed: not skipped, nothing failed.
    bool passed() const;
    QString report() const;

    QString function;
    QString tag;
    QString account;
};
