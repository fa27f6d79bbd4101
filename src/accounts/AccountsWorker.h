#pragma once

#include <QThread>

#include <functional>

// The one thread that talks to the account database. A server that hangs holds this thread
// for its time-out, never the windows: work is queued here and reports back by queued
// signals, so nothing on the windows' side ever waits for it.
class AccountsWorker
{
public:
    // OwnThread for the program; CallerThread runs the same queued jobs on the thread that
    // makes the worker (tests that read the database connections from that thread).
    enum class Placement { OwnThread, CallerThread };

    explicit AccountsWorker(Placement placement = Placement::OwnThread);
    // Runs what is still queued (sessions asked to end charge first), then stops the thread.
    ~AccountsWorker();
    AccountsWorker(const AccountsWorker &) = delete;
    AccountsWorker &operator=(const AccountsWorker &) = delete;

    // Queues job on the worker and returns at once. Jobs run in the order they were given.
    void post(std::function<void()> job);

private:
    QThread m_thread;
    QObject *m_context = nullptr; // lives on the worker's thread; jobs are delivered to it
};
