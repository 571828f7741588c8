#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "app/CDailyLedger.h"
#include "app/CRateWindow.h"

// The limits a provider puts on a list's server, held for every session of a run: a sending
// rate (RATE), the waits after the server said "not now" (BACKOFF) and a cap on the messages
// of any 24 hours (MAXPERDAY). It only decides; the run waits, shows and logs. Not locked: the
// run calls it under its own lock.
class CSendLimits
{
public:
    using Clock = std::chrono::steady_clock;
    using Seconds = CDailyLedger::Seconds;

    struct Settings
    {
        int rateMessages = 0; // 0: no rate
        int rateSeconds = 0;
        int backoffSeconds = 0; // 0: the server's "not now" fails the member at once
        int maxPerDay = 0;      // 0: no cap
    };

    // What a message about to start must do.
    struct Verdict
    {
        enum class Kind
        {
            Start,   // it may start now; it holds one of the day's places
            Wait,    // not before `until`, for the `reason` given
            DayFull, // not today: the day's cap is reached, a place frees at `freesAt`
        };
        Kind kind = Kind::Start;
        Clock::time_point until;
        std::string reason;
        Seconds freesAt = 0;
    };

    // The first wait after "not now", doubled after each further one up to the longest; each
    // wait is stretched or shortened by up to a quarter at random, so that parallel senders
    // told "not now" together do not come back together.
    static constexpr std::chrono::seconds kFirstBackoff{2};
    static constexpr std::chrono::seconds kLongestBackoff{300};
    // What the run waits for during such a wait.
    static constexpr const char* kBackoffReason = "the server asked to wait";
    // How often a message waiting for the day's last places, held by messages under way,
    // looks whether they were accepted (the day is over) or given up (a place is free).
    static constexpr std::chrono::milliseconds kPlaceRecheck{100};

    // `ledger` (loaded) is needed with a daily cap only; it outlives the limits.
    CSendLimits(const Settings& settings, CDailyLedger* ledger,
                std::uint32_t seed = std::random_device{}());

    bool CapsTheDay() const { return m_settings.maxPerDay > 0; }
    // Whether the list sets any of the limits; without them no message ever waits.
    bool Active() const
    {
        return m_settings.rateMessages > 0 || m_settings.backoffSeconds > 0 || CapsTheDay();
    }
    const Settings& GetSettings() const { return m_settings; }

    // Whether a message may start at `now` (steady) on day time `today` (seconds since
    // 1970). With `take`, a message that may start takes its place in the rate's window and a
    // place of the day (unless `holdsDayPlace` says it has one), which it then holds until
    // Release or Accepted. The day's places are counted in the ledger, with those of every
    // other run of the list at the same time.
    Verdict ToStart(Clock::time_point now, Seconds today, bool& holdsDayPlace, bool take = true);
    // The message whose place was taken at `taken` went out by `sent` (see CRateWindow).
    void Sent(Clock::time_point taken, Clock::time_point sent) { m_rate.Restamp(taken, sent); }
    // A message that holds a place of the day will not be accepted after all.
    void Release(bool& holdsDayPlace);
    // A message was accepted at `today`: its place, a line of the ledger since it was taken,
    // stays (a message without one gets its line now), and the next "not now" starts again
    // from the first wait. False with the reason when the ledger could not be written.
    bool Accepted(Seconds today, bool& holdsDayPlace, std::string& error);

    // The moment to connect again after the server said "not now" at `now`: a wait under way
    // (of another session) is joined rather than added, and `joined` says so. None when the
    // run's backoff time is used up (or there is none).
    std::optional<Clock::time_point> BackOff(Clock::time_point now, bool& joined);

private:
    Settings m_settings;
    CDailyLedger* m_pLedger; // non-owning
    CRateWindow m_rate;
    Clock::time_point m_backoffUntil{};
    Clock::duration m_backoffUsed{};
    Clock::duration m_nextBackoff = kFirstBackoff;
    std::minstd_rand m_random;
};
