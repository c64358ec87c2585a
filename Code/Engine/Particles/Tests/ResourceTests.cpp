// The particle effect asset: its serialised form in both serializers, its reading rules, the clone
// components play, and its factory.

#include "ParticleTestSupport.h"
#include "SerializeSupport.h"
#include "TempFolder.h"

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/Log.h"
#include "Particles/ParticleEffectResource.h"
#include "Particles/ParticleTypes.h"
#include "Serialization/AssetCatalog.h"

#include <memory>
#include <string>
#include <vector>

using namespace particletest;

namespace
{
    // Every test in this file runs through this fixture, so the particle types and the resource
    // type are registered before anything is read. Reading a document builds each module from its
    // stored type id, and the id has to be known by then. SetUp runs once per test, so both
    // register calls must stand being repeated in one process.
    class ParticleEffectAsset : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            RegisterParticleTypes();
            RegisterParticleEffectResourceType();
        }
    };

    // A fresh resource holds an effect named "Effect" with no systems, so a test can tell what a
    // read brought in from what was there before.
    core::Ref<ParticleEffectResource> NewResource() { return Make<ParticleEffectResource>(); }

    // Two systems that differ from the defaults in every key, with modules and links.
    void Fill(ParticleEffect& effect)
    {
        effect.SetName(core::WideString("Sparks"));
        // The seed needs more than 32 bits, so a serializer that cut it to 32 would fail the seed
        // comparison in ExpectSame. The reference is used only until the second AddSystem at the
        // end, so nothing here depends on it outliving a growing list.
        ParticleSystem& a = *effect.AddSystem(64, 0x1234567890abull);
        a.name = core::WideString("core");
        a.desiredMode = SimulationMode::Auto;
        a.simulationSpace = ParticleSpace::Local;
        a.blendMode = ParticleBlendMode::Additive;
        a.renderMode = ParticleRenderMode::Mesh;
        a.textureRef = core::Guid(7, 8);
        a.meshRef = core::Guid(9, 10);
        a.meshScale = 2.5f;
        a.materialRefs.PushBack(core::Guid(11, 12));
        // An empty reference between the materials has to keep its slot. The factory test counts
        // on it: two entries go in, and two come out with the second one null.
        a.materialRefs.PushBack(core::Guid());
        a.sortParticles = true;
        a.softParticles = false;
        a.softDistance = 1.25f;
        a.trail.enabled = true;
        a.trail.maxPoints = 20;
        a.trail.trailColor = Float4(0.5f, 0.25f, 1.0f, 0.75f);
        a.flipbook.enabled = true;
        a.flipbook.columns = 4;
        a.flipbook.fps = 12.0f;
        a.prewarmTime = 1.0f;
        a.lodStartDistance = 10.0f;
        a.lodCullDistance = 50.0f;
        a.lodMinRate = 0.3f;
        a.emitter.mode = EmissionMode::ContinuousAndBurst;
        a.emitter.burstCount = 5;
        a.emitter.looping = false;
        // Gravity must stay the first behaviour and the lifetime the first initialiser: the round
        // trip test fetches index 0 of each list and casts it with an unchecked static_cast.
        auto gravity = Make<GravityBehavior>();
        gravity->multiplier = 3.0f;
        a.AddBehavior(gravity);
        a.AddBehavior(Make<DragBehavior>());
        auto lifetime = Make<LifetimeInitializer>();
        lifetime->lifetime = RangeFloat{2.0f, 3.0f};
        a.AddInitializer(lifetime);
        SubEmitterLink link;
        link.trigger = ParticleEventType::OnBirth;
        // Index 1 is the second system, which is added only at the end of this function. The link
        // is a plain index, so it can be set before its target exists.
        link.childSystemIndex = 1;
        link.spawnCount = 3;
        link.probability = 0.5f;
        link.inheritVelocity = true;
        link.velocityInheritFactor = 0.25f;
        link.inheritColor = true;
        a.subEmitters.PushBack(link);
        // The second system names no texture, mesh, material or module. It stands for the sparse
        // case, where the factory must give null handles and an empty material list.
        effect.AddSystem(8, 2)->emitter.isEmitting = false;
    }

    // Compares two effects setting by setting. The size checks are ASSERTs because the loops after
    // them index both sides with one counter. An ASSERT leaves only this helper, so the calling
    // test still runs on after a mismatch.
    void ExpectSame(const ParticleEffect& x, const ParticleEffect& y)
    {
        EXPECT_STREQ(x.Name().CStr(), y.Name().CStr());
        ASSERT_EQ(x.SystemCount(), y.SystemCount());
        for (i32 i = 0; i < x.SystemCount(); ++i)
        {
            const ParticleSystem& a = *x.System(i);
            const ParticleSystem& b = *y.System(i);
            EXPECT_EQ(a.MaxParticles(), b.MaxParticles());
            EXPECT_EQ(a.Seed(), b.Seed());
            EXPECT_STREQ(a.name.CStr(), b.name.CStr());
            EXPECT_EQ(a.desiredMode, b.desiredMode);
            EXPECT_EQ(a.simulationSpace, b.simulationSpace);
            EXPECT_EQ(a.blendMode, b.blendMode);
            EXPECT_EQ(a.renderMode, b.renderMode);
            EXPECT_EQ(a.textureRef, b.textureRef);
            EXPECT_EQ(a.meshRef, b.meshRef);
            EXPECT_EQ(a.meshScale, b.meshScale);
            ASSERT_EQ(a.materialRefs.Size(), b.materialRefs.Size());
            for (usize m = 0; m < a.materialRefs.Size(); ++m)
                EXPECT_EQ(a.materialRefs[m], b.materialRefs[m]);
            EXPECT_EQ(a.sortParticles, b.sortParticles);
            EXPECT_EQ(a.softParticles, b.softParticles);
            EXPECT_EQ(a.softDistance, b.softDistance);
            EXPECT_EQ(a.trail.enabled, b.trail.enabled);
            EXPECT_EQ(a.trail.maxPoints, b.trail.maxPoints);
            EXPECT_EQ(a.trail.trailColor.y, b.trail.trailColor.y);
            EXPECT_EQ(a.trail.trailColor.w, b.trail.trailColor.w);
            EXPECT_EQ(a.flipbook.enabled, b.flipbook.enabled);
            EXPECT_EQ(a.flipbook.columns, b.flipbook.columns);
            EXPECT_EQ(a.flipbook.fps, b.flipbook.fps);
            EXPECT_EQ(a.prewarmTime, b.prewarmTime);
            EXPECT_EQ(a.lodStartDistance, b.lodStartDistance);
            EXPECT_EQ(a.lodCullDistance, b.lodCullDistance);
            // Floats are compared exactly. 0.3 has no exact binary form, so the text form must
            // print enough digits to give the same float back.
            EXPECT_EQ(a.lodMinRate, b.lodMinRate);
            EXPECT_EQ(a.emitter.mode, b.emitter.mode);
            EXPECT_EQ(a.emitter.burstCount, b.emitter.burstCount);
            EXPECT_EQ(a.emitter.isEmitting, b.emitter.isEmitting);
            EXPECT_EQ(a.emitter.looping, b.emitter.looping);
            ASSERT_EQ(a.BehaviorCount(), b.BehaviorCount());
            // Modules are matched by type and position only, since their fields differ from kind
            // to kind. Callers that care about the values check them on their own, as the round
            // trip test does by comparing bytes.
            for (i32 m = 0; m < a.BehaviorCount(); ++m)
                EXPECT_EQ(a.Behavior(m)->GetType(), b.Behavior(m)->GetType());
            ASSERT_EQ(a.InitializerCount(), b.InitializerCount());
            for (i32 m = 0; m < a.InitializerCount(); ++m)
                EXPECT_EQ(a.Initializer(m)->GetType(), b.Initializer(m)->GetType());
            ASSERT_EQ(a.subEmitters.Size(), b.subEmitters.Size());
            for (usize l = 0; l < a.subEmitters.Size(); ++l)
            {
                const SubEmitterLink& p = a.subEmitters[l];
                const SubEmitterLink& q = b.subEmitters[l];
                EXPECT_EQ(p.trigger, q.trigger);
                EXPECT_EQ(p.childSystemIndex, q.childSystemIndex);
                EXPECT_EQ(p.spawnCount, q.spawnCount);
                EXPECT_EQ(p.probability, q.probability);
                EXPECT_EQ(p.inheritPosition, q.inheritPosition);
                EXPECT_EQ(p.inheritVelocity, q.inheritVelocity);
                EXPECT_EQ(p.velocityInheritFactor, q.velocityInheritFactor);
                EXPECT_EQ(p.inheritColor, q.inheritColor);
            }
        }
    }
} // namespace

TEST_F(ParticleEffectAsset, EveryKeyRoundTripsThroughBothSerializers)
{
    // False picks the binary form and true the XML form, as in Bytes and Read.
    for (bool text : {false, true})
    {
        core::Ref<ParticleEffectResource> source = NewResource();
        Fill(source->effect);
        const std::string bytes = Bytes(*source, text);
        core::Ref<ParticleEffectResource> read = NewResource();
        ASSERT_TRUE(Read(*read, bytes, text)) << text;
        ExpectSame(source->effect, read->effect);
        // The casts rely on the type checks ExpectSame has just made. The stored values are 3 for
        // the multiplier and 2 to 3 for the lifetime range.
        EXPECT_EQ(static_cast<GravityBehavior*>(read->effect.System(0)->Behavior(0))->multiplier, 3.0f);
        EXPECT_EQ(static_cast<LifetimeInitializer*>(read->effect.System(0)->Initializer(0))->lifetime.max, 3.0f);
        // Comparing the bytes also covers what ExpectSame does not look at, such as the drag
        // behaviour's own fields, because both writes go through the same Serialize.
        EXPECT_EQ(Bytes(*read, text), bytes) << "a second write gives the same bytes";

        // A second read into the same resource replaces the systems.
        ASSERT_TRUE(Read(*read, bytes, text));
        // Two and not four: the read drops the systems already held before it adds the stored
        // ones.
        EXPECT_EQ(read->effect.SystemCount(), 2);
    }
}

TEST_F(ParticleEffectAsset, AnEmptyEffectKeepsItsNameAndNoSystems)
{
    core::Ref<ParticleEffectResource> source = NewResource();
    EXPECT_STREQ(source->effect.Name().CStr(), "Effect");
    core::Ref<ParticleEffectResource> read = NewResource();
    // This system is there to be removed. Without it a count of 0 after the read would also fit a
    // reader that skips an empty array and leaves the old systems alone.
    read->effect.AddSystem(4, 1);
    ASSERT_TRUE(Read(*read, Bytes(*source, true), true));
    EXPECT_EQ(read->effect.SystemCount(), 0);
    EXPECT_STREQ(read->effect.Name().CStr(), "Effect");
}

TEST_F(ParticleEffectAsset, ASystemWithoutMaxParticlesReadsZero)
{
    core::Ref<ParticleEffectResource> source = NewResource();
    // 12345 is chosen to be easy to find in the text, and the seed of 5 does not contain it.
    source->effect.AddSystem(12345, 5);
    std::string text = Bytes(*source, true);
    const usize at = text.find("12345");
    ASSERT_NE(at, std::string::npos);
    // Cuts from the '<' that opens the tag before the number to just past the '>' of the closing
    // tag. In "<k>12345</k>" the number is at 3, open is 0, the closing tag starts at 8 and ends
    // at 11, so close is 12 and twelve characters go.
    const usize open = text.rfind('<', at);
    const usize close = text.find('>', text.find('<', at)) + 1;
    text.erase(open, close - open); // the whole "maxParticles" element
    ASSERT_EQ(text.find("maxParticles"), std::string::npos) << text;
    core::Ref<ParticleEffectResource> read = NewResource();
    // The result is left unchecked on purpose of the question asked here: what the system holds
    // afterwards, whether or not the read reports an error.
    Read(*read, text, true);
    ASSERT_EQ(read->effect.SystemCount(), 1);
    EXPECT_EQ(read->effect.System(0)->MaxParticles(), 0);
    // The seed is stored after the missing key, so getting 5 shows that reading went on past the
    // gap and did not take the seed for the capacity.
    EXPECT_EQ(read->effect.System(0)->Seed(), 5u);
}

// Builds a valid document, swaps one stored type id for that of a module from the other family,
// and reads it back. A reader that trusted the id alone would put an initialiser into the
// behaviour list.
TEST_F(ParticleEffectAsset, AnInitialiserAmongBehavioursEndsThatListWithNotSupported)
{
    for (bool text : {false, true})
    {
        std::string bytes;
        {
            core::Ref<ParticleEffectResource> source = NewResource();
            ParticleSystem& s = *source->effect.AddSystem(8, 1);
            s.AddInitializer(Make<LifetimeInitializer>());
            s.AddBehavior(Make<GravityBehavior>());
            s.AddBehavior(Make<DragBehavior>());
            bytes = Bytes(*source, text);
        }
        // Replace the drag behaviour's type id by the colour initialiser's (same width in both forms).
        const u64 dragId = core::TypeInfoOf<DragBehavior>()->id;
        const u64 colorId = core::TypeInfoOf<ColorInitializer>()->id;
        if (text)
        {
            // The text form holds the id as decimal digits. The replace removes as many characters
            // as the old number has and inserts the whole new one, so the two need not be equally
            // long.
            const std::string from = std::to_string(dragId);
            const std::string to = std::to_string(colorId);
            const usize at = bytes.find(from);
            ASSERT_NE(at, std::string::npos);
            bytes.replace(at, from.size(), to);
        }
        else
        {
            // The binary form is searched for the eight bytes of the id as they lie in memory,
            // which finds them only where the stored byte order is the host's own.
            const std::string from(reinterpret_cast<const char*>(&dragId), 8);
            const usize at = bytes.find(from);
            ASSERT_NE(at, std::string::npos);
            bytes.replace(at, 8, std::string(reinterpret_cast<const char*>(&colorId), 8));
        }
        core::Ref<ParticleEffectResource> read = NewResource();
        EXPECT_FALSE(Read(*read, bytes, text));
        ASSERT_EQ(read->effect.SystemCount(), 1) << text;
        // Initialisers are stored ahead of behaviours, so the lifetime initialiser has been read
        // in full before the swapped id is met.
        EXPECT_EQ(read->effect.System(0)->InitializerCount(), 1);
        // Gravity comes before the swapped entry and is kept. A failed read therefore leaves a
        // partly filled effect, and callers have to look at the result, not at whether systems are
        // present.
        EXPECT_EQ(read->effect.System(0)->BehaviorCount(), 1) << "the modules before it stay";
    }
}

TEST_F(ParticleEffectAsset, CopyToGivesAFreshCloneWithEverySetting)
{
    ParticleEffect source;
    Fill(source);
    // The source is played for 0.1 seconds first, so the clone is taken from an effect that has
    // been running and not from an untouched one.
    ParticleEffectPlayer player(&source);
    player.Update(0.1f, Float3());
    ParticleEffect clone(core::WideString("Effect"));
    // A system the clone already holds must give way. If CopyTo appended, the clone would have
    // three systems and the count check in ExpectSame would fail. The name "Effect" must likewise
    // turn into "Sparks".
    clone.AddSystem(2, 2);
    CopyTo(source, clone);
    ExpectSame(source, clone);
    EXPECT_EQ(clone.System(0)->Particles().Count(), 0) << "fresh runtime state";
    // The pointers must differ, so that a change to a module of the clone does not reach the
    // shared asset.
    EXPECT_NE(clone.System(0)->Behavior(0), source.System(0)->Behavior(0)) << "modules are copies";
}

TEST_F(ParticleEffectAsset, TheFactoryLoadsADocumentAndItsDependencyHandles)
{
    // The order of these locals matters when the test ends: they are destroyed in reverse, so the
    // manager goes before the catalog it points to, the catalog before the file system, and the
    // folder last.
    coretest::TempFolder folder;
    core::DirectoryFileSystem files(core::StringView(folder.Path().c_str()));
    core::AssetCatalog catalog(core::DefaultAllocator(), &files, core::SerializerFactory(&xml::XmlSerializerFactory),
                               ".xasset", core::FactoryRegistry::Get(), core::TypeRegistry::Get());
    const core::Guid id(0x20, 1);
    core::AssetEntry* entry =
        catalog.Root().CreateAssetWithGuid(id, core::StringView("Sparks"), *core::TypeInfoOf<ParticleEffectResource>());
    ASSERT_NE(entry, nullptr);
    core::Ref<ParticleEffectResource> source = NewResource();
    Fill(source->effect);
    ASSERT_EQ(entry->WriteDocument(*source), core::ErrorCode::Ok);

    resource::ResourceManager manager(core::DefaultAllocator(), &catalog, nullptr);
    ParticleEffectResourceFactory factory;
    EXPECT_EQ(factory.ProductType(), core::TypeInfoOf<ParticleEffectResource>());
    // The factory hands back a plain counted reference. The raw pointer taken from it by the cast
    // is valid only while loaded lives, and is null when the load gave nothing or another type.
    core::Ref<core::RefCounted> loaded = factory.Load(manager, *entry);
    auto* resource = dynamic_cast<ParticleEffectResource*>(loaded.Get());
    ASSERT_NE(resource, nullptr);
    ExpectSame(source->effect, resource->effect);
    // There is one texture slot per system, including the system that names none, so a system
    // index can be used directly.
    ASSERT_EQ(resource->textures.Size(), 2u);
    // Only the effect was created in this catalog, yet a named texture, mesh or material gives a
    // non-null result. Null marks a reference that was left empty.
    EXPECT_NE(resource->TextureOf(0).Get(), nullptr);
    EXPECT_EQ(resource->TextureOf(1).Get(), nullptr) << "no texture named";
    // Index 2 is one past the last system and gives null instead of reaching outside the list.
    // MaterialsOf(-1) below checks the other end, with an empty list.
    EXPECT_EQ(resource->TextureOf(2).Get(), nullptr);
    EXPECT_NE(resource->MeshOf(0).Get(), nullptr);
    ASSERT_EQ(resource->MaterialsOf(0).Size(), 2u);
    EXPECT_NE(resource->MaterialsOf(0)[0].Get(), nullptr);
    EXPECT_EQ(resource->MaterialsOf(0)[1].Get(), nullptr);
    EXPECT_EQ(resource->MaterialsOf(1).Size(), 0u);
    EXPECT_EQ(resource->MaterialsOf(-1).Size(), 0u);
}

TEST_F(ParticleEffectAsset, AStoredSystemCountReservesNothingBeyondTheBytes)
{
    core::Ref<ParticleEffectResource> source = NewResource();
    std::string bytes = Bytes(*source, false);
    ASSERT_GE(bytes.size(), 4u);
    const u32 zero = 0;
    // With no systems the 32-bit count is the last thing written. The check fails first if the
    // layout ever changes, before the replacement could overwrite some other field.
    ASSERT_EQ(bytes.compare(bytes.size() - 4, 4, std::string(reinterpret_cast<const char*>(&zero), 4)), 0)
        << "the empty systems array's count closes the document";
    // The count now claims 4294967295 systems while no byte follows it. A reader that reserved
    // room from the count would ask for a huge block; this one has to fail at the first system it
    // cannot read.
    bytes.replace(bytes.size() - 4, 4, "\xff\xff\xff\xff");
    core::Ref<ParticleEffectResource> read = NewResource();
    EXPECT_FALSE(Read(*read, bytes, false));
    EXPECT_EQ(read->effect.SystemCount(), 0);
}

namespace
{
    // The Warning lines of one category while it lives.
    struct CategoryWarnings final : core::LogSink
    {
        // The sink adds itself on construction and removes itself on destruction, so the logger
        // holds its pointer just as long as the object lives. It must stay in place, as a local in
        // the test does.
        explicit CategoryWarnings(const char* category) : m_category(category) { core::Logger::Get().AddSink(this); }
        ~CategoryWarnings() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            // The level must be exactly Warning, so lines of other levels are not counted. The
            // text is copied by length, because the view need not outlive this call.
            if (level == core::LogLevel::Warning && category == core::StringView(m_category))
                lines.emplace_back(message.Data(), message.Size());
        }
        // The pointer is kept, not the text, so the category has to outlive the sink. A string
        // literal does.
        const char* m_category;
        std::vector<std::string> lines;
    };

    // Three systems of a million and one of five: four million particles asked for in all.
    void FillGreedy(ParticleEffect& effect)
    {
        for (i32 i = 0; i < 3; ++i)
            effect.AddSystem(kMaxParticleCapacity, static_cast<u64>(i));
        // These five particles come after the budget is spent, so this system is read with a
        // capacity of 0. That is why its long prewarm brings no warning in the factory test.
        effect.AddSystem(5, 9)->prewarmTime = 60.0f;
    }
} // namespace

// Capacities read from a document are cut so the effect holds a million particles in all, the
// later systems giving way; what was cut writes back as read.
TEST_F(ParticleEffectAsset, AnEffectsTotalCapacityIsCutOnRead)
{
    core::Ref<ParticleEffectResource> source = NewResource();
    FillGreedy(source->effect);
    for (bool text : {false, true})
    {
        core::Ref<ParticleEffectResource> read = NewResource();
        ASSERT_TRUE(Read(*read, Bytes(*source, text), text)) << text;
        ASSERT_EQ(read->effect.SystemCount(), 4);
        // The budget is handed out in stored order. The first system takes the whole million and
        // the rest get 0, even the last one, which asks for only five.
        const i32 expected[] = {kMaxParticleCapacity, 0, 0, 0};
        for (i32 i = 0; i < 4; ++i)
            EXPECT_EQ(read->effect.System(i)->MaxParticles(), expected[i]) << i;
        // The figure is the sum of the capacities asked for, 3 x 1,000,000 + 5, and not the
        // difference from what was kept. It is 0 when nothing had to be cut.
        EXPECT_EQ(read->effect.CutCapacity(), 3000005);
        core::Ref<ParticleEffectResource> again = NewResource();
        ASSERT_TRUE(Read(*again, Bytes(*read, text), text));
        EXPECT_EQ(again->effect.CutCapacity(), 0) << "what was kept reads back whole";
    }
    // The edge of the limit, through CopyTo: 600,000 + 400,000 is exactly 1,000,000, so the second
    // system keeps all it asked for.
    ParticleEffect within;
    within.AddSystem(600000, 1);
    within.AddSystem(400000, 2);
    ParticleEffect clone;
    CopyTo(within, clone);
    EXPECT_EQ(clone.System(1)->MaxParticles(), 400000) << "exactly a million is kept";
    EXPECT_EQ(clone.CutCapacity(), 0);
}

#if defined(__SANITIZE_ADDRESS__)
// Declared by hand, as the AddressSanitizer runtime supplies it. The test is compiled only in
// builds with that sanitizer, since the function does not exist elsewhere.
extern "C" usize __sanitizer_get_current_allocated_bytes();

// Reading an effect and binding clones of it allocates nothing for particles: a stored capacity
// makes room only as particles spawn. Measured by what the heap holds.
TEST_F(ParticleEffectAsset, ReadingAndCloningAllocateNoParticleRoom)
{
    core::Ref<ParticleEffectResource> source = NewResource();
    // Four times 250,000 reaches the million exactly, so no capacity is cut and each copy asks for
    // as much as an effect may.
    for (i32 i = 0; i < 4; ++i)
        source->effect.AddSystem(250000, static_cast<u64>(i));
    const std::string bytes = Bytes(*source, false);
    // Taken after the source and its bytes exist, so the difference counts only the resource read
    // and the eight clones, which are all still alive at the second measurement.
    const usize before = __sanitizer_get_current_allocated_bytes();
    core::Ref<ParticleEffectResource> read = NewResource();
    ASSERT_TRUE(Read(*read, bytes, false));
    std::vector<std::unique_ptr<ParticleEffect>> clones;
    for (i32 i = 0; i < 8; ++i)
    {
        clones.push_back(std::make_unique<ParticleEffect>(core::WideString("Effect")));
        CopyTo(read->effect, *clones.back());
    }
    const usize held = __sanitizer_get_current_allocated_bytes() - before;
    // Streams made at capacity would hold 20 MB for each of the nine copies.
    EXPECT_LT(held, usize(1) << 20);

    ParticleSystem& played = *clones[0]->System(0);
    // The rate is set to 0 and Spawn is called directly, so exactly 100 particles are live. Room
    // doubles up to 128, the first power of two that holds them, far below the capacity of
    // 250,000.
    played.emitter.spawnRate = 0.0f;
    played.Spawn(100);
    EXPECT_EQ(played.Particles().Count(), 100);
    EXPECT_EQ(played.Particles().Allocated(), 128) << "room for the live particles, doubling";
}
#endif

// The factory names the asset when it cuts a capacity or a prewarm.
TEST_F(ParticleEffectAsset, TheFactoryWarnsNamingTheAssetWhenItCutsWork)
{
    coretest::TempFolder folder;
    core::DirectoryFileSystem files(core::StringView(folder.Path().c_str()));
    core::AssetCatalog catalog(core::DefaultAllocator(), &files, core::SerializerFactory(&xml::XmlSerializerFactory),
                               ".xasset", core::FactoryRegistry::Get(), core::TypeRegistry::Get());
    core::AssetEntry* entry =
        catalog.Root().CreateAssetWithGuid(core::Guid(0x21, 2), core::StringView("Greedy"), *core::TypeInfoOf<ParticleEffectResource>());
    ASSERT_NE(entry, nullptr);
    core::Ref<ParticleEffectResource> source = NewResource();
    FillGreedy(source->effect);
    // System 0 keeps its capacity, so its prewarm is real work and gets cut with a warning, unlike
    // that of the last system.
    source->effect.System(0)->prewarmTime = 60.0f;
    ASSERT_EQ(entry->WriteDocument(*source), core::ErrorCode::Ok);

    resource::ResourceManager manager(core::DefaultAllocator(), &catalog, nullptr);
    ParticleEffectResourceFactory factory;
    // Created just before the load, so warnings from building and writing the document are not
    // counted.
    CategoryWarnings warnings("Particles");
    core::Ref<core::RefCounted> loaded = factory.Load(manager, *entry);
    ASSERT_NE(dynamic_cast<ParticleEffectResource*>(loaded.Get()), nullptr);
    // An ASSERT, because the checks below index both lines. The order counts too: the capacity
    // line comes first, then the prewarm line.
    ASSERT_EQ(warnings.lines.size(), 2u) << "the capacity, then system 0's prewarm; system 3 holds nothing to warm";
    EXPECT_NE(warnings.lines[0].find("Greedy"), std::string::npos) << warnings.lines[0];
    EXPECT_NE(warnings.lines[0].find("3000005"), std::string::npos) << warnings.lines[0];
    EXPECT_NE(warnings.lines[1].find("Greedy"), std::string::npos) << warnings.lines[1];
    EXPECT_NE(warnings.lines[1].find("system 0"), std::string::npos) << warnings.lines[1];
    EXPECT_NE(warnings.lines[1].find("4 steps"), std::string::npos) << warnings.lines[1];
}
