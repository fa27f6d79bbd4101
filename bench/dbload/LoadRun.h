#pragma once

// Many workstations on one thread: each logs in at a random moment of the ramp, then writes
// back every tick from the end of its previous one, as the client's timer does, until the
// run's end. Sockets are watched with epoll; the C client's own time-outs are kept as timers.

#include "Workstation.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct LoadSettings
{
    int workstations = 1000;
    double seconds = 60;
    double rampSeconds = 10;
    double tickSeconds = 10;
    unsigned seed = 1;
    bool floor = false; // the operator's floor: the read-back joins workstations, a report a minute
};

struct LoadResult
{
    std::vector<double> loginMs; // connect + login query + its row
    std::vector<double> writeMs; // one write-back
    std::vector<double> lagMs;   // how late each tick started (the load generator's own delay)
    std::map<std::string, int> errors; // by operation: connect, login query, write-back
    std::vector<std::string> firstErrors;
    int connectedAtEnd = 0;
};

struct Account
{
    std::string name;
    std::string password;
};

class LoadRun
{
public:
    LoadRun(const Target &target, const LoadSettings &settings, const std::vector<Account> &accounts);
    ~LoadRun();
    LoadRun(const LoadRun &) = delete;
    LoadRun &operator=(const LoadRun &) = delete;

    // Called once, when the ramp is over and every login has ended, connections still open.
    void onLoggedIn(std::function<void()> callback) { m_loggedIn = std::move(callback); }

    LoadResult run();

private:
    enum class Kind { Login, Tick, Timeout };
    struct Timer
    {
        int64_t at;
        int index;
        Kind kind;
        unsigned generation;
        bool operator>(const Timer &other) const { return at > other.at; }
    };
    struct Station
    {
        Workstation workstation;
        int64_t started = 0;
        unsigned generation = 0;
        int watchedFd = -1;
    };

    void start(int index, Kind kind, int64_t now);
    void handle(int index, Workstation::Outcome outcome, int64_t now);
    void watch(Station &station, int events);
    void unwatch(Station &station);
    void push(const Timer &timer);

    const Target &m_target;
    LoadSettings m_settings;
    std::vector<Station> m_stations;
    std::vector<Timer> m_timers; // a min-heap on at
    LoadResult m_result;
    int m_epoll = -1;
    int m_inFlight = 0;
    std::function<void()> m_loggedIn;
};
