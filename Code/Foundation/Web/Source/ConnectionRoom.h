#pragma once
// The one rule both servers (the HTTP server and the browser gateway) follow to make room for a
// newcomer. Unfinished connections (no whole request or upgrade yet) are the cheap ones to hold
// open, so they are the ones given up: one address keeps only a few, and a full table closes its
// oldest unfinished connection before it turns anyone away.

#include "Core/Base.h"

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
        bool live = false; // false: already on its way out, not counted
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

    // What a newcomer from `address` does to the held connections (see TallyRoom).
    template <class Describe>
    Room ChooseRoom(usize count, const Describe& describe, u32 address, const RoomLimits& limits)
    {
        const RoomTally tally = TallyRoom(count, describe, address);
        const bool ownUnfinished = tally.oldestOfAddress != ~usize(0);
        if (tally.unfinishedOfAddress >= limits.maxUnfinishedPerAddress && ownUnfinished)
            return Room{RoomAnswer::CloseFirst, tally.oldestOfAddress};
        if (tally.ofAddress >= limits.maxPerAddress)
            return ownUnfinished ? Room{RoomAnswer::CloseFirst, tally.oldestOfAddress} : Room{RoomAnswer::Refuse, 0};
        if (tally.live < limits.maxLive)
            return Room{};
        if (tally.oldestSeasoned != ~usize(0))
            return Room{RoomAnswer::CloseFirst, tally.oldestSeasoned};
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
} // namespace web::detail
