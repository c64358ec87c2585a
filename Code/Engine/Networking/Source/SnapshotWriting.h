#pragma once
// What the two ways of writing a snapshot share: the opening of an entity's visit.

#include "Networking/Replicator.h"

namespace net::snapshot
{
    // How an entity's visit opens: it goes on, or it ends with the baseline rebuilt from here
    // (Rebuild), after a despawn of the entity when the peer knows it (Despawn).
    enum class Opening : u8
    {
        Visit,
        Rebuild,
        Despawn,
    };

    // The opening of an entity's visit, the same in both ways, once its record in the baseline is
    // looked up (null when the peer does not know it): a record the snapshot cannot follow (skip)
    // rebuilds the baseline; a known record is stamped reached (counted in reached) and given the
    // entity; an entity the filter refuses is despawned when known.
    inline Opening OpenVisit(BaselineRecord* record, bool skip, u32 id, scene::EntityHandle entity, u64 stamp,
                             const RelevanceFilter& filter, u32 peer, usize& reached)
    {
        if (skip)
            return Opening::Rebuild;
        if (record != nullptr)
        {
            record->stamp = stamp;
            record->entity = entity;
            ++reached;
        }
        if (filter && !filter(peer, id, entity))
            return record != nullptr ? Opening::Despawn : Opening::Rebuild;
        return Opening::Visit;
    }
} // namespace net::snapshot
