#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// What /proc says about the running processes, kept between questions. Asked every 300 ms for
// the life of the lock client, so it pays for a process only once: at most one pass over /proc
// per question (or per burst of questions; none while no task was created or reaped), and what
// was learnt of a pid is kept while that process lives. A process is known by its pid and its start
// time, so a reused pid is never mistaken for the process that had it before. Shared by every
// ProcFsProcessUtility a factory makes.
class ProcessTable
{
public:
    using Clock = std::chrono::steady_clock;

    struct Timing
    {
        // Questions asked within this time share one pass over /proc (the watchdog tick asks two).
        std::chrono::milliseconds passLifetime {25};
        // A known process is looked at again after at most this long, so that one which replaces
        // its own image (exec) is seen under its new name. Young processes are looked at sooner.
        std::chrono::milliseconds recheckLimit {4000};
    };

    // A running process as seen by one pass.
    struct Process
    {
        pid_t pid = 0;
        unsigned long long startTime = 0; // clock ticks after boot (field 22 of /proc/<pid>/stat)
    };

    ProcessTable();
    explicit ProcessTable(Timing timing, std::function<Clock::time_point()> now = &Clock::now);
    ProcessTable(const ProcessTable &) = delete;
    ProcessTable &operator=(const ProcessTable &) = delete;

    // Live (not zombie) processes whose image name is imageName, case ignored.
    // Throws ProcessError when /proc cannot be read.
    std::vector<Process> find(const QString &imageName);
    // The same, started for display only (every display when it is empty).
    std::vector<Process> find(const QString &imageName, const QByteArray &display);
    int count(const QString &imageName);
    // Processes whose real or effective uid is uid, as the last pass saw them (zombies
    // included: check a process before acting on it). Throws ProcessError when /proc cannot
    // be read.
    std::vector<Process> ofAccount(uid_t uid);

    // The DISPLAY a listed process was started with ("" when unreadable), read once per image.
    QByteArray displayOf(const Process &process);

    // The next question reads /proc again: something was just started or ended.
    void invalidate();

    // The image name of one process as read now ("" when unknown, a kernel thread or gone).
    static QString imageNameOf(pid_t pid);
    // State and start time of one process read now; false when it is gone.
    static bool readStatus(pid_t pid, char *state, unsigned long long *startTime);
    // Whether the listed process still has its pid, read now (its state into state, when
    // given). A pid fd opened before this check then names that process, not one that took
    // its pid since.
    static bool stillHasItsPid(const Process &process, char *state = nullptr);
    // Real and effective uid read now from /proc/<pid>/status: exact even for a process that
    // made itself non-dumpable (its /proc folder then belongs to root). False when it is gone.
    static bool readUids(pid_t pid, uid_t *real, uid_t *effective);

    // How many processes the last pass saw, and how many passes listed /proc (for benchmarks).
    size_t size() const;
    size_t listings() const;

private:
    struct Entry
    {
        unsigned long long startTime = 0;
        ino_t inode = 0; // of /proc/<pid>; a new one means "check who this is"
        std::string image; // case-folded UTF-8 base name, "" when unknown
        std::string link; // the executable link as last read
        bool truncated = false; // image is a 15-byte comm: it may be the start of a longer name
        bool kernelThread = false;
        unsigned checks = 0; // how often the image was looked at again
        Clock::time_point nextCheck;
        unsigned pass = 0;
        // Read on the first question about accounts: the watchdog never asks one.
        bool uidKnown = false;
        std::string display; // DISPLAY of its environment as of its image, once read
        bool displayKnown = false;
        uid_t realUid = 0;
        uid_t effectiveUid = 0;
    };

    struct Census
    {
        unsigned long long tasks = 0;
        unsigned long long newestPid = 0;
        bool operator==(const Census &) const = default;
    };
    static bool readCensus(Census *census);

    void refreshIfStale();
    void refresh(Clock::time_point now);
    void list(Clock::time_point now);
    void learn(pid_t pid, Entry &entry, Clock::time_point now);
    void recheck(pid_t pid, Entry &entry, Clock::time_point now);
    void schedule(pid_t pid, Entry &entry, Clock::time_point now);
    std::vector<Process> findLocked(const std::string &wanted);

    Timing m_timing;
    std::function<Clock::time_point()> m_now;
    mutable std::mutex m_mutex;
    std::unordered_map<pid_t, Entry> m_entries;
    unsigned m_pass = 0;
    bool m_fresh = false;
    Clock::time_point m_lastPass;
    bool m_censusUsable = false;
    std::optional<Census> m_lastCensus;
    Clock::time_point m_lastListing;
    size_t m_listings = 0;
};
