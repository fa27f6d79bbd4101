/*
 * Runs many Workstation state machines on one thread. run() seeds one Login timer per station at a
 * random moment of the ramp, then loops: it fires due timers from the m_timers min-heap and waits
 * on epoll for the sockets that pending client calls need. start() begins an operation,
 * Workstation::resume continues it, and handle() turns each Outcome into an epoll watch plus
 * timeout timer, a latency sample plus the next Tick, or an error count. m_inFlight counts
 * operations begun but not ended; it decides when the logged-in callback fires and when the loop
 * may stop.
 */
#include "LoadRun.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <stdexcept>

namespace {

constexpr int64_t kNsPerMs = 1'000'000;
constexpr int64_t kGraceNs = 10'000 * kNsPerMs; // for operations still running at the end
constexpr int kErrorsShown = 2; // per operation

int64_t seconds(double s)
{
    return static_cast<int64_t>(s * 1e9);
}

double ms(int64_t ns)
{
    return static_cast<double>(ns) / 1e6;
}

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Workstation errors begin with their operation and a colon, so "write-back: no row changed" gives
// "write-back"; text without a colon is returned whole.
std::string operationOf(const std::string &error)
{
    return error.substr(0, error.find(':'));
}

} // namespace

// Station i gets account i; accounts beyond the station count go unused.
LoadRun::LoadRun(const Target &target, const LoadSettings &settings, const std::vector<Account> &accounts)
    : m_target(target)
    , m_settings(settings)
    , m_stations(static_cast<size_t>(settings.workstations))
{
    if (accounts.size() < m_stations.size())
        throw std::invalid_argument("fewer accounts than workstations");
    for (size_t i = 0; i < m_stations.size(); ++i)
    {
        m_stations[i].workstation.setAccount(accounts[i].name, accounts[i].password);
        // Each workstation is named after its account (the floor's rows are made with them).
        if (settings.floor)
            m_stations[i].workstation.setFloor(accounts[i].name);
    }
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0)
        throw std::runtime_error("epoll_create1 failed");
}

LoadRun::~LoadRun()
{
    if (m_epoll >= 0)
        ::close(m_epoll);
}

// std::greater with Timer::operator> makes this a min-heap on at, so front() is always the
// earliest timer.
void LoadRun::push(const Timer &timer)
{
    m_timers.push_back(timer);
    std::push_heap(m_timers.begin(), m_timers.end(), std::greater<>());
}

LoadResult LoadRun::run()
{
    const int64_t t0 = nowNs();
    const int64_t end = t0 + seconds(m_settings.seconds);
    const int64_t rampEnd = t0 + seconds(m_settings.rampSeconds);
    // Seeded from the settings, so the same seed gives the same login moments.
    std::mt19937_64 random(m_settings.seed);
    // Offsets fall in [0, ramp - 1 ns]; with rampSeconds 0 the max keeps the upper bound at 0 and
    // every login starts at t0.
    std::uniform_int_distribution<int64_t> phase(0, std::max<int64_t>(0, seconds(m_settings.rampSeconds) - 1));
    for (size_t i = 0; i < m_stations.size(); ++i)
        push({t0 + phase(random), static_cast<int>(i), Kind::Login, 0});

    std::vector<epoll_event> events(1024);
    bool loggedInReported = false;
    for (;;) {
        int64_t now = nowNs();
        while (!m_timers.empty() && m_timers.front().at <= now) {
            std::pop_heap(m_timers.begin(), m_timers.end(), std::greater<>());
            const Timer timer = m_timers.back();
            m_timers.pop_back();
            Station &station = m_stations[static_cast<size_t>(timer.index)];
            // A timeout timer only counts if its generation still matches; handle bumps the
            // generation on each new wait and on every ending, so older timers are dropped.
            // Timeouts still fire after end so running operations can finish.
            if (timer.kind == Kind::Timeout) {
                if (timer.generation == station.generation && station.workstation.operation() != Workstation::Operation::Idle)
                    handle(timer.index, station.workstation.resume(MYSQL_WAIT_TIMEOUT), now);
            } else if (now < end) {
                if (timer.kind == Kind::Tick)
                    m_result.lagMs.push_back(ms(now - timer.at));
                start(timer.index, timer.kind, now);
            }
        }
        // Fires once, the first time the ramp is over and nothing is in flight.
        if (!loggedInReported && now >= rampEnd && m_inFlight == 0) {
            loggedInReported = true;
            if (m_loggedIn)
                m_loggedIn();
        }
        // Stops once every running operation has ended, or kGraceNs after the end regardless.
        if (now >= end && (m_inFlight == 0 || now >= end + kGraceNs))
            break;

        // Waits at most 100 ms so the end and ramp checks run often; a due timer shortens the
        // wait, rounded up so epoll never wakes early: 2.3 ms away gives 3 ms.
        int timeoutMs = 100;
        if (!m_timers.empty() && now < end)
            timeoutMs = static_cast<int>(std::clamp<int64_t>((m_timers.front().at - now + kNsPerMs - 1) / kNsPerMs, 0, 100));
        const int n = epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), timeoutMs);
        now = nowNs();
        for (int e = 0; e < n; ++e) {
            // data.u32 holds the station index that watch() stored.
            const int index = static_cast<int>(events[static_cast<size_t>(e)].data.u32);
            const uint32_t what = events[static_cast<size_t>(e)].events;
            Station &station = m_stations[static_cast<size_t>(index)];
            if (station.workstation.operation() == Workstation::Operation::Idle) {
                unwatch(station); // a hang-up while idle shows at the next tick
                continue;
            }
            int ready = 0;
            // A hang-up or error is passed as both readable and writable, so the pending client
            // call runs and reports the failure.
            if (what & (EPOLLIN | EPOLLHUP | EPOLLERR))
                ready |= MYSQL_WAIT_READ;
            if (what & (EPOLLOUT | EPOLLHUP | EPOLLERR))
                ready |= MYSQL_WAIT_WRITE;
            handle(index, station.workstation.resume(ready), now);
        }
    }

    // Counts connections still open at the end before closing each.
    for (Station &station : m_stations) {
        if (station.workstation.connected())
            ++m_result.connectedAtEnd;
        unwatch(station);
        station.workstation.close();
    }
    return std::move(m_result);
}

void LoadRun::start(int index, Kind kind, int64_t now)
{
    Station &station = m_stations[static_cast<size_t>(index)];
    if (kind == Kind::Tick && !station.workstation.connected())
        return; // its login failed: it stays locked
    // The start time is kept for the latency sample taken in handle.
    station.started = now;
    ++m_inFlight;
    handle(index, kind == Kind::Login ? station.workstation.startLogin(m_target) : station.workstation.startWriteBack(), now);
}

void LoadRun::handle(int index, Workstation::Outcome outcome, int64_t now)
{
    Station &station = m_stations[static_cast<size_t>(index)];
    Workstation &workstation = station.workstation;
    switch (outcome) {
    case Workstation::Outcome::Waiting:
        // The socket is watched for exactly what the client call asked; when it also asked for a
        // timeout, a fresh generation voids any earlier timeout timer.
        watch(station, workstation.waitEvents());
        if (workstation.waitEvents() & MYSQL_WAIT_TIMEOUT) {
            ++station.generation;
            push({now + static_cast<int64_t>(workstation.timeoutMs()) * kNsPerMs, index, Kind::Timeout, station.generation});
        }
        return;
    case Workstation::Outcome::LoggedIn:
    case Workstation::Outcome::Written: {
        --m_inFlight;
        unwatch(station);
        // Bumping the generation voids the pending timeout timer of the finished operation.
        ++station.generation;
        auto &latencies = outcome == Workstation::Outcome::LoggedIn ? m_result.loginMs : m_result.writeMs;
        latencies.push_back(ms(nowNs() - station.started));
        // The next tick counts from the end of this one.
        push({nowNs() + seconds(m_settings.tickSeconds), index, Kind::Tick, 0});
        return;
    }
    // No Tick is pushed here, so a station does nothing more after its first failure.
    case Workstation::Outcome::Failed:
        --m_inFlight;
        unwatch(station);
        ++station.generation;
        ++m_result.errors[operationOf(workstation.error())];
        // The first few of each operation, so that a burst of one kind hides no other.
        if (m_result.errors[operationOf(workstation.error())] <= kErrorsShown)
            m_result.firstErrors.push_back(workstation.error());
        workstation.close();
        return;
    }
}

// The station's index comes from its offset in m_stations.
void LoadRun::watch(Station &station, int waitEvents)
{
    const int fd = station.workstation.socket();
    if (fd < 0)
        return;
    epoll_event event {};
    event.data.u32 = static_cast<uint32_t>(&station - m_stations.data());
    if (waitEvents & MYSQL_WAIT_READ)
        event.events |= EPOLLIN;
    if (waitEvents & MYSQL_WAIT_WRITE)
        event.events |= EPOLLOUT;
    // The same fd is modified in place; a different fd (a new connection) first removes the old
    // registration. If the add fails, watchedFd stays -1 and the next watch tries again.
    if (station.watchedFd == fd) {
        epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event);
    } else {
        unwatch(station);
        if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) == 0)
            station.watchedFd = fd;
    }
}

void LoadRun::unwatch(Station &station)
{
    if (station.watchedFd < 0)
        return;
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, station.watchedFd, nullptr);
    station.watchedFd = -1;
}
