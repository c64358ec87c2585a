#pragma once
// A written snapshot cut into messages of at most a size: each is the time, an entry count and a
// run of the entries in order (the despawns added after them), so that each reads as a snapshot of
// its own and together they apply as the whole did. Our writer's bytes only (not outside input).

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"

namespace net
{
    // One entry of a written body: where its bytes lie in the body, its id and whether it despawns.
    struct SnapshotEntrySpan
    {
        usize offset = 0;
        usize size = 0;
        u32 netId = 0;
        bool despawn = false;
    };

    // The entries of a body from its entry count on; false when the bytes are not whole entries.
    bool ListSnapshotEntries(core::Span<const u8> body, core::Array<SnapshotEntrySpan>& out);

    // The bytes one entry may take in a message of maxBytes (after the time and the longest
    // entry count); 0 when no entry fits.
    usize SnapshotEntryRoom(usize maxBytes);

    // The messages of a snapshot: the time's 8 bytes, then the body's entries and a despawn entry
    // for each of `despawns`, in runs of at most maxBytes a message, into bytes (each message's
    // end in ends). False when an entry alone does not fit one message.
    bool CutSnapshot(core::Span<const u8> time, core::Span<const u8> body, core::Span<const SnapshotEntrySpan> entries,
                     core::Span<const u32> despawns, usize maxBytes, core::Array<u8>& bytes, core::Array<usize>& ends);
} // namespace net
