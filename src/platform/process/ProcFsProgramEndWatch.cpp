#include "ProcFsProgramEndWatch.h"

#include "ProcessTable.h"

#include <QSocketNotifier>

ProcFsProgramEndWatch::ProcFsProgramEndWatch(std::shared_ptr<ProcessTable> table, QByteArray display)
    : m_table(std::move(table)), m_display(std::move(display))
{
}

ProcFsProgramEndWatch::~ProcFsProgramEndWatch() = default;

bool ProcFsProgramEndWatch::watch(const QString &imageName, std::function<void()> onEnded)
{
    stop();
    for (const ProcessTable::Process &found : m_table->find(imageName, m_display)) {
        PidFd process(found.pid);
        if (!process.isValid() || !ProcessTable::stillHasItsPid(found))
            continue;
        auto notifier = std::make_unique<QSocketNotifier>(process.fd(), QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                         [this] { onProcessEnded(); });
        m_watched.push_back({std::move(process), std::move(notifier)});
    }
    if (m_watched.empty())
        return false;
    m_onEnded = std::move(onEnded);
    return true;
}

void ProcFsProgramEndWatch::stop()
{
    m_watched.clear(); // each notifier goes before its fd
    m_onEnded = nullptr;
}

void ProcFsProgramEndWatch::onProcessEnded()
{
    // Called from a notifier's signal: the notifiers are deleted once control is back in the
    // event loop, and an ended process's fd stays readable, so they are switched off first.
    for (Watched &watched : m_watched) {
        watched.notifier->setEnabled(false);
        watched.notifier.release()->deleteLater();
    }
    // Once: the callback may watch again, which replaces what is here.
    std::function<void()> onEnded = std::move(m_onEnded);
    stop();
    if (onEnded)
        onEnded();
}
