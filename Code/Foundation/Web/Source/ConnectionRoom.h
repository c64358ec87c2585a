#pragma once
// The one rule both servers (the HTTP server and the browser gateway) follow to make room for a
// newcomer. Unfinished connections (no whole request or upgrade yet) are the cheap ones to hold
// open, so they are the ones given up: one address keeps only a few, and a full table gives up a
// connection of the address that holds the most. An address with more connections than the
// newcomer's would have can never push out a lone connection of another one; only when nobody
// holds more than one does a newcomer from an address holding none take the place of the oldest.

#include "Core/Base.h"
#include "Core/Containers/Array.h"

#include <algorithm>

namespace web::detail
{
    struct RoomLimits
    {
        usize maxLive = 0;                 // connections held at most
        usize maxUnfinishedPerAddress = 0; // unfinished connections of one address at most
        usize maxPerAddress = 0;           // connections of one address at most, finished or not
    };

    // One held connection as the rule sees it.
    struct HeldConnection
    {
        bool live = false; // false: already on its way out (or held apart), not counted
        u32 address = 0;
        bool unfinished = false;
        bool seasoned = true; // has been read at least once, so a full table may give it up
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
        usize oldestSeasoned = ~usize(0);  // the oldest unfinished connection that has been read
        bool unseasoned = false;           // an unfinished connection has not been read yet
    };

    // Counts the `count` held connections, in accept order; `describe(i, held)` fills connection i.
    template <class Describe>
    RoomTally TallyRoom(usize count, const Describe& describe, u32 address)
    {
        RoomTally tally;
        for (usize i = 0; i < count; ++i)
        {
            HeldConnection held;
            describe(i, held);
            if (!held.live)
                continue;
            ++tally.live;
            if (held.address == address)
                ++tally.ofAddress;
            if (!held.unfinished)
                continue;
            if (held.address == address && tally.unfinishedOfAddress++ == 0)
                tally.oldestOfAddress = i;
            if (held.seasoned && tally.oldestSeasoned == ~usize(0))
                tally.oldestSeasoned = i;
            tally.unseasoned = tally.unseasoned || !held.seasoned;
        }
        return tally;
    }

    // In a full table, the connection to give up for a newcomer from `address`: the oldest
    // unfinished, read connection of the address holding the most (the newcomer counted with its
    // own address, which gives way first on a tie), and never one of an address holding fewer
    // than the newcomer's would. ~0 when there is none. `scratch` is the caller's, reused.
    template <class Describe>
    usize ChooseVictim(usize count, const Describe& describe, u32 address, usize ofAddress, core::Array<u64>& scratch)
    {
        scratch.Clear();
        for (usize i = 0; i < count; ++i)
        {
            HeldConnection held;
            describe(i, held);
            if (held.live)
                scratch.PushBack((static_cast<u64>(held.address) << 32) | static_cast<u64>(i));
        }
        // Grouped by address, each group in accept order.
        std::sort(scratch.Data(), scratch.Data() + scratch.Size());
        usize victim = ~usize(0);
        usize victimScore = 0;
        bool victimOwn = false;
        for (usize first = 0; first < scratch.Size();)
        {
            const u32 groupAddress = static_cast<u32>(scratch[first] >> 32);
            usize last = first;
            usize oldest = ~usize(0);
            for (; last < scratch.Size() && static_cast<u32>(scratch[last] >> 32) == groupAddress; ++last)
            {
                const usize i = static_cast<usize>(scratch[last] & 0xFFFFFFFFu);
                HeldConnection held;
                describe(i, held);
                if (oldest == ~usize(0) && held.unfinished && held.seasoned)
                    oldest = i;
            }
            const bool own = groupAddress == address;
            const usize score = (last - first) + (own ? 1 : 0);
            first = last;
            if (oldest == ~usize(0))
                continue;
            const bool better = victim == ~usize(0) || score > victimScore ||
                                (score == victimScore && (own || (!victimOwn && oldest < victim)));
            if (better)
            {
                victim = oldest;
                victimScore = score;
                victimOwn = own;
            }
        }
        return victimScore >= ofAddress + 1 ? victim : ~usize(0);
    }

    // What a newcomer from `address` does to the held connections (see TallyRoom).
    template <class Describe>
    Room ChooseRoom(usize count, const Describe& describe, u32 address, const RoomLimits& limits, core::Array<u64>& scratch)
    {
        const RoomTally tally = TallyRoom(count, describe, address);
        const bool ownUnfinished = tally.oldestOfAddress != ~usize(0);
        if (tally.unfinishedOfAddress >= limits.maxUnfinishedPerAddress && ownUnfinished)
            return Room{RoomAnswer::CloseFirst, tally.oldestOfAddress};
        if (tally.ofAddress >= limits.maxPerAddress)
            return ownUnfinished ? Room{RoomAnswer::CloseFirst, tally.oldestOfAddress} : Room{RoomAnswer::Refuse, 0};
        if (tally.live < limits.maxLive)
            return Room{};
        const usize victim = ChooseVictim(count, describe, address, tally.ofAddress, scratch);
        if (victim != ~usize(0))
            return Room{RoomAnswer::CloseFirst, victim};
        return Room{tally.unseasoned ? RoomAnswer::Later : RoomAnswer::Refuse, 0};
    }

    // True when a full table holds only unfinished connections too new to judge (and finished
    // ones): a newcomer from anywhere would have to wait, so none is taken yet.
    template <class Describe>
    bool RoomMustWait(usize count, const Describe& describe, const RoomLimits& limits)
    {
        const RoomTally tally = TallyRoom(count, describe, 0);
        return tally.live >= limits.maxLive && tally.oldestSeasoned == ~usize(0) && tally.unseasoned;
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
