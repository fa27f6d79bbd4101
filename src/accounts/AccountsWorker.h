#pragma once

#include <QThread>

#include <functional>

// The one thread that talks to the account database. A server that hangs holds this thread
// for its time-out, never the windows: callers wait with their event loop running, so the
// lock keeps answering the window system meanwhile.
class AccountsWorker
{
public:
    AccountsWorker();
    // Runs what is still queued, then stops the thread.
    ~AccountsWorker();
    AccountsWorker(const AccountsWorker &) = delete;
    AccountsWorker &operator=(const AccountsWorker &) = delete;

    // Runs job on the worker and returns when it is done, processing the caller's events
    // meanwhile; an exception of the job is thrown again here.
    void run(const std::function<void()> &job);
    // Queues job on the worker and returns at once. Jobs run in the order they were given.
    void post(std::function<void()> job);

private:
    QThread m_thread;
    QObject *m_context = nullptr; // lives on m_thread; jobs are delivered to it
};
