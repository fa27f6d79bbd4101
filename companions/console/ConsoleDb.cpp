/*
 * Creates the State that jobs share on the worker thread, connects through it in open while the
 * caller waits, and queues its teardown when the console goes.
 */
#include "ConsoleDb.h"

#include <exception>
#include <future>

ConsoleDb::ConsoleDb() : m_state(std::make_shared<State>()) {}

ConsoleDb::~ConsoleDb()
{
    // The teardown is queued rather than done here, so the connection is closed on the worker. The
    // captured shared_ptr keeps State alive until the job has run.
    m_worker.post([state = m_state] {
        state->admin.reset();
        state->parts.password.fill(u'\0');
    });
}

void ConsoleDb::open(const ConnectionParts &parts)
{
    // Before the console's window stands: a plain wait, with no event loop inside it.
    std::promise<void> opened;
    std::future<void> done = opened.get_future();
    // Capturing parts and opened by reference relies on done.get() below not returning before the
    // job has finished with them.
    m_worker.post([state = m_state, &parts, &opened] {
        try {
            state->admin.reset();
            state->admin = std::make_unique<AccountAdmin>(parts);
            state->parts = parts;
            state->broken = false;
            opened.set_value();
        } catch (...) {
            opened.set_exception(std::current_exception());
        }
    });
    // Blocks until the job has run, and rethrows its exception here.
    done.get();
}

AccountAdmin &ConsoleDb::State::connection()
{
    // Reconnects lazily: only when no connection exists yet or the last job failed.
    if (!admin || broken) {
        admin.reset();
        admin = std::make_unique<AccountAdmin>(parts);
        broken = false;
    }
    return *admin;
}
