// Hierarchy links, the world-matrix cache and the active flags of a scene's entities.

#include "Scene/Scene.h"

#include <algorithm>

namespace scene
{
    namespace
    {
        // The child list or root list an entity is linked into: {first, last}.
        struct ListEnds
        {
            // Both point at the owner's own fields, so that Detach can update a parent's list and
            // the root list with the same code.
            EntityHandle* first;
            EntityHandle* last;
        };
    } // namespace

    // Appends the entity to a list without looking at its old links, so it must be in no list when
    // this is called, as after Detach. The parent field is left to the caller.
    void Scene::LinkLast(EntityHandle entity, EntityHandle& first, EntityHandle& last)
    {
        EntityNode& node = m_nodes[entity.index];
        node.nextSibling = EntityHandle();
        node.prevSibling = last;
        // In an empty list the entity becomes both ends, and there is no last node whose link
        // could be set.
        if (!first.IsValid())
            first = entity;
        else
            m_nodes[last.index].nextSibling = entity;
        last = entity;
    }

    EntityHandle Scene::GetParent(EntityHandle entity) const
    {
        return IsAlive(entity) ? m_nodes[entity.index].parent : EntityHandle();
    }

    EntityHandle Scene::GetFirstChild(EntityHandle entity) const
    {
        return IsAlive(entity) ? m_nodes[entity.index].firstChild : EntityHandle();
    }

    EntityHandle Scene::GetNextSibling(EntityHandle entity) const
    {
        return IsAlive(entity) ? m_nodes[entity.index].nextSibling : EntityHandle();
    }

    // Counts direct children by walking the sibling list, so the cost grows with their number.
    u32 Scene::ChildCount(EntityHandle entity) const
    {
        if (!IsAlive(entity))
            return 0;
        u32 count = 0;
        for (EntityHandle child = m_nodes[entity.index].firstChild; IsAlive(child);
             child = m_nodes[child.index].nextSibling)
            ++count;
        return count;
    }

    // An alive entity counts as its own descendant here. If a is dead the result is false, even
    // when both handles are equal.
    bool Scene::IsSelfOrDescendantOf(EntityHandle a, EntityHandle b) const
    {
        for (EntityHandle e = a; IsAlive(e); e = m_nodes[e.index].parent)
        {
            if (e == b)
                return true;
        }
        return false;
    }

    // Same walk as IsSelfOrDescendantOf, but it adds the visited nodes to m_hierarchySteps and
    // therefore cannot be const. The editing methods use it to refuse a move that would close a
    // cycle.
    bool Scene::WalksUpTo(EntityHandle a, EntityHandle b)
    {
        for (EntityHandle e = a; IsAlive(e); e = m_nodes[e.index].parent)
        {
            ++m_hierarchySteps;
            if (e == b)
                return true;
        }
        return false;
    }

    core::Transform Scene::GetLocalTransform(EntityHandle entity) const
    {
        return IsAlive(entity) ? m_nodes[entity.index].local : core::Transform();
    }

    // Multiplies the local matrices from the entity up to its root, child on the left: for an
    // entity E under P under R the result is E * P * R. It reads no cached matrix, so it is right
    // even while caches are stale.
    core::Float4x4 Scene::ComputeWorldMatrix(EntityHandle entity) const
    {
        core::Float4x4 m = core::Float4x4::Identity();
        for (EntityHandle e = entity; IsAlive(e); e = m_nodes[e.index].parent)
            m = core::Float4x4::Mul(m, m_nodes[e.index].local.ToMatrix());
        return m;
    }

    core::Float4x4 Scene::GetWorldMatrix(EntityHandle entity) const
    {
        if (!IsAlive(entity))
            return core::Float4x4::Identity();
        const EntityNode& node = m_nodes[entity.index];
        // A stale cache is not refreshed here: readers on other threads rely on that.
        return node.worldDirty ? ComputeWorldMatrix(entity) : node.world;
    }

    // With the child on the left in products, the translation sits in elements 12 to 14.
    core::Float3 Scene::GetWorldPosition(EntityHandle entity) const
    {
        core::Float4x4 world = GetWorldMatrix(entity);
        return core::Float3(world.m[12], world.m[13], world.m[14]);
    }

    // The matrix held before the last recompute. An entity at x = 1 that is moved to x = 3 reports
    // 1 here after the next UpdateWorldTransforms; if it then rests, the update after that brings
    // this to 3 as well.
    core::Float4x4 Scene::GetPreviousWorldMatrix(EntityHandle entity) const
    {
        return IsAlive(entity) ? m_nodes[entity.index].previousWorld : core::Float4x4::Identity();
    }

    // Tells whether the last UpdateWorldTransforms recomputed the entity. A setter alone does not
    // raise it.
    bool Scene::HasWorldChanged(EntityHandle entity) const
    {
        return IsAlive(entity) && m_nodes[entity.index].worldChanged;
    }

    bool Scene::IsActiveSelf(EntityHandle entity) const { return IsAlive(entity) && m_slots[entity.index].activeSelf; }

    // True only if the entity and all its ancestors have their own flag set; the answer is
    // precomputed by PropagateActive and LinkParents.
    bool Scene::IsActive(EntityHandle entity) const
    {
        return IsAlive(entity) && m_slots[entity.index].activeInHierarchy;
    }

    void Scene::SetLocalTransform(EntityHandle entity, const core::Transform& local)
    {
        if (!IsAlive(entity))
            return;
        m_nodes[entity.index].local = local;
        MarkWorldDirty(entity);
    }

    void Scene::SetLocalPosition(EntityHandle entity, core::Float3 position)
    {
        if (!IsAlive(entity))
            return;
        m_nodes[entity.index].local.position = position;
        MarkWorldDirty(entity);
    }

    // Stores the local transform that yields the given world matrix under the current parent.
    void Scene::SetWorldMatrix(EntityHandle entity, const core::Float4x4& world)
    {
        if (!IsAlive(entity))
            return;
        core::Float4x4 target = world;
        EntityHandle parent = m_nodes[entity.index].parent;
        // World is local * parentWorld, so local is world * inverse(parentWorld): with an
        // unrotated, unscaled parent at x = 10, a target of x = 12 gives a local x of 2. The
        // parent matrix is computed afresh because its cache may be stale.
        if (IsAlive(parent))
            target = core::Float4x4::Mul(world, core::Float4x4::Inverse(ComputeWorldMatrix(parent)));
        SetLocalTransform(entity, core::Transform::FromMatrix(target));
    }

    // Takes the entity out of its sibling list and leaves it in no list at all, not even among the
    // roots, so callers that keep it must link it again. Its children stay attached. Dirty marks,
    // active flags and the hierarchy version are left to the caller.
    void Scene::Detach(EntityHandle entity)
    {
        if (!IsAlive(entity))
            return;
        EntityNode& node = m_nodes[entity.index];
        if (node.prevSibling.IsValid())
            m_nodes[node.prevSibling.index].nextSibling = node.nextSibling;
        if (node.nextSibling.IsValid())
            m_nodes[node.nextSibling.index].prevSibling = node.prevSibling;
        ListEnds ends{&m_firstRoot, &m_lastRoot};
        if (node.parent.IsValid())
            ends = ListEnds{&m_nodes[node.parent.index].firstChild, &m_nodes[node.parent.index].lastChild};
        // The ends are moved by means of the node's own sibling links, which is why those are
        // cleared last.
        if (*ends.first == entity)
            *ends.first = node.nextSibling;
        if (*ends.last == entity)
            *ends.last = node.prevSibling;
        node.parent = EntityHandle();
        node.nextSibling = EntityHandle();
        node.prevSibling = EntityHandle();
    }

    // Moves the entity to the end of the parent's child list, or of the root list if the parent
    // handle is invalid. Passing the current parent again therefore still changes the sibling
    // order.
    void Scene::SetParent(EntityHandle entity, EntityHandle parent, bool keepWorld)
    {
        if (!IsAlive(entity))
            return;
        if (keepWorld)
        {
            core::Float4x4 world = ComputeWorldMatrix(entity);
            // The inner call raises the version only when it really moves the entity. Comparing it
            // avoids rewriting the local transform after a refused move.
            u64 version = m_hierarchyVersion;
            SetParent(entity, parent, false);
            if (m_hierarchyVersion != version)
                SetWorldMatrix(entity, world);
            return;
        }
        // An invalid handle means "make it a root", while a valid handle to a dead entity is
        // refused. The walk also catches an entity given as its own parent.
        if (parent.IsValid() && (!IsAlive(parent) || WalksUpTo(parent, entity)))
            return;
        Detach(entity);
        m_nodes[entity.index].parent = parent;
        if (parent.IsValid())
            LinkLast(entity, m_nodes[parent.index].firstChild, m_nodes[parent.index].lastChild);
        else
            LinkLast(entity, m_firstRoot, m_lastRoot);
        MarkWorldDirty(entity);
        // Has to follow the linking, since it reads the active state of the new parent.
        PropagateActive(entity);
        ++m_hierarchyVersion;
    }

    // Links many entities at once, entities[i] under parents[i], without walking up the hierarchy
    // for each link. Surplus elements of the longer span are ignored, and pairs with a dead entity
    // or parent are skipped.
    void Scene::LinkParents(core::Span<const EntityHandle> entities, core::Span<const EntityHandle> parents)
    {
        constexpr u32 kNone = 0xFFFFFFFFu;
        const u32 count = static_cast<u32>(entities.Size() < parents.Size() ? entities.Size() : parents.Size());
        // Slot index -> position in the set; a link to an entity outside the set can close no
        // cycle, since nothing of the set hangs below such an entity.
        core::HashMap<u32, u32> positions;
        for (u32 i = 0; i < count; ++i)
        {
            EntityHandle entity = entities[i];
            if (!IsAlive(entity))
                continue;
            const EntityNode& node = m_nodes[entity.index];
            // The entities must be roots without children, otherwise the cycle search below would
            // miss links that exist already. Nothing has been changed yet when this returns.
            if (!CORE_CHECK(!node.parent.IsValid() && !node.firstChild.IsValid()))
                return;
            positions.InsertOrAssign(entity.index, i);
        }
        // Per position: whether its link is made, and the position of its parent in the set.
        core::Array<u8> linked;
        core::Array<u32> above;
        linked.Resize(count, 0);
        above.Resize(count, kNone);
        for (u32 i = 0; i < count; ++i)
        {
            if (!IsAlive(entities[i]) || !IsAlive(parents[i]))
                continue;
            linked[i] = 1;
            // A parent outside the set leaves the entry at kNone, which ends the walks below.
            if (const u32* position = positions.Find(parents[i].index))
                above[i] = *position;
        }

        // Every position is walked up once: 1 while on the current walk, 2 once settled. A walk
        // that comes back onto itself has found a cycle, broken at its last-listed link.
        core::Array<u8> state;
        state.Resize(count, 0);
        core::Array<u32> walk;
        for (u32 start = 0; start < count; ++start)
        {
            walk.Clear();
            u32 at = start;
            while (at != kNone && state[at] == 0 && linked[at])
            {
                ++m_hierarchySteps;
                state[at] = 1;
                walk.PushBack(at);
                at = above[at];
            }
            // State 1 means the walk met itself. Meeting a position with state 2 only means
            // joining a chain that was settled earlier.
            if (at != kNone && state[at] == 1)
            {
                // Goes back over the walk as far as the meeting point, so positions that merely
                // lead into the cycle are not considered. For entities A, B, C with parents B, C,
                // A the walk is 0, 1, 2 and returns to 0; the highest position is 2, so C stays a
                // root with B below it and A below B. Linking one by one with SetParent would
                // refuse the same link.
                u32 last = at;
                for (usize k = walk.Size(); k-- > 0 && walk[k] != at;)
                    last = walk[k] > last ? walk[k] : last;
                linked[last] = 0;
            }
            for (u32 position : walk)
                state[position] = 2;
        }

        for (u32 i = 0; i < count; ++i)
        {
            if (!linked[i])
                continue;
            EntityHandle entity = entities[i];
            EntityHandle parent = parents[i];
            // Going through the set in order gives new siblings the order in which they are
            // listed.
            Detach(entity);
            m_nodes[entity.index].parent = parent;
            LinkLast(entity, m_nodes[parent.index].firstChild, m_nodes[parent.index].lastChild);
            ++m_hierarchyVersion;
        }
        // Stale marks stop at nodes already stale, so together they cost each node once.
        for (u32 i = 0; i < count; ++i)
        {
            // Each linked entity is marked itself, because a mark coming from above stops at a
            // stale node and may not reach a fresh one linked below it.
            if (linked[i])
                MarkWorldDirty(entities[i]);
        }
        // The active flags once per subtree that was hung under an entity which kept its place.
        // Below it every node is new to its list, so each flag is set from its parent's, with
        // no shortcut for inactive nodes.
        struct Pending
        {
            u32 index;
            bool parentActive;
        };
        core::Array<Pending> stack;
        for (u32 i = 0; i < count; ++i)
        {
            // If the parent was linked here too, this entity is reached from further up, and the
            // parent's flag may not be final yet.
            if (!linked[i] || (above[i] != kNone && linked[above[i]]))
                continue;
            stack.PushBack(Pending{entities[i].index, m_slots[parents[i].index].activeInHierarchy});
            while (!stack.IsEmpty())
            {
                Pending top = stack.Back();
                stack.PopBack();
                ++m_hierarchySteps;
                EntitySlot& slot = m_slots[top.index];
                slot.activeInHierarchy = slot.activeSelf && top.parentActive;
                for (EntityHandle child = m_nodes[top.index].firstChild; IsAlive(child);
                     child = m_nodes[child.index].nextSibling)
                    stack.PushBack(Pending{child.index, slot.activeInHierarchy});
            }
        }
    }

    // Puts the entity directly in front of another one and under that one's parent, which may mean
    // among the roots. With roots A, B, C, moving C before A gives C, A, B.
    void Scene::MoveBefore(EntityHandle entity, EntityHandle before, bool keepWorld)
    {
        if (!IsAlive(entity))
            return;
        if (keepWorld)
        {
            core::Float4x4 world = ComputeWorldMatrix(entity);
            u64 version = m_hierarchyVersion;
            MoveBefore(entity, before, false);
            if (m_hierarchyVersion != version)
                SetWorldMatrix(entity, world);
            return;
        }
        // Nothing to do if the entity already stands directly in front of the target; the version
        // then stays unchanged as well.
        if (!IsAlive(before) || entity == before || m_nodes[before.index].prevSibling == entity)
            return;
        EntityHandle parent = m_nodes[before.index].parent;
        // Refuses a target that lies below the entity, since the entity would end up inside its
        // own subtree.
        if (parent.IsValid() && WalksUpTo(parent, entity))
            return;
        Detach(entity);
        EntityNode& node = m_nodes[entity.index];
        EntityNode& target = m_nodes[before.index];
        node.parent = parent;
        node.nextSibling = before;
        node.prevSibling = target.prevSibling;
        // Without a previous sibling the entity is the new head of the list. The tail needs no
        // such case, because the target always follows the entity.
        if (node.prevSibling.IsValid())
            m_nodes[node.prevSibling.index].nextSibling = entity;
        else if (parent.IsValid())
            m_nodes[parent.index].firstChild = entity;
        else
            m_firstRoot = entity;
        target.prevSibling = entity;
        MarkWorldDirty(entity);
        PropagateActive(entity);
        ++m_hierarchyVersion;
    }

    // Keeps the rule that everything below a dirty node is dirty too. GetWorldMatrix returns the
    // cache of any node that is not dirty, so a descendant missed here would report an old matrix.
    void Scene::MarkWorldDirty(EntityHandle entity)
    {
        // Up the ancestors until one is dirty already; below each, the subtree down to dirty nodes.
        // Explicit work lists, so that deep hierarchies cannot exhaust the stack.
        for (EntityHandle e = entity; IsAlive(e); e = m_nodes[e.index].parent)
        {
            EntityNode& node = m_nodes[e.index];
            ++m_hierarchySteps;
            if (node.worldDirty)
                return;
            node.worldDirty = true;
            m_walk.Clear();
            for (EntityHandle child = node.firstChild; IsAlive(child); child = m_nodes[child.index].nextSibling)
                m_walk.PushBack(child.index);
            while (!m_walk.IsEmpty())
            {
                u32 index = m_walk.Back();
                m_walk.PopBack();
                EntityNode& below = m_nodes[index];
                ++m_hierarchySteps;
                // Its subtree is dirty already, so there is no need to go down again.
                if (below.worldDirty)
                    continue;
                below.worldDirty = true;
                for (EntityHandle child = below.firstChild; IsAlive(child); child = m_nodes[child.index].nextSibling)
                    m_walk.PushBack(child.index);
            }
        }
    }

    // Brings the stale world matrices up to date and renews the change flags. The previous
    // matrices and HasWorldChanged describe the step from one call to the next.
    void Scene::UpdateWorldTransforms()
    {
        if (m_nodes.IsEmpty())
            return;
        for (u32 index : m_changedEntities)
        {
            if (index >= m_nodes.Size())
                continue;
            EntityNode& node = m_nodes[index];
            node.worldChanged = false;
            // An entity that has come to rest gets equal previous and current matrices. A dirty
            // one is left alone, since RecomputeWorld saves its old matrix itself.
            if (!node.worldDirty && m_slots[index].alive)
                node.previousWorld = node.world;
        }
        // Must be emptied before the loop below, in which RecomputeWorld fills it with the
        // entities of this update.
        m_changedEntities.Clear();
        u32 count = static_cast<u32>(m_nodes.Size());
        for (u32 i = 0; i < count; ++i)
        {
            EntityNode& node = m_nodes[i];
            if (!node.worldDirty || !m_slots[i].alive)
                continue;
            // Recomputing starts at the topmost dirty node of a branch. With a dirty child in slot
            // 2 and its dirty parent in slot 5, slot 2 is passed over and then handled together
            // with slot 5, so slot order does not matter.
            if (!node.parent.IsValid())
                RecomputeWorld(i, core::Float4x4::Identity());
            else if (!m_nodes[node.parent.index].worldDirty)
                RecomputeWorld(i, m_nodes[node.parent.index].world);
        }
    }

    // Recomputes the node and its whole subtree. The parent's matrix is passed in for the first
    // node only; the others read it from their parent, which is finished by then.
    void Scene::RecomputeWorld(u32 index, const core::Float4x4& parentWorld)
    {
        // Depth first, children in sibling order: a node is popped after its parent was recomputed,
        // and its children go on the work list last to first so that the first comes off first.
        m_walk.Clear();
        m_walk.PushBack(index);
        while (!m_walk.IsEmpty())
        {
            u32 current = m_walk.Back();
            m_walk.PopBack();
            EntityNode& node = m_nodes[current];
            const core::Float4x4& above = current == index ? parentWorld : m_nodes[node.parent.index].world;
            // The old matrix has to be saved before the next line overwrites it.
            node.previousWorld = node.world;
            node.world = core::Float4x4::Mul(node.local.ToMatrix(), above);
            node.worldDirty = false;
            node.worldChanged = true;
            m_changedEntities.PushBack(current);
            // Only the children added now are reversed; entries waiting from other branches keep
            // their places. Children A, B become B, A, and A is taken first from the back.
            usize first = m_walk.Size();
            for (EntityHandle child = node.firstChild; IsAlive(child); child = m_nodes[child.index].nextSibling)
                m_walk.PushBack(child.index);
            std::reverse(m_walk.begin() + first, m_walk.end());
        }
    }

    // Recomputes activeInHierarchy from the entity downwards, using an explicit stack instead of
    // recursion.
    void Scene::PropagateActive(EntityHandle entity)
    {
        if (!IsAlive(entity))
            return;
        struct Pending
        {
            u32 index;
            bool parentActive;
        };
        EntityHandle parent = m_nodes[entity.index].parent;
        core::Array<Pending> stack;
        stack.Reserve(8);
        // A root has no parent to switch it off, so it counts as having an active one.
        stack.PushBack(Pending{entity.index, IsAlive(parent) ? m_slots[parent.index].activeInHierarchy : true});
        while (!stack.IsEmpty())
        {
            Pending top = stack.Back();
            stack.PopBack();
            ++m_hierarchySteps;
            EntitySlot& slot = m_slots[top.index];
            bool active = slot.activeSelf && top.parentActive;
            // A node that is off by its own flag and was inactive before has an inactive subtree
            // already, so the descent can stop here.
            if (active == slot.activeInHierarchy && !slot.activeSelf)
                continue;
            slot.activeInHierarchy = active;
            for (EntityHandle child = m_nodes[top.index].firstChild; IsAlive(child);
                 child = m_nodes[child.index].nextSibling)
                stack.PushBack(Pending{child.index, active});
        }
    }

    // Changes the entity's own flag. Descendants keep theirs, so switching an ancestor on again
    // restores the earlier mix of active and inactive entities.
    void Scene::SetActive(EntityHandle entity, bool active)
    {
        if (!IsAlive(entity) || m_slots[entity.index].activeSelf == active)
            return;
        m_slots[entity.index].activeSelf = active;
        PropagateActive(entity);
        ++m_hierarchyVersion;
        // The systems are told last, so IsActive already gives the new state inside the callback.
        // They hear only of this entity, not of its descendants, and the value passed is its own
        // flag, which can be true while an inactive ancestor still keeps it off.
        for (usize i = 0; i < m_systems.Size(); ++i)
            m_systems[i]->OnEntityActiveChanged(entity, active);
    }
} // namespace scene
