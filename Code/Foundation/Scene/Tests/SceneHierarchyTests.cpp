/*
 * Builds small scenes through entity handles, edits them, and checks parent and sibling links,
 * active flags, world matrices and destruction. Most edits go through SetParent, MoveBefore and
 * the local transform setters; results are read back as root or child order, as the hierarchy
 * version, or as matrices. The changed list and the previous matrices describe the latest
 * UpdateWorldTransforms, so tests run that pass before they read them. Where notifications matter,
 * a RecordingSystem writes them to a Journal, which is cleared after the setup so that it holds
 * just the events under test.
 */
#include "Core/Math/RandomGenerator.h"
#include "SceneTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using scene::EntityHandle;
using scenetest::Journal;
using scenetest::MakeScene;
using scenetest::RecordingSystem;

namespace
{
    // The largest element difference of two matrices.
    f32 MaxDifference(const core::Float4x4& a, const core::Float4x4& b)
    {
        // Differences are absolute, not relative to the size of the entries, so a caller's
        // tolerance such as 1e-5 is in the same units as the matrix elements. Equal matrices give
        // exactly 0.
        f32 worst = 0.0f;
        for (int i = 0; i < 16; ++i)
            worst = std::fmax(worst, std::fabs(a.m[i] - b.m[i]));
        return worst;
    }

    // Roots are chained by the same sibling links as children of one parent. The walk starts at
    // the first root and stops at the first invalid handle, so the result has the order of the
    // list and is empty for a scene without entities.
    std::vector<EntityHandle> Roots(const scene::Scene& scene)
    {
        std::vector<EntityHandle> roots;
        for (EntityHandle e = scene.FirstRoot(); e.IsValid(); e = scene.GetNextSibling(e))
            roots.push_back(e);
        return roots;
    }

    // Mixes a translation, a rotation about three axes and a scale, so that a wrong multiplication
    // order or a wrong inverse shows up in the matrix. The scale is the same on the three axes on
    // purpose: an uneven scale above a rotated child produces shear, which a position, rotation
    // and scale cannot express, and keeping the world pose could then not be exact.
    core::Transform MovedRotatedScaled()
    {
        core::Transform t;
        t.position = core::Float3(3.0f, -2.0f, 5.0f);
        t.rotation = core::Quaternion::FromYawPitchRoll(0.7f, -0.3f, 0.2f);
        t.scale = core::Float3(2.0f, 2.0f, 2.0f);
        return t;
    }
} // namespace

TEST(SceneHierarchy, RefusedEditsLeaveEverythingUnchanged)
{
    auto scene = MakeScene();
    EntityHandle a = scene->CreateEntity("a");
    EntityHandle b = scene->CreateEntity("b");
    scene->SetParent(b, a);
    // A rotation and scale that do not survive a trip through a matrix bit for bit.
    scene->SetLocalTransform(a, MovedRotatedScaled());
    // The reference is taken after b was put under a and the transform was set, so later
    // differences can come from the refused calls alone.
    core::Transform before = scene->GetLocalTransform(a);
    u64 version = scene->HierarchyVersion();
    EntityHandle dead = scene->CreateEntity("dead");
    scene->DestroyEntity(dead);
    // Read again because creating and destroying an entity may itself change the version. The
    // comparison further down must cover nothing but the refused edits.
    version = scene->HierarchyVersion();

    // b is a child of a, so this would close a loop in which neither entity could be reached from
    // a root. The calls below try the other ways to name an impossible place, and each must return
    // without touching links, version or transforms.
    scene->SetParent(a, b);                 // under its own child
    scene->SetParent(a, a);                 // under itself
    scene->SetParent(a, b, true);           // refused with keepWorld: local untouched
    scene->SetParent(a, dead);              // dead parent
    scene->SetParent(dead, a);              // dead entity
    scene->MoveBefore(b, b);                // before itself
    scene->MoveBefore(a, b);                // into its own subtree
    scene->MoveBefore(a, b, true);          // refused with keepWorld: local untouched
    scene->MoveBefore(a, dead);             // dead target
    EXPECT_EQ(scene->HierarchyVersion(), version);
    EXPECT_EQ(scene->GetParent(b), a);
    EXPECT_FALSE(scene->GetParent(a).IsValid());
    // A byte compare is stricter than a tolerance. A keepWorld call that rewrote the local
    // transform before it noticed the refusal would leave rounding differences in the last bits,
    // and those fail here while an epsilon would hide them.
    const core::Transform after = scene->GetLocalTransform(a);
    EXPECT_EQ(std::memcmp(&after, &before, sizeof(core::Transform)), 0);
}

TEST(SceneHierarchy, SelfOrDescendantCases)
{
    auto scene = MakeScene();
    EntityHandle root = scene->CreateEntity("root");
    EntityHandle child = scene->CreateEntity("child");
    EntityHandle grandchild = scene->CreateEntity("grandchild");
    EntityHandle other = scene->CreateEntity("other");
    EntityHandle dead = scene->CreateEntity("dead");
    scene->SetParent(child, root);
    scene->SetParent(grandchild, child);
    scene->DestroyEntity(dead);
    struct Case
    {
        EntityHandle a;
        EntityHandle b;
        bool expected;
    };
    // The relation runs one way: the first handle must be the second one or lie below it. So
    // grandchild and root give true, while root and grandchild give false. A dead handle does not
    // even count as itself, and an invalid handle lies under nothing.
    const Case cases[] = {
        {root, root, true},       {grandchild, root, true}, {grandchild, child, true}, {root, grandchild, false},
        {other, root, false},     {dead, dead, false},      {dead, root, false},       {EntityHandle(), root, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scene->IsSelfOrDescendantOf(c.a, c.b), c.expected) << c.a.index << " " << c.b.index;
}

TEST(SceneHierarchy, ReparentingARootToNoneMovesItToTheEnd)
{
    auto scene = MakeScene();
    EntityHandle a = scene->CreateEntity("a");
    EntityHandle b = scene->CreateEntity("b");
    EntityHandle c = scene->CreateEntity("c");
    // The entity is a root already, yet the call still unlinks it and appends it again, so the
    // order a, b, c turns into b, c, a. Code that wants to keep a root's place must not re-parent
    // it to none.
    scene->SetParent(a, EntityHandle());
    EXPECT_EQ(Roots(*scene), (std::vector<EntityHandle>{b, c, a}));
}

TEST(SceneHierarchy, MoveBeforeCases)
{
    auto scene = MakeScene();
    EntityHandle a = scene->CreateEntity("a");
    EntityHandle b = scene->CreateEntity("b");
    EntityHandle p = scene->CreateEntity("p");
    EntityHandle child = scene->CreateEntity("child");
    scene->SetParent(child, p);

    u64 version = scene->HierarchyVersion();
    // The root list is a, b, p here. There is nothing to relink, so the call must leave the
    // version alone and not report a change that did not happen.
    scene->MoveBefore(a, b); // already directly before
    EXPECT_EQ(scene->HierarchyVersion(), version);

    // MoveBefore takes over the parent of its target. As a has no parent, child leaves p and
    // becomes a root, and because a had no sibling in front of it, the head of the root list must
    // change too.
    scene->MoveBefore(child, a); // a is the first root: child becomes the first root
    EXPECT_EQ(scene->FirstRoot(), child);
    EXPECT_FALSE(scene->GetParent(child).IsValid());
    EXPECT_EQ(Roots(*scene), (std::vector<EntityHandle>{child, a, b, p}));
    EXPECT_EQ(scene->ChildCount(p), 0u);

    // SetParent appends, so p gets the children a, b in that order. Moving b in front of a must
    // replace p's first child and leave the count at 2, although b is unlinked and linked again.
    scene->SetParent(a, p);
    scene->SetParent(b, p);
    scene->MoveBefore(b, a);
    EXPECT_EQ(scene->GetFirstChild(p), b);
    EXPECT_EQ(scene->GetNextSibling(b), a);
    EXPECT_EQ(scene->ChildCount(p), 2u);
}

TEST(SceneHierarchy, LocalEditIsVisibleAtOnceAndMarksTheWholeTree)
{
    auto scene = MakeScene();
    EntityHandle parent = scene->CreateEntity("parent");
    EntityHandle child = scene->CreateEntity("child");
    EntityHandle sibling = scene->CreateEntity("sibling");
    EntityHandle other = scene->CreateEntity("other");
    scene->SetParent(child, parent);
    scene->SetParent(sibling, parent);
    scene->SetLocalPosition(parent, core::Float3(1, 0, 0));
    scene->UpdateWorldTransforms();
    // The first pass uses up the marks left by creation and setup. The second finds no edits,
    // which clears the changed flags and gives the rest of the test a quiet starting point.
    scene->UpdateWorldTransforms();
    EXPECT_FALSE(scene->HasWorldChanged(parent));

    scene->SetLocalPosition(child, core::Float3(0, 2, 0));
    // No world pass has run since the edit, so this getter must take the new local position into
    // account by itself: 1 from the parent's x and 2 from the child's own y.
    EXPECT_EQ(scene->GetWorldPosition(child).x, 1.0f);
    EXPECT_EQ(scene->GetWorldPosition(child).y, 2.0f);
    scene->UpdateWorldTransforms();
    // The edit was made on one child, but the parent and the sibling count as changed too, since
    // the mark covers the whole tree below the root. The entity named other is a root of its own
    // and stays out, which leaves 3 changed entities.
    EXPECT_TRUE(scene->HasWorldChanged(parent));
    EXPECT_TRUE(scene->HasWorldChanged(child));
    EXPECT_TRUE(scene->HasWorldChanged(sibling));
    EXPECT_FALSE(scene->HasWorldChanged(other));
    EXPECT_EQ(scene->ChangedEntities().Size(), 3u);
    // Elements 12 and 13 hold the x and y of the translation. The previous matrix still shows the
    // child at y 0, the current one shows the edit.
    EXPECT_EQ(scene->GetPreviousWorldMatrix(child).m[13], 0.0f);
    EXPECT_EQ(scene->GetWorldMatrix(child).m[13], 2.0f);

    // A pass without edits has work to do as well: the previous matrix must catch up with the
    // current one and the changed list must become empty.
    scene->UpdateWorldTransforms();
    EXPECT_FALSE(scene->HasWorldChanged(child));
    EXPECT_EQ(scene->GetPreviousWorldMatrix(child).m[13], 2.0f);
    EXPECT_EQ(scene->ChangedEntities().Size(), 0u);

    // Moved in two passes running: each pass's previous matrix is the one the pass before made.
    for (f32 y : {5.0f, 7.0f, 9.0f})
    {
        // Read ahead of the edit, so it is 2, 5 and 7 in the three rounds while y is 5, 7 and 9.
        // The parent has no rotation or scale and sits at y 0, so the world y equals the local y
        // and can be compared exactly.
        const f32 before = scene->GetWorldMatrix(child).m[13];
        scene->SetLocalPosition(child, core::Float3(0, y, 0));
        scene->UpdateWorldTransforms();
        EXPECT_EQ(scene->GetPreviousWorldMatrix(child).m[13], before) << y;
        EXPECT_EQ(scene->GetWorldMatrix(child).m[13], y) << y;
    }
}

// A child that sits before its parent in the entity table waits for the parent's recompute: it is
// recomputed once, from the parent's new matrix, and its previous matrix is the one it showed.
TEST(SceneHierarchy, AChildBeforeItsParentInTheTableIsRecomputedOnce)
{
    auto scene = MakeScene();
    EntityHandle child = scene->CreateEntity("child");
    EntityHandle parent = scene->CreateEntity("parent");
    // The test proves something just when the child has the lower index, so it stops here if the
    // slots were handed out in another order.
    ASSERT_LT(child.index, parent.index);
    scene->SetParent(child, parent);
    scene->SetLocalPosition(child, core::Float3(1, 0, 0));
    scene->UpdateWorldTransforms();
    // The parent alone is edited. A loop in table order meets the child first, at a moment when
    // the parent's matrix is still the old one.
    scene->SetLocalPosition(parent, core::Float3(0, 3, 0));
    scene->UpdateWorldTransforms();
    // Two entities and two entries: a child computed before its parent and again after it would be
    // listed twice, and the second computation would replace its previous matrix with a
    // half-finished one. The count of the child's index below pins this down.
    EXPECT_EQ(scene->ChangedEntities().Size(), 2u);
    EXPECT_EQ(std::count(scene->ChangedEntities().begin(), scene->ChangedEntities().end(), child.index), 1);
    EXPECT_EQ(scene->GetPreviousWorldMatrix(child).m[12], 1.0f);
    EXPECT_EQ(scene->GetPreviousWorldMatrix(child).m[13], 0.0f);
    EXPECT_EQ(scene->GetWorldMatrix(child).m[13], 3.0f);
}

TEST(SceneHierarchy, KeepWorldUnderAMovedRotatedScaledParent)
{
    auto scene = MakeScene();
    EntityHandle parent = scene->CreateEntity("parent");
    EntityHandle child = scene->CreateEntity("child");
    scene->SetLocalTransform(parent, MovedRotatedScaled());
    core::Transform local;
    local.position = core::Float3(-1.0f, 4.0f, 0.5f);
    local.rotation = core::Quaternion::FromAxisAngle(core::Float3(0, 0, 1), 0.4f);
    scene->SetLocalTransform(child, local);
    // The child is still a root and no world pass has run, so the matrix is computed from the
    // local transforms rather than read from the cache.
    core::Float4x4 before = scene->ComputeWorldMatrix(child);

    // Keeping the world pose means the local transform is expressed anew in the parent's space.
    // The parent scales by 2, for example, so the child's local scale must become 0.5 to stay at 1
    // in the world. The tolerance allows for rounding in the inverse and the rotation.
    scene->SetParent(child, parent, true);
    EXPECT_LT(MaxDifference(scene->ComputeWorldMatrix(child), before), 1e-5f);
    scene->UpdateWorldTransforms();
    EXPECT_LT(MaxDifference(scene->GetWorldMatrix(child), before), 1e-5f);

    // Without a parent, local and world are the same thing, so the local transform itself must
    // give the old matrix. Rounding from both re-parentings has to fit in the one tolerance.
    scene->SetParent(child, EntityHandle(), true);
    EXPECT_LT(MaxDifference(scene->ComputeWorldMatrix(child), before), 1e-5f);
    EXPECT_LT(MaxDifference(scene->GetLocalTransform(child).ToMatrix(), before), 1e-5f);
}

TEST(SceneHierarchy, ActiveFlagsPropagateAndNotifySystems)
{
    Journal journal;
    auto scene = MakeScene();
    scene->CreateSystem<RecordingSystem>(&journal, "");
    EntityHandle root = scene->CreateEntity("root");
    EntityHandle child = scene->CreateEntity("child");
    EntityHandle grandchild = scene->CreateEntity("grandchild");
    EntityHandle off = scene->CreateEntity("off");
    scene->SetParent(child, root);
    scene->SetParent(grandchild, child);
    scene->SetParent(off, root);
    scene->SetActive(off, false);
    // Drops the entries from creating the entities and from switching off one of them, so that the
    // exact comparison below sees a single call.
    journal.clear();

    scene->SetActive(root, false);
    for (EntityHandle e : {root, child, grandchild, off})
        EXPECT_FALSE(scene->IsActive(e));
    EXPECT_TRUE(scene->IsActiveSelf(grandchild));
    // Three entities lose their active state, yet there is a single entry. Systems are told about
    // the entity that was set and not about those below it.
    EXPECT_EQ(journal, (Journal{"active 0 0"}));

    // An entity counts as active when its own flag and those of its ancestors are set. The one
    // named off keeps its own false flag, so it does not come back with the root.
    scene->SetActive(root, true);
    EXPECT_TRUE(scene->IsActive(grandchild));
    EXPECT_FALSE(scene->IsActive(off));

    journal.clear();
    u64 version = scene->HierarchyVersion();
    // Setting the value that is already there must neither notify systems nor change the version.
    scene->SetActive(root, true);
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(scene->HierarchyVersion(), version);

    // Re-parenting under an inactive entity deactivates the moved subtree.
    EntityHandle loose = scene->CreateEntity("loose");
    scene->SetParent(loose, off);
    EXPECT_FALSE(scene->IsActive(loose));
    EXPECT_TRUE(scene->IsActiveSelf(loose));

    // A sibling move into an inactive parent's list does the same; moving out among the roots
    // makes it active again.
    EntityHandle mover = scene->CreateEntity("mover");
    scene->MoveBefore(mover, loose);
    EXPECT_EQ(scene->GetParent(mover), off);
    EXPECT_FALSE(scene->IsActive(mover));
    scene->MoveBefore(mover, root);
    EXPECT_FALSE(scene->GetParent(mover).IsValid());
    EXPECT_TRUE(scene->IsActive(mover));
}

TEST(SceneHierarchy, DestroyedMiddleChildIsUnlinked)
{
    auto scene = MakeScene();
    EntityHandle p = scene->CreateEntity("p");
    EntityHandle a = scene->CreateEntity("a");
    EntityHandle b = scene->CreateEntity("b");
    EntityHandle c = scene->CreateEntity("c");
    // The three are appended in order, so b has a sibling on both sides. Destroying it must join a
    // to c, whereas destroying the first or last child would exercise one link only.
    for (EntityHandle e : {a, b, c})
        scene->SetParent(e, p);
    scene->DestroyEntity(b);
    EXPECT_EQ(scene->ChildCount(p), 2u);
    EXPECT_EQ(scene->GetNextSibling(a), c);
    EXPECT_EQ(scene->FindChildByName(p, "c"), c);
}

// Random re-parenting, sibling moves, transform edits, activations and destructions: after every
// world pass each cached world matrix equals the one computed from the local transforms.
TEST(SceneHierarchy, RandomEditsKeepTheWorldCacheExact)
{
    // The seeds are fixed, so a failure can be repeated with the same build, and the assertion
    // prints the seed and the step at which it happened.
    for (u64 seed = 1; seed <= 8; ++seed)
    {
        core::RandomGenerator random;
        random.Seed(seed, 17);
        auto scene = MakeScene();
        std::vector<EntityHandle> entities;
        // Returns an invalid handle about once in ten calls, and otherwise one of the handles ever
        // created. Destroyed entities are not taken out of the vector, so the edits below also
        // receive dead handles and must put up with them. Testing for an empty vector first keeps
        // the index range from becoming 0 to -1.
        auto pick = [&]() -> EntityHandle {
            if (entities.empty() || random.RangeInt(0, 9) == 0)
                return EntityHandle();
            return entities[static_cast<usize>(random.RangeInt(0, static_cast<i32>(entities.size()) - 1))];
        };
        for (int step = 0; step < 400; ++step)
        {
            // Two of the eight values create an entity, while destruction happens in a quarter of
            // its own case. That is about 1 step in 4 against 1 in 32, so the scene grows even
            // though destroying an entity takes its subtree along.
            switch (random.RangeInt(0, 7))
            {
            case 0:
            case 1:
                entities.push_back(scene->CreateEntity("e"));
                break;
            case 2:
                scene->SetParent(pick(), pick(), random.NextBool());
                break;
            case 3:
                scene->MoveBefore(pick(), pick(), random.NextBool());
                break;
            case 4:
            {
                core::Transform t;
                t.position = core::Float3(random.Range(-10, 10), random.Range(-10, 10), random.Range(-10, 10));
                t.rotation = core::Quaternion::FromYawPitchRoll(random.Range(-3, 3), random.Range(-3, 3),
                                                                random.Range(-3, 3));
                // One factor for the three axes avoids shear, and staying between 0.5 and 1.5
                // keeps the matrix invertible, which the edits that keep the world pose rely on.
                f32 s = random.Range(0.5f, 1.5f);
                t.scale = core::Float3(s, s, s);
                scene->SetLocalTransform(pick(), t);
                break;
            }
            case 5:
                scene->SetLocalPosition(pick(), core::Float3(random.Range(-5, 5), 0, random.Range(-5, 5)));
                break;
            case 6:
                if (random.RangeInt(0, 3) == 0)
                    scene->DestroyEntity(pick());
                break;
            default:
                // The cache is compared right after a pass, since edits made later leave it behind
                // the local transforms. Dead handles are skipped because the vector still holds
                // them.
                scene->UpdateWorldTransforms();
                for (EntityHandle e : entities)
                {
                    if (!scene->IsAlive(e))
                        continue;
                    ASSERT_LE(MaxDifference(scene->GetWorldMatrix(e), scene->ComputeWorldMatrix(e)), 1e-5f)
                        << "seed " << seed << " step " << step;
                }
                break;
            }
        }
    }
}

// A chain 300000 entities deep: every walk (dirty marking, the world pass, computing a world
// matrix, resource loading, destruction) works without running out of stack.
TEST(SceneHierarchy, VeryDeepChainIsWalkedWithoutRecursion)
{
    constexpr u32 kDepth = 300000;
    Journal journal;
    auto scene = MakeScene();
    EntityHandle deepest = scene->CreateEntity("deepest");
    EntityHandle top = deepest;
    // Each new top is inactive, so that re-parenting under it does not walk the chain again.
    for (u32 i = 1; i < kDepth; ++i)
    {
        // The chain grows from the bottom up. The first new parent deactivates the deepest entity;
        // from then on the moved top is inactive already, so its state does not change and no step
        // has to visit the chain below.
        EntityHandle above = scene->CreateEntity("");
        scene->SetActive(above, false);
        scene->SetParent(top, above);
        top = above;
    }
    scene->SetLocalPosition(top, core::Float3(0, 1, 0));
    scene->UpdateWorldTransforms();
    // The chain is inactive as a whole, yet the pass must report all of it: being inactive does
    // not exclude an entity from the transform update.
    EXPECT_EQ(scene->ChangedEntities().Size(), kDepth);
    EXPECT_EQ(scene->GetWorldPosition(deepest).y, 1.0f);
    // No pass runs between this edit and the read, so the new position has to reach the deepest
    // entity from the far end of the chain on demand.
    scene->SetLocalPosition(top, core::Float3(0, 2, 0));
    EXPECT_EQ(scene->GetWorldPosition(deepest).y, 2.0f);
    scene->LoadEntityResources(top, nullptr);

    // Added this late so that creating and linking 300000 entities is not recorded.
    scene->CreateSystem<RecordingSystem>(&journal, "");
    journal.clear();
    scene->DestroyEntity(top);
    EXPECT_EQ(scene->EntityCount(), 0);
    // One entry per entity is expected. Stopping here on a mismatch also keeps front() from being
    // called on an empty journal. The deepest entity comes first because children are reported
    // before their parents.
    ASSERT_EQ(journal.size(), kDepth);
    EXPECT_EQ(journal.front(), "destroyed deepest");
}

// A system that destroys the entity it is told about again, from inside the notification.
TEST(SceneHierarchy, DestroyingAgainFromTheNotificationFreesTheSlotOnce)
{
    struct Reentrant : RecordingSystem
    {
        using RecordingSystem::RecordingSystem;
        // The entity is in the middle of being destroyed when this runs, so the inner call must
        // find nothing left to do. Otherwise it would recurse without end or release the slot
        // twice.
        void OnEntityDestroyed(EntityHandle entity) override { scene->DestroyEntity(entity); }
    };
    auto scene = MakeScene();
    scene->CreateSystem<Reentrant>(nullptr, "");
    EntityHandle parent = scene->CreateEntity("parent");
    EntityHandle child = scene->CreateEntity("child");
    scene->SetParent(child, parent);
    scene->DestroyEntity(parent);
    EXPECT_EQ(scene->EntityCount(), 0);
    // Parent and child left two free slots, 0 and 1. A slot freed twice would be handed out twice
    // and a and b could share it. That c receives the new index 2 shows that exactly two slots
    // were waiting for reuse.
    EntityHandle a = scene->CreateEntity("a");
    EntityHandle b = scene->CreateEntity("b");
    EntityHandle c = scene->CreateEntity("c");
    EXPECT_NE(a.index, b.index);
    EXPECT_EQ(c.index, 2u);
}
