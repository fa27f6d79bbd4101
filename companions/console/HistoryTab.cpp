/*
 * Reads the sessions since the chosen day through ConsoleDb::call, keeps them in m_sessions and
 * rebuilds the tree from them. Each group gets one bold top row, with one child row per session.
 * Changing the grouping redraws from m_sessions without reading again, and export writes those
 * same rows.
 */
#include "HistoryTab.h"

#include "AccountsTool.h"
#include "ConsoleDb.h"
#include "HistoryReport.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// formatSeconds takes a qint32, so a sum above its maximum is shown as that maximum rather than
// wrapping.
QString charged(qint64 seconds)
{
    return formatSeconds(qint32(qMin<qint64>(seconds, std::numeric_limits<qint32>::max())));
}

} // namespace

// The start day defaults to six days back, so the first view spans seven days including today.
HistoryTab::HistoryTab(ConsoleDb &db, QWidget *parent)
    : QWidget(parent), m_db(db), m_since(new QDateEdit(QDate::currentDate().addDays(-6), this)),
      m_groupBy(new QComboBox(this)), m_tree(new QTreeWidget(this)), m_total(new QLabel(this))
{
    m_since->setObjectName(QStringLiteral("historySince"));
    m_since->setCalendarPopup(true);
    m_since->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    m_groupBy->setObjectName(QStringLiteral("historyGroupBy"));
    m_groupBy->addItem(tr("By day"));
    m_groupBy->addItem(tr("By workstation"));
    m_tree->setObjectName(QStringLiteral("historyTree"));
    m_tree->setHeaderLabels({tr("Day / workstation"), tr("Account"), tr("Started"), tr("Ended"), tr("Charged"),
                             tr("How it ended")});
    m_tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    auto *reload = new QPushButton(tr("Reload"), this);
    auto *exportButton = new QPushButton(tr("Export CSV..."), this);
    exportButton->setObjectName(QStringLiteral("exportCsv"));

    auto *controls = new QHBoxLayout;
    controls->addWidget(new QLabel(tr("Since:"), this));
    controls->addWidget(m_since);
    controls->addWidget(m_groupBy);
    controls->addStretch(1);
    controls->addWidget(reload);
    controls->addWidget(exportButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(m_tree, 1);
    layout->addWidget(m_total);

    // A new day reads again at once; a new grouping only redraws.
    connect(m_since, &QDateEdit::dateChanged, this, &HistoryTab::load);
    connect(m_groupBy, &QComboBox::currentIndexChanged, this, [this] { show(m_sessions); });
    connect(reload, &QPushButton::clicked, this, &HistoryTab::load);
    connect(exportButton, &QPushButton::clicked, this, &HistoryTab::chooseExport);
    load();
}

void HistoryTab::load()
{
    // The date is read here on the widget and copied into the work function, which uses only that
    // copy.
    const QDate since = m_since->date();
    m_db.call<QList<FloorQueries::SessionRow>>(
        this, [since](AccountAdmin &admin) { return FloorQueries::readHistory(admin.connectionName(), since); },
        [this](const QList<FloorQueries::SessionRow> &sessions) { show(sessions); },
        [this](const QString &message) { Q_EMIT failed(tr("The history could not be read: %1").arg(message)); });
}

void HistoryTab::show(const QList<FloorQueries::SessionRow> &sessions)
{
    m_sessions = sessions;
    // Index 0 is By day, following the order in which the items were added.
    const auto by = m_groupBy->currentIndex() == 0 ? HistoryReport::GroupBy::Day : HistoryReport::GroupBy::Workstation;
    m_tree->clear();
    qint64 total = 0;
    for (const HistoryReport::Group &group : HistoryReport::group(sessions, by)) {
        // A top row holds the key, the session count (1 session, otherwise N sessions) and the
        // group's charge in column 4; columns 2 and 3 stay empty.
        auto *top = new QTreeWidgetItem(m_tree, {group.key, group.sessions.size() == 1 ? tr("1 session") : tr("%1 sessions").arg(group.sessions.size()),
                                                 QString(), QString(), charged(group.secondsCharged)});
        QFont bold = top->font(0);
        bold.setBold(true);
        top->setFont(0, bold);
        top->setFont(4, bold);
        for (const FloorQueries::SessionRow &row : group.sessions) {
            // Each child's first column shows the other dimension: the workstation under a day,
            // the start date under a workstation.
            const QString other = by == HistoryReport::GroupBy::Day ? row.workstation
                                                                    : row.started.date().toString(Qt::ISODate);
            // A session without a valid end shows running.
            new QTreeWidgetItem(top, {other, row.accountName, row.started.toString(QStringLiteral("hh:mm:ss")),
                                      row.ended.isValid() ? row.ended.toString(QStringLiteral("hh:mm:ss")) : tr("running"),
                                      charged(row.secondsCharged), row.howEnded});
        }
        total += group.secondsCharged;
    }
    m_tree->expandAll();
    m_total->setObjectName(QStringLiteral("historyTotal"));
    m_total->setText(tr("%1 sessions, %2 charged").arg(sessions.size()).arg(charged(total)));
}

bool HistoryTab::exportCsv(const QString &path)
{
    // QSaveFile replaces path only on commit, so a failed write leaves any existing file as it
    // was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(HistoryReport::toCsv(m_sessions).toUtf8()) < 0
        || !file.commit()) {
        Q_EMIT failed(tr("Cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    Q_EMIT done(tr("Wrote %1 sessions to %2").arg(m_sessions.size()).arg(path));
    return true;
}

void HistoryTab::chooseExport()
{
    // The suggested name carries the start day in ISO form; an empty path means the dialog was
    // cancelled.
    const QString path = QFileDialog::getSaveFileName(this, tr("Export the history"),
                                                      QStringLiteral("sessions-%1.csv").arg(m_since->date().toString(Qt::ISODate)),
                                                      tr("CSV files (*.csv)"));
    if (!path.isEmpty())
        exportCsv(path);
}
