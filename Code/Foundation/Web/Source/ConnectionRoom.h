#pragma once
// The one rule both servers (the HTTP server and the browser gateway) follow to make room for a
// newcomer. Unfinished connections (no whole request, or no join behind an upgrade, yet) are the
// cheap ones to hold open, so they are the ones given up, and so are answers the client stopped
// taking: one address keeps only a few unfinished ones, and a full table gives up a connection of
// the address that holds the most. An address with more connections than the newcomer's would
// have can never push out a lone connection of another one; when nobody holds more than one, the
// one given up is the one that moves least (stalled first, then one that cannot end in time: at
// its pace it cannot finish the request its head declared, or its head is not whole within its
// time; then the slowest, then the newest), never a slow request that keeps coming and will end.

#include "Core/Base.h"
#include "Core/Containers/Array.h"
#include "Core/Platform/Stopwatch.h"

#include <algorithm>

namespace web::detail
{
    struct RoomLimits
    {
        usize maxLive = 0;                 // connections held at most
        usize maxUnfinishedPerAddress = 0; // unfinished connections of one address at most
        usize maxPerAddress = 0;           // connections of one address at most, finished or not
        i64 stallMs = 1000;                // progress older than this is not recent: the connection has stalled
    };

    // How far a held connection has come.
    struct Progress
    {
        u64 bytes = 0;  // taken from it (its request) or by it (its answer)
        i64 ageMs = 0;  // since it was accepted
        i64 idleMs = 0; // since its bytes last grew (since the accept when none came)
        u64 owed = 0;   // bytes its request still owes as its head declared (0: none, or not known yet)
        bool heading = false; // its request's head is not whole yet
    };

    // Stall windows a request's head may take before it counts as one that cannot end in time: a
    // slow client's head of a few pieces comes whole well within it, a head dripped line by line
    // towards the head limit never does, however fast its lines come.
    constexpr i64 kHeadStallWindows = 2;

    // One held connection as the rule sees it.
    struct HeldConnection
    {
        bool live = false; // false: already on its way out (or held apart), not counted
        u32 address = 0;
        bool unfinished = false; // no whole request (or join) yet: counts against its address's unfinished cap
        bool seasoned = true;    // an unfinished one that may be judged: it has been read, and has sent
                                 // something or had its time to (a fresh connection is never given up
                                 // for lack of bytes that are still on their way)
        bool stalled = false;    // a finished one whose answer the client stopped taking: a full table
                                 // may give it up
        bool moving = false;     // a finished one whose answer is still being taken: it may stall yet
        bool returning = false;  // an unfinished one whose request came in more than one read: it
                                 // keeps coming, and goes only once it stalls or cannot end in time
        bool lone = false;       // set by the rule, not by the server: the one connection of its
                                 // address, the newcomer from another (see MayGiveWay)
        Progress progress;
    };

    // What the kernel saw of a connection before it was accepted: how long ago its handshake
    // ended, how long ago its last byte came (as long as the first when none came), and in how
    // many pieces (segments) its bytes came.
    struct Arrival
    {
        i64 waitedMs = 0;
        i64 quietMs = 0;
        u32 pieces = 0;
    };

    // The arrival of the accepted socket `handle`; zeros where the system does not tell.
    Arrival ArrivalOf(i64 handle);

    // Whole milliseconds the stopwatch shows.
    inline i64 ElapsedMs(const core::Stopwatch& watch)
    {
        return watch.Elapsed() / 1000000;
    }

    // A held connection's clocks, counted from before its accept: its age from the end of its
    // handshake and its quiet time from its last byte, as the kernel saw them, so a connection
    // that waited in the listener's backlog comes in as old as it is. Without that, a newcomer
    // that dripped a head while it waited would come in young, with all it sent meanwhile in one
    // read, and push out a slow request that has yet to send its second piece.
    class HeldClock
    {
    public:
        // Counts the wait before the accept in; called at the accept, before the first read (what
        // that read brings is progress from then on, as an answer may follow at once).
        void Backdate(const Arrival& arrival) { m_before = arrival; }
        // It made progress: its quiet time starts again.
        void Moved()
        {
            m_moved.Restart();
            m_before.quietMs = 0;
        }
        i64 AgeMs() const { return ElapsedMs(m_accepted) + m_before.waitedMs; }
        i64 IdleMs() const { return ElapsedMs(m_moved) + m_before.quietMs; }
        // Its bytes came in more than one piece while it waited: it keeps coming, however few
        // reads took them.
        bool CameInPieces() const { return m_before.pieces > 1; }

    private:
        core::Stopwatch m_accepted;
        core::Stopwatch m_moved;
        Arrival m_before;
    };

    enum class RoomAnswer : u8
    {
        Admit = 0,      // there is room
        CloseFirst = 1, // admit once the connection at `close` is closed
        Refuse = 2,     // close the newcomer at once
        Later = 3,      // full of connections too new to judge: leave the newcomer waiting
    };

    struct Room
    {
        RoomAnswer answer = RoomAnswer::Admit;
        usize close = 0;
    };

    // The held connections counted for a newcomer from one address.
    struct RoomTally
    {
        usize live = 0;
        usize ofAddress = 0;
        usize unfinishedOfAddress = 0;
        usize oldestOfAddress = ~usize(0); // the address's oldest unfinished connection
        bool judged = false;               // a connection a full table may give up
        bool unjudged = false;             // one that may become such: too new to judge, a request that keeps coming, or an answer still moving
        bool strict = false;               // an unfinished connection is too new to judge (MayGiveWay)
        bool guardLone = false;            // lone connections are guarded (MayGiveWay): the table holds unjudged ones
    };

    // True when an unfinished connection may be judged: it has been read, and it has sent
    // something or been held for a tenth of the stall window without a byte.
    inline bool Judged(bool read, u64 bytes, i64 ageMs, i64 stallMs)
    {
        return read && (bytes > 0 || ageMs * 10 >= stallMs);
    }

    // True when a request cannot end in time: its head is not whole after kHeadStallWindows stall
    // windows, or at its pace so far (its bytes over its age, an age under the stall window
    // counted as the window) it would take longer in all than ten stall windows (the servers'
    // request time limit) to bring what its head declared: a minimum rate over the whole request,
    // not over its last bytes. A body dripped a few bytes at a time into a declared length it
    // never reaches is such a request from its first second, a head dripped line by line from
    // its third; a slow request that ends is not.
    inline bool Hopeless(const Progress& progress, i64 stallMs)
    {
        if (progress.heading && progress.ageMs > kHeadStallWindows * stallMs)
            return true;
        if (progress.owed == 0)
            return false;
        const f64 whole = static_cast<f64>(progress.bytes) + static_cast<f64>(progress.owed);
        const f64 age = static_cast<f64>(std::max(progress.ageMs, stallMs));
        return whole * age > static_cast<f64>(progress.bytes) * 10.0 * static_cast<f64>(stallMs);
    }

    // True for a connection a full table may give up. While the table holds connections not
    // judged yet (`strict`), and always for one whose request keeps coming (`returning`), only one
    // that has stalled, shown nothing or cannot finish in time (Hopeless) may go: one that moved
    // lately is not given up for newcomers that have yet to show as much, nor a slow request that
    // keeps coming for a faster one (a head dripped line by line outruns a slow request's pieces,
    // and would push out one after another). So too, while the table holds such unjudged ones
    // (`guardLone`), for an address's only connection (`lone`): its first read says nothing of its
    // pace beside a newcomer that waited in the backlog and brings all it sent meanwhile in one
    // read, and the backlog waits anyway. What came in one read from an address holding more gives
    // way by its pace: the address pays for its own crowd; and so does a lone one in a table of
    // nothing but such, where waiting would hold every whole request in the backlog behind them.
    inline bool MayGiveWay(const HeldConnection& held, bool strict, bool guardLone, i64 stallMs)
    {
        if (held.stalled)
            return true;
        if (!held.unfinished || !held.seasoned)
            return false;
        const bool guarded = strict || held.returning || (guardLone && held.lone);
        return !guarded || held.progress.bytes == 0 || held.progress.idleMs > stallMs || Hopeless(held.progress, stallMs);
    }

    // True when `a` gives way before `b`: a stalled connection before one that moved lately, then
    // one that cannot finish in time (Hopeless) before one that can, then the slower (bytes over
    // its age, an age under the stall window counted as the window, so that a newcomer is judged
    // by its bytes alone), then the newer. A connection that keeps moving towards its end outlives
    // any number that stopped, crawl or drip into a request they never finish, however old it gets.
    inline bool GivesWayBefore(const Progress& a, const Progress& b, i64 stallMs)
    {
        const bool aStalled = a.idleMs > stallMs;
        const bool bStalled = b.idleMs > stallMs;
        if (aStalled != bStalled)
            return aStalled;
        const bool aHopeless = Hopeless(a, stallMs);
        const bool bHopeless = Hopeless(b, stallMs);
        if (aHopeless != bHopeless)
            return aHopeless;
        // a.bytes / max(a.age, window) < b.bytes / max(b.age, window), without dividing.
        const f64 aRate = static_cast<f64>(a.bytes) * static_cast<f64>(std::max(b.ageMs, stallMs));
        const f64 bRate = static_cast<f64>(b.bytes) * static_cast<f64>(std::max(a.ageMs, stallMs));
        if (aRate != bRate)
            return aRate < bRate;
        return a.ageMs < b.ageMs;
    }

    // Fills `scratch` with the live connections as (address, index), grouped by address and in
    // accept order within an address.
    template <class Describe>
    void GroupByAddress(usize count, const Describe& describe, core::Array<u64>& scratch)
    {
        scratch.Clear();
        for (usize i = 0; i < count; ++i)
        {
            HeldConnection held;
            describe(i, held);
            if (held.live)
                scratch.PushBack((static_cast<u64>(held.address) << 32) | static_cast<u64>(i));
        }
        std::sort(scratch.Data(), scratch.Data() + scratch.Size());
    }

    // The end of the address group that begins at `first` in `grouped` (GroupByAddress).
    inline usize GroupEnd(const core::Array<u64>& grouped, usize first)
    {
        usize last = first;
        while (last < grouped.Size() && (grouped[last] >> 32) == (grouped[first] >> 32))
            ++last;
        return last;
    }

    // Calls `visit(i, held, group)` for every live connection, grouped by address: `held` filled,
    // its `lone` set as for a newcomer from `address`, `group` the count its address holds.
    template <class Describe, class Visit>
    void VisitGrouped(usize count, const Describe& describe, u32 address, core::Array<u64>& scratch, const Visit& visit)
    {
        GroupByAddress(count, describe, scratch);
        for (usize first = 0; first < scratch.Size();)
        {
            const usize last = GroupEnd(scratch, first);
            for (usize at = first; at < last; ++at)
            {
                const usize i = static_cast<usize>(scratch[at] & 0xFFFFFFFFu);
                HeldConnection held;
                describe(i, held);
                held.lone = last - first == 1 && held.address != address;
                visit(i, held, last - first);
            }
            first = last;
        }
    }

    // Counts the `count` held connections; `describe(i, held)` fills connection i. `scratch` is
    // the caller's, reused.
    template <class Describe>
    RoomTally TallyRoom(usize count, const Describe& describe, u32 address, i64 stallMs, core::Array<u64>& scratch)
    {
        RoomTally tally;
        bool mayGo = false;
        bool mayGoGuarded = false;
        bool mayGoStrict = false;
        VisitGrouped(count, describe, address, scratch, [&](usize i, const HeldConnection& held, usize) {
            ++tally.live;
            mayGo = mayGo || MayGiveWay(held, false, false, stallMs);
            mayGoGuarded = mayGoGuarded || MayGiveWay(held, false, true, stallMs);
            mayGoStrict = mayGoStrict || MayGiveWay(held, true, true, stallMs);
            tally.strict = tally.strict || (held.unfinished && !held.seasoned);
            tally.unjudged = tally.unjudged || (held.unfinished && (!held.seasoned || held.returning)) || held.moving;
            tally.guardLone = tally.unjudged;
            tally.judged = tally.strict ? mayGoStrict : (tally.guardLone ? mayGoGuarded : mayGo);
            if (held.address != address)
                return;
            ++tally.ofAddress;
            // The oldest by accept order: the address's group is in accept order.
            if (held.unfinished && tally.unfinishedOfAddress++ == 0)
                tally.oldestOfAddress = i;
        });
        return tally;
    }

    // The connection to give up for a newcomer from `address` holding `ofAddress`: of the address
    // holding the most (the newcomer counted with its own address, which gives way first on a
    // tie), the one that gives way first (GivesWayBefore), across every address tied for the most;
    // never one of an address whose count, so counted, is under `needed`. ~0 when there is none.
    // `scratch` is the caller's, reused.
    template <class Describe>
    usize ChooseVictim(usize count, const Describe& describe, u32 address, usize needed, bool strict, bool guardLone, i64 stallMs,
                       core::Array<u64>& scratch)
    {
        usize victim = ~usize(0);
        Progress victimProgress;
        usize victimScore = 0;
        bool victimOwn = false;
        VisitGrouped(count, describe, address, scratch, [&](usize i, const HeldConnection& held, usize group) {
            const bool own = held.address == address;
            const usize score = group + (own ? 1 : 0);
            const bool groupWins = score > victimScore || (score == victimScore && own && !victimOwn);
            const bool groupTies = score == victimScore && own == victimOwn;
            if (score < needed || !(groupWins || groupTies) || !MayGiveWay(held, strict, guardLone, stallMs))
                return;
            const bool better = victim == ~usize(0) || score > victimScore || (own && !victimOwn) || GivesWayBefore(held.progress, victimProgress, stallMs);
            if (!better)
                return;
            victim = i;
            victimProgress = held.progress;
            victimScore = score;
            victimOwn = own;
        });
        return victim;
    }

    // What a newcomer from `address` does to the held connections (see TallyRoom).
    template <class Describe>
    Room ChooseRoom(usize count, const Describe& describe, u32 address, const RoomLimits& limits, core::Array<u64>& scratch)
    {
        const RoomTally tally = TallyRoom(count, describe, address, limits.stallMs, scratch);
        const bool ownUnfinished = tally.oldestOfAddress != ~usize(0);
        if (tally.unfinishedOfAddress >= limits.maxUnfinishedPerAddress && ownUnfinished)
            return Room{RoomAnswer::CloseFirst, tally.oldestOfAddress};
        if (tally.ofAddress >= limits.maxPerAddress)
            return ownUnfinished ? Room{RoomAnswer::CloseFirst, tally.oldestOfAddress} : Room{RoomAnswer::Refuse, 0};
        if (tally.live < limits.maxLive)
            return Room{};
        const usize victim = ChooseVictim(count, describe, address, tally.ofAddress + 1, tally.strict, tally.guardLone, limits.stallMs, scratch);
        if (victim != ~usize(0))
            return Room{RoomAnswer::CloseFirst, victim};
        return Room{tally.unjudged ? RoomAnswer::Later : RoomAnswer::Refuse, 0};
    }

    // True when a full table holds no connection it may give up but some that may become such
    // (too new to judge, requests that keep coming, or answers still moving): a newcomer from
    // anywhere would have to wait, so none is taken yet.
    template <class Describe>
    bool RoomMustWait(usize count, const Describe& describe, const RoomLimits& limits, core::Array<u64>& scratch)
    {
        const RoomTally tally = TallyRoom(count, describe, 0, limits.stallMs, scratch);
        return tally.live >= limits.maxLive && !tally.judged && tally.unjudged;
    }

    // A per-address cap in force: the table's own limit on a loopback listener, where every
    // client is one address; otherwise `perAddress`, or a `divisor`-th of the table (at least one)
    // when that is 0.
    inline u64 AddressCap(u64 perAddress, u64 table, u64 divisor, bool loopbackListener)
    {
        if (loopbackListener)
            return table;
        if (perAddress != 0)
            return perAddress;
        const u64 share = table / divisor;
        return share > 0 ? share : 1;
    }

    // True for an address of 127.0.0.0/8 (host order).
    inline bool IsLoopbackAddress(u32 address)
    {
        return (address >> 24) == 127u;
    }
} // namespace web::detail
