#include "AccountsWorker.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <exception>
#include <future>

AccountsWorker::AccountsWorker()
{
    m_thread.setObjectName(QStringLiteral("accounts"));
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

AccountsWorker::~AccountsWorker()
{
    // Queued behind every job still waiting, so that sessions being closed get closed.
    post([] { QThread::currentThread()->quit(); });
    m_thread.wait();
    delete m_context;
}

void AccountsWorker::post(std::function<void()> job)
{
    QMetaObject::invokeMethod(m_context, std::move(job), Qt::QueuedConnection);
}

void AccountsWorker::run(const std::function<void()> &job)
{
    std::promise<void> promise;
    std::future<void> done = promise.get_future();
    QEventLoop loop;
    post([&job, &promise, &loop] {
        std::exception_ptr error;
        try {
            job();
        } catch (...) {
            error = std::current_exception();
        }
        // Posted before the promise is kept: once it is, the caller may return and the loop
        // be gone (its pending events go with it).
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        if (error)
            promise.set_exception(error);
        else
            promise.set_value();
    });
    loop.exec();
    // The application's quit ends every event loop at once; the job still owns the
    // references it was given, so wait for it before they go out of scope.
    done.get();
}
