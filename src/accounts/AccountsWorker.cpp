#include "AccountsWorker.h"

AccountsWorker::AccountsWorker(Placement placement)
{
    m_context = new QObject;
    if (placement == Placement::CallerThread)
        return;
    m_thread.setObjectName(QStringLiteral("accounts"));
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

AccountsWorker::~AccountsWorker()
{
    if (m_thread.isRunning()) {
        // Queued behind every job and every session's end still waiting, so that they run.
        post([] { QThread::currentThread()->quit(); });
        m_thread.wait();
    }
    delete m_context;
}

void AccountsWorker::post(std::function<void()> job)
{
    QMetaObject::invokeMethod(m_context, std::move(job), Qt::QueuedConnection);
}
