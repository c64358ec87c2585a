/*
 * Pins down how ParticleStorage keeps three sizes apart: the capacity fixed at construction, the
 * count of live particles, and the room its streams have allocated. SetCount drives the other two
 * towards the capacity and never past it, while removal swaps particles between slots. Ages serve
 * as identity marks, so a test can tell which particle sits in which slot after a removal, a move
 * or a growth of the room. One test reaches the storage through a ParticleSystem, where a change
 * of capacity drops the particles but must bring back the streams its modules need.
 */
#include "Particles/ParticleEffect.h"
#include "Particles/ParticleModules.h"

#include <gtest/gtest.h>

using namespace particles;

namespace
{
    // Marks three particles A, B, C by their age (1, 2, 3).
    void FillThree(ParticleStorage& storage)
    {
        // The count has to be set before the ages are written: a new storage has no room at all
        // until SetCount makes it.
        storage.SetCount(3);
        for (i32 i = 0; i < 3; ++i)
            (*storage.Ages())[i] = static_cast<f32>(i + 1);
    }
} // namespace

TEST(ParticleStorage, StartsWithPositionAgeAndLifetimeZeroed)
{
    ParticleStorage storage(4);
    EXPECT_EQ(storage.Count(), 0);
    EXPECT_EQ(storage.Capacity(), 4);
    // Three streams exist from construction, at ids 0, 5 and 6. The others stay null until
    // AddStream asks for them.
    for (u32 id = 0; id < kMaxParticleStreams; ++id)
        EXPECT_EQ(storage.Stream(id) != nullptr, id == 0 || id == 5 || id == 6) << id;
    ASSERT_NE(storage.Positions(), nullptr);
    ASSERT_NE(storage.Ages(), nullptr);
    ASSERT_NE(storage.Lifetimes(), nullptr);
    EXPECT_EQ(storage.Allocated(), 0) << "no room is made before the first particle";
    storage.SetCount(4);
    for (i32 i = 0; i < 4; ++i)
    {
        EXPECT_TRUE(Float3::Equals((*storage.Positions())[i], Float3()));
        EXPECT_EQ((*storage.Ages())[i], 0.0f);
    }
}

TEST(ParticleStorage, FirstKindOfAStreamStays)
{
    ParticleStorage storage(2);
    storage.AddStream(ParticleStreamId::Velocity, ParticleStreamKind::Float);
    // The second request names the same id with another kind and changes nothing. Velocities()
    // needs Float3, so it returns null here, while FloatStream(1) finds the stream.
    storage.AddStream(ParticleStreamId::Velocity, ParticleStreamKind::Float3);
    ASSERT_NE(storage.Stream(1), nullptr);
    EXPECT_EQ(storage.Stream(1)->Kind(), ParticleStreamKind::Float);
    EXPECT_EQ(storage.Velocities(), nullptr);
    EXPECT_NE(storage.FloatStream(1), nullptr);
}

TEST(ParticleStorage, StreamIdsBeyondTheTableAndUnknownKindsAddNothing)
{
    ParticleStorage storage(2);
    // Id 63 is the last one in the table, so 64 and 255 fall outside it. Id 20 is valid, but 5 is
    // not a known kind.
    storage.AddStream(63, ParticleStreamKind::Int);
    storage.AddStream(64, ParticleStreamKind::Float);
    storage.AddStream(255, ParticleStreamKind::Float);
    storage.AddStream(20, static_cast<ParticleStreamKind>(5));
    EXPECT_NE(storage.Stream(63), nullptr);
    EXPECT_EQ(storage.Stream(64), nullptr);
    EXPECT_EQ(storage.Stream(255), nullptr);
    EXPECT_EQ(storage.Stream(20), nullptr);
}

TEST(ParticleStorage, CapacitiesAreClampedIntoTheStoredRange)
{
    struct Case
    {
        i32 requested;
        i32 capacity;
    };
    const Case cases[] = {{-5, 0}, {0, 0}, {7, 7}, {kMaxParticleCapacity, kMaxParticleCapacity}, {2147483647, kMaxParticleCapacity}};
    for (const Case& c : cases)
    {
        ParticleStorage storage(c.requested);
        EXPECT_EQ(storage.Capacity(), c.capacity) << c.requested;
        EXPECT_EQ(storage.Positions()->Capacity(), static_cast<u32>(c.capacity));
    }
}

TEST(ParticleStorage, RemovalSwapsTheLastParticleIn)
{
    ParticleStorage storage(3);
    FillThree(storage);
    // Ages 1, 2, 3 become 3, 2: slot 0 now holds another particle, so code that keeps a slot index
    // across a removal would follow the wrong one.
    storage.RemoveParticle(0);
    ASSERT_EQ(storage.Count(), 2);
    EXPECT_EQ((*storage.Ages())[0], 3.0f);
    EXPECT_EQ((*storage.Ages())[1], 2.0f);

    // Removing the last slot has nothing to swap in, and slot 0 keeps its 3.
    storage.RemoveParticle(1);
    EXPECT_EQ(storage.Count(), 1);
    EXPECT_EQ((*storage.Ages())[0], 3.0f);
}

TEST(ParticleStorage, RemoveExpiredWalksBackwardsAndNormalizedAgeStaysInRange)
{
    ParticleStorage storage(4);
    storage.SetCount(4);
    const f32 ages[] = {1.0f, 0.5f, 2.0f, 0.0f};
    // The last particle has lifetime 0, so its normalized age must come out as 1 instead of the
    // NaN that 0 / 0 gives.
    const f32 lifetimes[] = {1.0f, 1.0f, 1.0f, 0.0f};
    for (i32 i = 0; i < 4; ++i)
    {
        (*storage.Ages())[i] = ages[i];
        (*storage.Lifetimes())[i] = lifetimes[i];
    }
    EXPECT_EQ(storage.NormalizedAge(1), 0.5f);
    EXPECT_EQ(storage.NormalizedAge(2), 1.0f);
    EXPECT_EQ(storage.NormalizedAge(3), 1.0f);
    // Slots 3 and 2 go first, then slot 0, whose age equals its lifetime and counts as expired,
    // and the survivor with age 0.5 swaps in. A forward walk would swap slot 3 into slot 0 and
    // could step past it unchecked.
    storage.RemoveExpired();
    ASSERT_EQ(storage.Count(), 1);
    EXPECT_EQ((*storage.Ages())[0], 0.5f);
}

TEST(ParticleStorage, MoveTakesTheStreams)
{
    ParticleStorage a(3);
    FillThree(a);
    ParticleStorage b(std::move(a));
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(a.Stream(0), nullptr);
    EXPECT_EQ(b.Count(), 3);
    a = std::move(b);
    EXPECT_EQ(a.Count(), 3);
    EXPECT_EQ((*a.Ages())[2], 3.0f);
}

TEST(ParticleStorage, SystemCapacityChanges)
{
    ParticleEffect effect;
    ParticleSystem* system = effect.AddSystem(100, 1);
    system->Spawn(5);
    ASSERT_EQ(system->Particles().Count(), 5);
    system->SetMaxParticles(100);
    EXPECT_EQ(system->Particles().Count(), 5) << "the same capacity keeps the particles";
    // A capacity of 0 is raised to 1, and since that differs from 100 the five particles are
    // dropped.
    system->SetMaxParticles(0);
    EXPECT_EQ(system->MaxParticles(), 1);
    EXPECT_EQ(system->Particles().Capacity(), 1);
    EXPECT_EQ(system->Particles().Count(), 0);
    system->Spawn(5);
    system->SetMaxParticles(200);
    EXPECT_EQ(system->Particles().Count(), 0);

    // The new storage gets the streams of every initialiser and behaviour again.
    system->AddInitializer(core::MakeRef<SizeInitializer>(core::DefaultAllocator()));
    system->AddBehavior(core::MakeRef<DragBehavior>(core::DefaultAllocator()));
    system->SetMaxParticles(300);
    EXPECT_NE(system->Particles().Sizes(), nullptr);
    EXPECT_NE(system->Particles().Velocities(), nullptr);
    EXPECT_EQ(system->Particles().Colors(), nullptr); // no module asked for colours
}

// Streams hold room for the particles that have lived, not for the capacity: a million-particle
// storage starts empty and doubles its room as the count rises, keeping every particle's values.
TEST(ParticleStorage, RoomGrowsWithTheCountNotTheCapacity)
{
    ParticleStorage storage(kMaxParticleCapacity);
    storage.AddStream(ParticleStreamId::Velocity, ParticleStreamKind::Float3);
    EXPECT_EQ(storage.Allocated(), 0);
    EXPECT_EQ(storage.Positions()->Allocated(), 0u);
    storage.SetCount(1);
    EXPECT_EQ(storage.Allocated(), 32);
    (*storage.Ages())[0] = 7.0f;
    // The first room is 32 slots, and 33 particles double it to 64. For 1000 the double, 128, is
    // too small, so the room becomes exactly 1000.
    storage.SetCount(33);
    EXPECT_EQ(storage.Allocated(), 64);
    storage.SetCount(1000);
    EXPECT_EQ(storage.Allocated(), 1000) << "a jump past double takes what it needs";
    EXPECT_EQ((*storage.Ages())[0], 7.0f);
    EXPECT_EQ((*storage.Ages())[999], 0.0f) << "new room is zeroed";
    storage.AddStream(ParticleStreamId::Color, ParticleStreamKind::Float4);
    ASSERT_NE(storage.Colors(), nullptr);
    EXPECT_EQ(storage.Colors()->Allocated(), 1000u) << "a stream added later matches the room";
    EXPECT_EQ(storage.Velocities()->Allocated(), 1000u);
    storage.SetCount(0);
    EXPECT_EQ(storage.Allocated(), 1000) << "room is kept for the next particles";

    ParticleStorage small(40);
    small.SetCount(33);
    EXPECT_EQ(small.Allocated(), 33);
    // Doubling 33 would give 66, which the capacity cuts to 40.
    small.SetCount(34);
    EXPECT_EQ(small.Allocated(), 40) << "doubling stops at the capacity";
    small.SetCount(41);
    EXPECT_EQ(small.Count(), 40);
}
