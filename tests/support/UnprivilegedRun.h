#pragma once

#include <QString>
#include <QStringList>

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
    static UnprivilegedRun currentRow();

    // The row ran and passed: not skipped, nothing failed.
    bool passed() const;
    QString report() const;

    QString function;
    QString tag;
};
