/*
 * Tests how audio clips, cues and bus layouts are stored, how factories turn them into runtime
 * resources, and how the subsystem and the reflected script methods play them. Every test runs
 * once per row of kEncodings. Storage tests pass documents through a memory stream with RoundTrip,
 * often writing or reading one side by hand to pin down the key order. Loading and playback tests
 * build an AssetWorld, which puts a catalog in a temporary folder behind a resource manager.
 * Engines run with forceNullMode set, and the tests move time on by calling Update.
 */
#include "Audio/AudioAssets.h"
#include "Audio/AudioEngine.h"
#include "Audio/AudioScript.h"
#include "Audio/AudioSubsystem.h"
#include "AudioTestSupport.h"

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/IO/Stream.h"
#include "Core/Runtime/ServiceContext.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Resource/ResourceFactory.h"
#include "Resource/ResourceFactorySet.h"
#include "Resource/ResourceHandle.h"
#include "Resource/ResourceManager.h"
#include "ScriptFacades/ScriptRunServices.h"
#include "Serialization/AssetCatalog.h"
#include "Serialization/BinarySerializer.h"
#include "TempFolder.h"
#include "Xml/XmlSerializer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace audio;

namespace
{
    // One way to store documents. The name becomes the test's suffix, the factory makes the reader
    // or writer, and the extension is handed to the catalog in AssetWorld.
    struct Encoding
    {
        const char* name;
        core::UniquePtr<core::SerializerHandle> (*factory)(core::Stream&, core::SerializeMode);
        const char* extension;
    };

    // Adding a row here runs the whole suite, catalog tests included, with that serializer.
    const Encoding kEncodings[] = {
        {"Xml", &xml::XmlSerializerFactory, ".xasset"},
        {"Binary", &core::BinarySerializerFactory, ".basset"},
    };

    class AudioAssets : public ::testing::TestWithParam<Encoding>
    {
    protected:
        // Writes through `write`, then reads the bytes back through `read`; false when the read failed.
        bool RoundTrip(const std::function<void(core::Serializer&)>& write, const std::function<void(core::Serializer&)>& read)
        {
            // One stream serves both directions, so the reader sees exactly the bytes the writer
            // produced.
            core::MemoryStream stream;
            {
                // The inner scope destroys the writer before the stream is rewound and read.
                // Finish has to come after the last field and before that rewind.
                core::UniquePtr<core::SerializerHandle> handle = GetParam().factory(stream, core::SerializeMode::Write);
                write(*handle->serializer);
                // A write error fails the test here without stopping it, so the returned bool
                // speaks for the read alone.
                EXPECT_TRUE(handle->serializer->Ok());
                handle->Finish(stream);
            }
            stream.Seek(0, core::SeekOrigin::Begin);
            core::UniquePtr<core::SerializerHandle> handle = GetParam().factory(stream, core::SerializeMode::Read);
            // A serializer that refuses the content at construction counts as a failed read, just
            // like one that fails on a field later.
            if (!handle || handle->serializer == nullptr)
                return false;
            read(*handle->serializer);
            return handle->serializer->Ok();
        }
    };

    // Writes one bus by hand in the key order AudioBusLayoutSource reads: volume, muted, effect
    // count, then seven keys per effect. A change to the stored order has to be made here too.
    void WriteBus(core::Serializer& s, f32 volume, bool muted, u32 effects)
    {
        s.Field("volume", volume);
        s.Field("muted", muted);
        s.Field("effectCount", effects);
        for (u32 i = 0; i < effects; ++i)
        {
            // Kind and frequency depend on the index, giving 1 at 100 Hz and 2 at 200 Hz, so a
            // test can tell the effects apart. The other fields are written with the struct's
            // defaults.
            AudioBusEffectDesc e;
            e.kind = static_cast<u8>(i + 1);
            e.frequencyHz = 100.0f * static_cast<f32>(i + 1);
            s.Field("kind", e.kind);
            s.Field("frequencyHz", e.frequencyHz);
            s.Field("delaySeconds", e.delaySeconds);
            s.Field("delayDecay", e.delayDecay);
            s.Field("roomSize", e.roomSize);
            s.Field("damping", e.damping);
            s.Field("wetLevel", e.wetLevel);
        }
    }
} // namespace

// Reads the written document key by key instead of through the source class, so a matching mistake
// in both directions of Serialize would still show.
TEST_P(AudioAssets, DefaultLayoutWritesFourPlainBuses)
{
    AudioBusLayoutSource source;
    ASSERT_TRUE(RoundTrip([&](core::Serializer& s) { source.Serialize(s); },
                          [&](core::Serializer& s) {
                              u32 busCount = 0;
                              s.Field("busCount", busCount);
                              EXPECT_EQ(busCount, 4u);
                              for (int b = 0; b < 4; ++b)
                              {
                                  // The locals start at values other than the expected ones, so a
                                  // read that leaves them untouched fails the checks.
                                  f32 volume = 0;
                                  bool muted = true;
                                  u32 effects = 9;
                                  s.Field("volume", volume);
                                  s.Field("muted", muted);
                                  s.Field("effectCount", effects);
                                  EXPECT_FLOAT_EQ(volume, 1.0f);
                                  EXPECT_FALSE(muted);
                                  // With a count of 0 no effect keys are stored, so the next key
                                  // is the following bus's volume or, after the fourth bus,
                                  // customBusCount.
                                  EXPECT_EQ(effects, 0u);
                              }
                              u32 custom = 9;
                              s.Field("customBusCount", custom);
                              EXPECT_EQ(custom, 0u);
                          }));
}

// The layout has four fixed buses whatever count a document states. A smaller count leaves the
// remaining buses at their defaults, and a larger one must not make the reader take more than
// four.
TEST_P(AudioAssets, BusCountBelowAndAboveFour)
{
    AudioBusLayoutSource two;
    ASSERT_TRUE(RoundTrip(
        [](core::Serializer& s) {
            // Only buses 0 and 1 are stored. Buses 2 and 3 must come out with volume 1 and no
            // effects.
            u32 count = 2;
            s.Field("busCount", count);
            WriteBus(s, 0.5f, true, 1);
            WriteBus(s, 0.25f, false, 0);
            u32 custom = 0;
            s.Field("customBusCount", custom);
        },
        [&](core::Serializer& s) { two.Serialize(s); }));
    EXPECT_FLOAT_EQ(two.layout.buses[0].volume, 0.5f);
    EXPECT_TRUE(two.layout.buses[0].muted);
    ASSERT_EQ(two.layout.buses[0].effects.Size(), 1u);
    EXPECT_FLOAT_EQ(two.layout.buses[1].volume, 0.25f);
    EXPECT_FLOAT_EQ(two.layout.buses[2].volume, 1.0f);
    EXPECT_TRUE(two.layout.buses[3].effects.IsEmpty());

    AudioBusLayoutSource nine;
    ASSERT_TRUE(RoundTrip(
        [](core::Serializer& s) {
            // The count says nine but four buses follow, then the custom bus count. The read
            // succeeds only if the reader stops after the fourth.
            u32 count = 9;
            s.Field("busCount", count);
            for (int b = 0; b < 4; ++b)
                WriteBus(s, 0.1f * static_cast<f32>(b + 1), false, 0);
            u32 custom = 1;
            s.Field("customBusCount", custom);
            // A custom bus is stored as its name and parent followed by the same keys as a fixed
            // bus.
            core::WideString name("Amb"), parent("music");
            s.Field("name", name);
            s.Field("parent", parent);
            WriteBus(s, 0.7f, true, 2);
        },
        [&](core::Serializer& s) { nine.Serialize(s); }));
    // The fourth bus was written with 0.1 * (3 + 1) = 0.4, so this shows that the last fixed bus
    // was read from its own place.
    EXPECT_FLOAT_EQ(nine.layout.buses[3].volume, 0.4f);
    ASSERT_EQ(nine.layout.customBuses.Size(), 1u);
    EXPECT_EQ(nine.layout.customBuses[0].name.View(), core::StringView("Amb"));
    EXPECT_EQ(nine.layout.customBuses[0].effects.Size(), 2u);
    // Effect 1 was written with 100 * 2 = 200 Hz, so the effects kept their order.
    EXPECT_FLOAT_EQ(nine.layout.customBuses[0].effects[1].frequencyHz, 200.0f);
}

// Reading into a source that already holds data must replace that data: three effects shrink to
// the single stored one.
TEST_P(AudioAssets, EffectListsAreResizedToTheStoredCount)
{
    AudioBusLayoutSource source;
    source.layout.buses[0].effects.Resize(3);
    // A value unlike the default, so that anything left over from before the read can be noticed
    // below.
    source.layout.buses[0].effects[0].wetLevel = 0.9f;
    ASSERT_TRUE(RoundTrip(
        [](core::Serializer& s) {
            u32 count = 1;
            s.Field("busCount", count);
            WriteBus(s, 1.0f, false, 1);
            u32 custom = 0;
            s.Field("customBusCount", custom);
        },
        [&](core::Serializer& s) { source.Serialize(s); }));
    ASSERT_EQ(source.layout.buses[0].effects.Size(), 1u);
    EXPECT_EQ(source.layout.buses[0].effects[0].kind, 1);
    // WriteBus stored the struct's default of 0.4, which must have replaced the 0.9 set above.
    EXPECT_FLOAT_EQ(source.layout.buses[0].effects[0].wetLevel, 0.4f);
}

// A damaged document can state any count. The read has to fail when the promised elements are
// missing, and must not first allocate room for all of them.
TEST_P(AudioAssets, HugeStoredCountsFailTheReadWithoutGrowing)
{
    struct Case
    {
        // The key whose count is inflated. The cases cover counts far beyond reason, and also
        // kMaxStoredEffects itself with no elements behind it.
        const char* key;
        u32 count;
    } cases[] = {{"effectCount", 1u << 30}, {"customBusCount", 0xFFFFFFFFu}, {"effectCount", kMaxStoredEffects}};
    for (const Case& c : cases)
    {
        AudioBusLayoutSource source;
        const bool ok = RoundTrip(
            [&](core::Serializer& s) {
                u32 busCount = 1;
                s.Field("busCount", busCount);
                f32 volume = 1;
                bool muted = false;
                s.Field("volume", volume);
                s.Field("muted", muted);
                // For the custom bus case the effect count stays 0, so the reader gets past the
                // one stored bus and reaches the bad custom count.
                u32 effects = std::string(c.key) == "effectCount" ? c.count : 0;
                s.Field("effectCount", effects);
                if (std::string(c.key) == "customBusCount")
                {
                    u32 custom = c.count;
                    s.Field("customBusCount", custom);
                }
                // Nothing follows: the stored count promises more than the document holds.
            },
            [&](core::Serializer& s) { source.Serialize(s); });
        EXPECT_FALSE(ok) << c.key << " " << c.count;
        // One element is tolerated because a reader may append an effect before finding that its
        // keys are missing. A container sized from the stored count would fail this check.
        EXPECT_LE(source.layout.buses[0].effects.Size(), 1u);
        EXPECT_TRUE(source.layout.customBuses.IsEmpty());
    }

    SoundCueSource cue;
    EXPECT_FALSE(RoundTrip(
        [](core::Serializer& s) {
            // This fits in a u32 but is above the largest signed 32-bit value, so it would turn
            // negative in an int.
            u32 count = 4000000000u;
            s.Field("variantCount", count);
        },
        [&](core::Serializer& s) { cue.Serialize(s); }));
    EXPECT_TRUE(cue.variants.IsEmpty());
}

// Writes and reads with the same class, so this covers values surviving the trip, while the key
// order is pinned by the tests that read by hand.
TEST_P(AudioAssets, SourcesRoundTrip)
{
    AudioClipSource clip;
    clip.channels = 2;
    clip.sampleRate = 44100;
    clip.frameCount = 1234;
    clip.gain = 0.5f;
    clip.loop = true;
    clip.loopStartFrame = 10;
    clip.stream = true;
    clip.containerExtension = core::WideString(core::StringView("ogg"));
    AudioClipSource clipBack;
    ASSERT_TRUE(RoundTrip([&](core::Serializer& s) { clip.Serialize(s); }, [&](core::Serializer& s) { clipBack.Serialize(s); }));
    EXPECT_EQ(clipBack.frameCount, 1234u);
    EXPECT_TRUE(clipBack.loop);
    EXPECT_EQ(clipBack.containerExtension.View(), core::StringView("ogg"));

    SoundCueSource cue;
    cue.variants.PushBack({core::Guid(1, 2), 0.5f});
    // A variant without a clip is legal content and must keep its place and weight.
    cue.variants.PushBack({core::Guid(), 2.0f});
    cue.mode = 2;
    cue.pitchMin = 0.9f;
    SoundCueSource cueBack;
    // The target starts with more variants than are stored, so the size check below proves that
    // the surplus ones are dropped.
    cueBack.variants.Resize(5);
    ASSERT_TRUE(RoundTrip([&](core::Serializer& s) { cue.Serialize(s); }, [&](core::Serializer& s) { cueBack.Serialize(s); }));
    ASSERT_EQ(cueBack.variants.Size(), 2u);
    EXPECT_EQ(cueBack.variants[0].clip, core::Guid(1, 2));
    EXPECT_FLOAT_EQ(cueBack.variants[1].weight, 2.0f);
    EXPECT_EQ(cueBack.mode, 2);
    EXPECT_FLOAT_EQ(cueBack.pitchMin, 0.9f);
}

namespace
{
    // A catalog in a temporary folder with the audio factories on a manager.
    class AssetWorld
    {
    public:
        // Builds the layers from the bottom up: folder, file system, catalog, manager, factories.
        // The encoding selects the catalog's serializer and file extension.
        explicit AssetWorld(const Encoding& encoding) : m_fileSystem(core::StringView(m_folder.Path().c_str()))
        {
            // Registered before the catalog is built, because the catalog works with the factory
            // and type registries to turn stored documents back into objects.
            RegisterAudioAssetTypes();
            m_catalog = std::make_unique<core::AssetCatalog>(core::DefaultAllocator(), &m_fileSystem,
                                                             core::SerializerFactory(encoding.factory), encoding.extension,
                                                             core::FactoryRegistry::Get(), core::TypeRegistry::Get());
            m_manager = std::make_unique<resource::ResourceManager>(core::DefaultAllocator(), m_catalog.get(), nullptr);
            resource::FactoryServices services;
            for (const resource::ResourceFactoryDescriptor& d : AudioResourceGroup().Factories())
            {
                // The world owns the factories and the manager receives plain pointers to them, so
                // m_factories has to outlive the manager's use of them.
                m_factories.push_back(d.Create(core::DefaultAllocator(), services));
                m_manager->AddFactory(m_factories.back().Get());
            }
        }
        ~AssetWorld()
        {
            // The manager goes first because it points at the factories. The catalog and file
            // system it works through are destroyed afterwards as members.
            m_manager.reset();
            m_factories.clear();
        }

        // Creates an entry of the document's own type under the root and writes the document at
        // once. Later changes to the document do not reach the entry, so tests reuse one source
        // for several entries. The returned entry is used to attach a sidecar.
        core::AssetEntry* Add(const core::Guid& id, const char* name, core::ISerializable& document)
        {
            core::AssetEntry* entry = m_catalog->Root().CreateAssetWithGuid(id, name, *document.GetType());
            EXPECT_EQ(entry->WriteDocument(document), core::ErrorCode::Ok);
            return entry;
        }

        template <class T>
        core::Ref<T> Load(const core::Guid& id)
        {
            // An empty result stands for both failures: the manager gave no handle, or the loaded
            // instance is not a T. Tests use it to check refused loads without telling the two
            // apart.
            core::Ref<resource::ResourceHandle> handle = m_manager->Load(*core::TypeInfoOf<T>(), id);
            if (!handle)
                return {};
            return core::Ref<T>(core::Cast<T>(handle->Instance()));
        }

        core::AssetCatalog& Catalog() { return *m_catalog; }
        resource::ResourceManager& Manager() { return *m_manager; }

    private:
        // The order of these members matters. Each layer uses ones declared above it, and members
        // are built from top to bottom and destroyed in reverse.
        coretest::TempFolder m_folder;
        core::DirectoryFileSystem m_fileSystem;
        std::unique_ptr<core::AssetCatalog> m_catalog;
        std::vector<core::UniquePtr<resource::ResourceFactory>> m_factories;
        std::unique_ptr<resource::ResourceManager> m_manager;
    };

    // The span only borrows the vector's memory, so the vector must live until the call using the
    // span returns.
    core::Span<const u8> Bytes(const std::vector<u8>& v) { return core::Span<const u8>(v.data(), v.size()); }
} // namespace

// Covers a clip's encoded data when the sidecar is filled, empty or absent, and the streamed clip,
// which defers the question until its source is opened.
TEST_P(AudioAssets, ClipFactoryReadsTheDataSidecar)
{
    AssetWorld world(GetParam());
    AudioClipSource source;
    source.channels = 1;
    source.sampleRate = 48000;
    source.gain = 0.5f;
    source.containerExtension = core::WideString(core::StringView("wav"));
    // 480 frames at 48000 Hz, or 10 ms of mono sound.
    const std::vector<u8> wav = test::Encode(SF_FORMAT_WAV | SF_FORMAT_PCM_16, test::Sine(440.0f, 0.5f, 48000, 480), 1, 48000);
    world.Add(core::Guid(1, 1), "full", source)->WriteSidecar("data", Bytes(wav), true);
    world.Add(core::Guid(1, 2), "empty", source)->WriteSidecar("data", core::Span<const u8>(), true);
    world.Add(core::Guid(1, 3), "missing", source);
    // The three entries above are already written, so this affects only the streamed entry added
    // next.
    source.stream = true;
    core::AssetEntry* streamed = world.Add(core::Guid(1, 4), "streamed", source);

    core::Ref<AudioClip> clip = world.Load<AudioClip>(core::Guid(1, 1));
    ASSERT_TRUE(clip);
    // The clip holds the encoded file byte for byte, header included, and not decoded samples.
    EXPECT_EQ(clip->data.Size(), wav.size());
    EXPECT_FLOAT_EQ(clip->gain, 0.5f);
    // An empty sidecar fails the load just as a missing one does, so a clip in memory is never
    // handed out without data.
    EXPECT_FALSE(world.Load<AudioClip>(core::Guid(1, 2)));
    EXPECT_FALSE(world.Load<AudioClip>(core::Guid(1, 3)));

    // This entry has no sidecar yet and still loads, unlike the unstreamed "missing" entry,
    // because a streamed clip carries a source to open and no data.
    core::Ref<AudioClip> stream = world.Load<AudioClip>(core::Guid(1, 4));
    ASSERT_TRUE(stream);
    EXPECT_TRUE(stream->data.IsEmpty());
    ASSERT_TRUE(stream->streamSource);
    EXPECT_FALSE(stream->streamSource->Open()); // the sidecar shows only when opened
    // Written after the clip was loaded. The same clip object can open it now, so the earlier
    // failure was not remembered.
    streamed->WriteSidecar("data", Bytes(wav), true);
    core::UniquePtr<core::Stream> opened = stream->streamSource->Open();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->Size(), static_cast<i64>(wav.size()));

    // The streamed clip plays through the engine's file operations.
    AudioEngineDesc desc;
    desc.forceNullMode = true;
    auto engine = AudioEngine::Create(core::DefaultAllocator(), core::DefaultAllocator(), desc);
    EXPECT_TRUE(engine->Play(stream, PlayParams()).IsValid());
    EXPECT_TRUE(engine->Play(clip, PlayParams()).IsValid());
}

// The cue has one variant with a real clip, one with no clip and one whose id matches no entry.
// The cue must load with all three.
TEST_P(AudioAssets, CueFactoryLoadsItsClipsAndKeepsNilVariants)
{
    AssetWorld world(GetParam());
    AudioClipSource clipSource;
    clipSource.sampleRate = 48000;
    const std::vector<u8> wav = test::Encode(SF_FORMAT_WAV | SF_FORMAT_PCM_16, test::Sine(440.0f, 0.5f, 48000, 480), 1, 48000);
    world.Add(core::Guid(2, 1), "clip", clipSource)->WriteSidecar("data", Bytes(wav), true);
    SoundCueSource cue;
    cue.variants.PushBack({core::Guid(2, 1), 1.0f});
    cue.variants.PushBack({core::Guid(), 3.0f});
    // No entry has this id, so the clip cannot be found. That must not fail the cue as a whole.
    cue.variants.PushBack({core::Guid(9, 9), 0.5f});
    cue.volumeMin = 0.5f;
    world.Add(core::Guid(2, 2), "cueA", cue);
    world.Add(core::Guid(2, 3), "cueB", cue);

    core::Ref<SoundCue> a = world.Load<SoundCue>(core::Guid(2, 2));
    core::Ref<SoundCue> b = world.Load<SoundCue>(core::Guid(2, 3));
    ASSERT_TRUE(a && b);
    // Unplayable variants stay in the list with an empty clip instead of being removed, so indices
    // and weights still match the stored cue.
    ASSERT_EQ(a->variants.Size(), 3u);
    EXPECT_TRUE(a->variants[0].clip);
    EXPECT_FALSE(a->variants[1].clip);
    EXPECT_FLOAT_EQ(a->variants[1].weight, 3.0f);
    EXPECT_FALSE(a->variants[2].clip);
    EXPECT_FLOAT_EQ(a->volumeMin, 0.5f);
    // Both cues point at the same clip object, so the manager shares a loaded resource instead of
    // loading it once per user.
    EXPECT_EQ(a->variants[0].clip.Get(), b->variants[0].clip.Get());
    EXPECT_FALSE(world.Load<SoundCue>(core::Guid(2, 1))); // a clip entry is not a cue
}

// Follows a layout from a stored document through the factory to the engine, with a changed
// volume, one effect and one custom bus, each checked at the far end.
TEST_P(AudioAssets, BusLayoutFactoryCopiesTheLayoutAndTheEngineAppliesIt)
{
    AssetWorld world(GetParam());
    AudioBusLayoutSource source;
    // The volume and the effect go on different buses, so mixed-up indices would show in the
    // engine checks.
    source.layout.buses[2].volume = 0.5f;
    AudioBusEffectDesc lowpass;
    lowpass.kind = 1;
    source.layout.buses[1].effects.PushBack(lowpass);
    AudioCustomBusDesc amb;
    amb.name = core::WideString(core::StringView("Amb"));
    amb.parent = core::WideString(core::StringView("music"));
    source.layout.customBuses.PushBack(amb);
    world.Add(core::Guid(3, 1), "layout", source);
    core::Ref<AudioBusLayoutResource> layout = world.Load<AudioBusLayoutResource>(core::Guid(3, 1));
    ASSERT_TRUE(layout);
    EXPECT_FLOAT_EQ(layout->layout.buses[2].volume, 0.5f);
    ASSERT_EQ(layout->layout.customBuses.Size(), 1u);

    AudioEngineDesc desc;
    desc.forceNullMode = true;
    auto engine = AudioEngine::Create(core::DefaultAllocator(), core::DefaultAllocator(), desc);
    // The resource only carries the layout. The engine's buses change when it is applied here,
    // which the next three checks read back.
    engine->ApplyBusLayout(layout->layout);
    EXPECT_FLOAT_EQ(engine->BusVolume(2), 0.5f);
    EXPECT_EQ(engine->BusEffectCount(1), 1u);
    EXPECT_TRUE(engine->HasCustomBus("Amb"));
}

// Googletest instantiates every TEST_P of the suite, including those defined after this line. The
// name generator makes tests end in /Xml or /Binary instead of a number.
INSTANTIATE_TEST_SUITE_P(Encodings, AudioAssets, ::testing::ValuesIn(kEncodings),
                         [](const ::testing::TestParamInfo<Encoding>& info) { return std::string(info.param.name); });

// Plays content by id and by path through the subsystem. Plays that cannot work must return an
// invalid handle or null and log one warning per key, and plays that work must not log any.
TEST_P(AudioAssets, ScriptPlaysFindContentByIdAndPathAndReportEachUnplayableKeyOnce)
{
    AssetWorld world(GetParam());
    AudioClipSource clipSource;
    clipSource.sampleRate = 48000;
    const std::vector<u8> wav = test::Encode(SF_FORMAT_WAV | SF_FORMAT_PCM_16, test::Sine(440.0f, 0.5f, 48000, 4800), 1, 48000);
    world.Add(core::Guid(4, 1), "clip", clipSource)->WriteSidecar("data", Bytes(wav), true);
    // No sidecar is written, so this clip exists in the catalog but fails to load.
    world.Add(core::Guid(4, 2), "raw", clipSource);
    SoundCueSource cueSource;
    cueSource.variants.PushBack({core::Guid(4, 1), 1.0f});
    // Equal ends make the cue's random volume predictable: every play comes out at 0.5.
    cueSource.volumeMin = 0.5f;
    cueSource.volumeMax = 0.5f;
    world.Add(core::Guid(4, 3), "cue", cueSource);
    AudioBusLayoutSource layout;
    world.Add(core::Guid(4, 4), "layout", layout);

    AudioEngineDesc desc;
    desc.forceNullMode = true;
    AudioSubsystem audio(desc);
    audio.Init();
    resource::ResourceManager& resources = world.Manager();
    test::LogCapture log;
    // Counts lines equal to the full expected text for one key, so wording and reason are both
    // checked.
    auto warned = [&](const std::string& key, const std::string& reason) {
        return log.Count("Warning|Audio|script audio play '" + key + "': " + reason + " - call ignored (warned once per path)");
    };
    // Counts script play warnings by prefix whatever their key or reason. It catches an unexpected
    // warning that the exact match above would miss.
    auto scriptWarnings = [&] {
        usize n = 0;
        for (const std::string& line : log.lines)
            n += line.rfind("Warning|Audio|script audio play", 0) == 0 ? 1 : 0;
        return n;
    };

    // Wrong types and unloadable content, each reported once for the run.
    char clipText[40] = {};
    // For plays by id, the warning names the id in text form, so the expected key is built from
    // it.
    core::Guid::ToString(core::Guid(4, 1), clipText);
    // The same wrong request is made twice and the check after it still expects a single warning.
    EXPECT_FALSE(audio.LoadCueById(resources, core::Guid(4, 1)));
    EXPECT_FALSE(audio.LoadCueById(resources, core::Guid(4, 1)));
    EXPECT_EQ(warned(clipText, "not of the type this call plays"), 1u);
    // The clip id that was refused as a cue loads as a clip, so a reported key is not blocked for
    // correct calls.
    EXPECT_TRUE(audio.LoadClipById(resources, core::Guid(4, 1)));
    EXPECT_FALSE(audio.PlayOneShotPath(resources, core::StringView("layout"), 1, 0).IsValid());
    EXPECT_EQ(warned("layout", "not an audio clip or sound cue"), 1u);
    EXPECT_FALSE(audio.PlayMusicPath(resources, core::StringView("raw"), 0.0f, 0).IsValid());
    EXPECT_EQ(warned("raw", "audio clip failed to load (uncooked?)"), 1u);
    // "raw" was already reported by the music call. Another kind of play on the same path adds
    // nothing, so the total stays at three: the clip id, "layout" and "raw".
    EXPECT_FALSE(audio.PlayOneShotPath(resources, core::StringView("raw"), 1, 0).IsValid());
    EXPECT_EQ(scriptWarnings(), 3u);

    // A clip by path on the asked bus, with the retrigger guard: played again at once it gives
    // back the same voice. A cue switches the guard off and scales by its volume range.
    VoiceHandle clip = audio.PlayOneShotPath(resources, core::StringView("clip"), 2, 0);
    VoiceInfo info;
    ASSERT_TRUE(audio.Engine()->GetVoiceInfo(clip, info));
    EXPECT_EQ(info.bus, 2u);
    EXPECT_FALSE(info.spatial);
    // An equal handle means that no second voice was started.
    EXPECT_EQ(audio.PlayOneShotPath(resources, core::StringView("clip"), 2, 0), clip);
    VoiceHandle cue = audio.PlayOneShotPath(resources, core::StringView("cue"), 3, 0);
    ASSERT_TRUE(audio.Engine()->GetVoiceInfo(cue, info));
    EXPECT_EQ(info.bus, 3u);
    EXPECT_FLOAT_EQ(info.volume, 0.5f);
    VoiceHandle cueAgain = audio.PlayOneShotPath(resources, core::StringView("cue"), 3, 0);
    // The cue played again at once gets a voice of its own, and the next check shows that the
    // first one was not cut off by it.
    EXPECT_NE(cueAgain, cue);
    EXPECT_TRUE(audio.Engine()->IsVoicePlaying(cue));

    // At a position, once the retrigger window has passed: spatial on the Effects bus, for a
    // clip and for a cue.
    audio.Update(0.1f);
    // Both kinds of content go through the same call, so placement has to work for a clip and for
    // a cue.
    for (const char* path : {"clip", "cue"})
    {
        VoiceHandle placed = audio.PlayOneShotAtPath(resources, core::StringView(path), core::Float3(1.0f, 2.0f, 3.0f), 0);
        ASSERT_TRUE(audio.Engine()->GetVoiceInfo(placed, info)) << path;
        EXPECT_TRUE(info.spatial) << path;
        // No bus is passed to this call, so bus 1 is its own choice.
        EXPECT_EQ(info.bus, 1u) << path;
        EXPECT_FLOAT_EQ(info.position.y, 2.0f) << path;
    }

    // Music by the path of a cue plays its variant at volume 1, whatever the cue's range.
    VoiceHandle music = audio.PlayMusicPath(resources, core::StringView("cue"), 0.0f, 0);
    ASSERT_TRUE(audio.Engine()->GetVoiceInfo(music, info));
    EXPECT_FLOAT_EQ(info.volume, 1.0f);
    // The engine's record of the music voice must agree with the handle the call returned.
    EXPECT_EQ(audio.Engine()->MusicVoice(0), music);
    // Still the three from the start, so none of the successful plays logged a warning.
    EXPECT_EQ(scriptWarnings(), 3u);
    audio.Deinit();
}

// Calls the script class through its reflected methods, as a script would, and checks the voice
// each call starts. It covers the defaults for omitted arguments, the retrigger guard, music,
// plays by path and a refused id.
TEST_P(AudioAssets, TheScriptFacadePlaysContentByIdWithItsDefaultsAndArguments)
{
    AssetWorld world(GetParam());
    AudioClipSource clipSource;
    clipSource.sampleRate = 48000;
    // 96000 frames at 48000 Hz last two seconds, long enough for voices to survive the one-second
    // cross-fade checked below.
    const std::vector<u8> wav = test::Encode(SF_FORMAT_WAV | SF_FORMAT_PCM_16, test::Sine(440.0f, 0.5f, 48000, 96000), 1, 48000);
    const core::Guid clipId(5, 1), cueId(5, 2);
    world.Add(clipId, "clip", clipSource)->WriteSidecar("data", Bytes(wav), true);
    SoundCueSource cueSource;
    cueSource.variants.PushBack({clipId, 1.0f});
    world.Add(cueId, "cue", cueSource);

    RegisterAudioScriptTypes();
    AudioEngineDesc desc;
    desc.forceNullMode = true;
    AudioSubsystem audio(desc);
    audio.Init();
    AudioEngine& engine = *audio.Engine();
    // A script call on the main thread: the subsystem and the project's resources are current.
    script::ScriptRunServices services;
    // Script plays find content through this hook, so it has to return the manager that knows the
    // entries above.
    services.resourceHook = [&world] { return &world.Manager(); };
    core::ServiceContext context;
    // The script methods take no subsystem argument and look their services up by type id. Other
    // ids get null, so a call that needs something else would not find it here.
    context.SetServiceResolver([&](u64 id) -> void* {
        if (id == core::TypeInfoOf<script::ScriptRunServices>()->id)
            return &services;
        if (id == core::TypeInfoOf<AudioSubsystem>()->id)
            return &audio;
        return nullptr;
    });
    // Makes the context current until the end of the test. The calls below depend on it.
    core::ScopedCurrentContext current{&context};
    const core::TypeInfo* type = core::TypeInfoOf<Audio>();
    // Finds a method by name and argument count, since the overloads share a name: playOneShot
    // takes from one to four arguments. The first match is called, with an empty object because
    // the methods are static.
    auto call = [&](const char* name, std::vector<core::Variant> args) {
        for (u32 i = 0; i < type->methodCount; ++i)
        {
            const core::MethodInfo& method = type->methods[i];
            if (std::string(method.name) == name && method.paramCount == args.size())
                return method.Invoke(core::ObjectRef(), core::Span<core::Variant>(args.data(), args.size()));
        }
        // Reports the missing overload and returns an error, which voiceOf turns into an invalid
        // handle, so the test goes on without calling anything.
        ADD_FAILURE() << name << "/" << args.size() << " is not reflected";
        return core::Result<core::Variant>(core::ErrorCode::NotFound);
    };
    // Maps a failed call to a default handle, so callers can check validity without looking at the
    // error first.
    auto voiceOf = [](const core::Result<core::Variant>& result) { return result ? result.Value().Get<VoiceHandle>() : VoiceHandle(); };

    // One call and the voice it should start. Rows with fewer arguments state the defaults
    // expected for the ones left out.
    struct Case
    {
        const char* name;
        std::vector<core::Variant> args;
        u8 bus;
        f32 volume;
        f32 pitch;
        bool spatial;
    };
    // The playOneShot rows add one argument at a time: bus, volume, then pitch. Without a bus the
    // effects bus 1 is expected, while playMusic lands on bus 2.
    const Case cases[] = {
        {"playOneShot", {core::Variant(clipId)}, 1, 1.0f, 1.0f, false},
        {"playOneShot", {core::Variant(clipId), core::Variant(AudioBus::UI)}, 3, 1.0f, 1.0f, false},
        {"playOneShot", {core::Variant(clipId), core::Variant(AudioBus::Music), core::Variant(0.5f)}, 2, 0.5f, 1.0f, false},
        {"playOneShot",
         {core::Variant(clipId), core::Variant(AudioBus::Music), core::Variant(0.5f), core::Variant(1.5f)},
         2,
         0.5f,
         1.5f,
         false},
        {"playOneShot3D", {core::Variant(clipId), core::Variant(core::Float3(1.0f, 2.0f, 3.0f))}, 1, 1.0f, 1.0f, true},
        {"playCue", {core::Variant(cueId)}, 1, 1.0f, 1.0f, false},
        {"playCue", {core::Variant(cueId), core::Variant(AudioBus::UI)}, 3, 1.0f, 1.0f, false},
        {"playCue3D", {core::Variant(cueId), core::Variant(core::Float3(1.0f, 2.0f, 3.0f))}, 1, 1.0f, 1.0f, true},
        {"playMusic", {core::Variant(clipId), core::Variant(0.0f), core::Variant(0.25f)}, 2, 0.25f, 1.0f, false},
    };
    for (const Case& c : cases)
    {
        // Names the failing row by method and argument count, such as playOneShot/2, because the
        // overloads share a name.
        SCOPED_TRACE(std::string(c.name) + "/" + std::to_string(c.args.size()));
        // Ends the voices of the previous row, so that the voice checked below comes from this
        // call.
        engine.StopAll();
        // Past the retrigger window of the clip's earlier plays.
        audio.Update(0.1f);
        VoiceHandle voice = voiceOf(call(c.name, c.args));
        VoiceInfo info;
        // Fatal on purpose: without a voice, info would hold only defaults and the checks below
        // would mean nothing.
        ASSERT_TRUE(engine.GetVoiceInfo(voice, info));
        EXPECT_EQ(info.bus, c.bus);
        EXPECT_FLOAT_EQ(info.volume, c.volume);
        EXPECT_FLOAT_EQ(info.pitch, c.pitch);
        EXPECT_EQ(info.spatial, c.spatial);
        if (c.spatial)
        {
            EXPECT_FLOAT_EQ(info.position.z, 3.0f);
        }
    }

    // A clip played again at once answers the same voice; a cue starts another.
    engine.StopAll();
    // Moves past the retrigger window, so the first play below starts a fresh voice and does not
    // answer one from the table above.
    audio.Update(0.1f);
    VoiceHandle first = voiceOf(call("playOneShot", {core::Variant(clipId)}));
    EXPECT_EQ(voiceOf(call("playOneShot", {core::Variant(clipId)})), first);
    VoiceHandle cue = voiceOf(call("playCue", {core::Variant(cueId)}));
    EXPECT_NE(voiceOf(call("playCue", {core::Variant(cueId)})), cue);
    EXPECT_TRUE(engine.IsVoicePlaying(cue));

    // Music cross-fades over a second by default: the old voice still fades half a second on.
    VoiceHandle music = voiceOf(call("playMusic", {core::Variant(clipId)}));
    // The second call replaces the first piece of music and starts the cross-fade, as no fade time
    // is passed.
    VoiceHandle next = voiceOf(call("playMusic", {core::Variant(clipId)}));
    // Half of the default one-second fade. The old voice must still exist here, which would fail
    // if the default were much shorter.
    audio.Update(0.5f);
    VoiceInfo fading;
    ASSERT_TRUE(engine.GetVoiceInfo(music, fading));
    EXPECT_TRUE(fading.stopping);
    // The new voice counts as the music as soon as it starts, while the old one is still fading
    // out.
    EXPECT_EQ(voiceOf(call("musicVoice", {})), next);
    // A fade time of 0 ends the music at once, so the query after it must answer the default
    // handle.
    call("stopMusic", {core::Variant(0.0f)});
    EXPECT_EQ(voiceOf(call("musicVoice", {})), VoiceHandle());

    // The path methods answer whether a voice started.
    EXPECT_TRUE(call("playCuePath", {core::Variant(core::WideString("clip"))}).Value().Get<bool>());
    // The 3D one answers no handle: its voice is found in the slot a voice ended just before it
    // left free, one generation on, and stands at the x, y and z given in that order.
    engine.StopAll();
    audio.Update(0.1f);
    // This voice exists to reveal a slot. Its handle is kept after the voice ends and gives the
    // slot and generation to look for.
    const VoiceHandle probe = voiceOf(call("playOneShot", {core::Variant(clipId)}));
    engine.SetVoicePaused(probe, true);
    engine.Stop(probe); // a paused voice ends at once
    // If the probe were still alive its slot would not be free, and the handle built below would
    // point at nothing.
    ASSERT_FALSE(engine.IsVoiceValid(probe));
    // Passes a cue's path and three separate numbers, unlike playOneShot3D, which takes a position
    // as one value.
    EXPECT_TRUE(call("playOneShot3DPath", {core::Variant(core::WideString("cue")), core::Variant(1.0f), core::Variant(2.0f),
                                           core::Variant(3.0f)})
                    .Value()
                    .Get<bool>());
    VoiceInfo placed;
    // Builds the handle the call did not return: a probe in slot 4 with generation 7 would give
    // slot 4, generation 8.
    ASSERT_TRUE(engine.GetVoiceInfo(VoiceHandle{probe.slot, probe.generation + 1}, placed));
    EXPECT_TRUE(placed.spatial);
    // Three different coordinates, so a swapped pair of arguments would be seen.
    EXPECT_FLOAT_EQ(placed.position.x, 1.0f);
    EXPECT_FLOAT_EQ(placed.position.y, 2.0f);
    EXPECT_FLOAT_EQ(placed.position.z, 3.0f);
    // A cue's id given to a clip method: refused with one warning, then silence.
    test::LogCapture log;
    EXPECT_FALSE(voiceOf(call("playOneShot", {core::Variant(cueId)})).IsValid());
    EXPECT_FALSE(voiceOf(call("playOneShot", {core::Variant(cueId)})).IsValid());
    // Counts every captured line and not just script warnings, so the refused calls must not log
    // anything else either.
    EXPECT_EQ(log.lines.size(), 1u);
    audio.Deinit();
}

// Pins down the stored key order of clips and cues by reading them by hand, then loads the same
// documents through the factories and checks that the values reach the runtime objects.
TEST_P(AudioAssets, ClipAndCueSourcesStoreTheirKeysInOrderAndTheFactoriesCopyEveryField)
{
    // Stored documents are read back key by key in this order.
    AudioClipSource clip;
    // Values are chosen to be distinct, so a field that was stored or copied in another's place
    // fails a check. The stream flag keeps its default.
    clip.channels = 2;
    clip.sampleRate = 44100;
    clip.frameCount = 900;
    clip.durationSeconds = 0.25f;
    clip.gain = 0.5f;
    clip.loop = true;
    clip.loopStartFrame = 10;
    clip.loopEndFrame = 800;
    clip.keepCompressed = true;
    clip.containerExtension = core::WideString(core::StringView("wav"));
    ASSERT_TRUE(RoundTrip([&](core::Serializer& s) { clip.Serialize(s); },
                          [&](core::Serializer& s) {
                              // Starting values differ from the expected results, including
                              // stream, which starts true and must be read as false.
                              u32 channels = 0, rate = 0;
                              u64 frames = 0, loopStart = 0, loopEnd = 0;
                              f32 duration = 0, gain = 0;
                              bool loop = false, stream = true, compressed = false;
                              core::WideString extension;
                              // The order of these reads is the contract. Moving or inserting a
                              // key in AudioClipSource::Serialize would break documents already
                              // stored that way.
                              s.Field("channels", channels);
                              s.Field("sampleRate", rate);
                              s.Field("frameCount", frames);
                              s.Field("durationSeconds", duration);
                              s.Field("gain", gain);
                              s.Field("loop", loop);
                              s.Field("loopStartFrame", loopStart);
                              s.Field("loopEndFrame", loopEnd);
                              s.Field("stream", stream);
                              s.Field("keepCompressed", compressed);
                              s.Field("containerExtension", extension);
                              EXPECT_EQ(channels, 2u);
                              EXPECT_EQ(rate, 44100u);
                              EXPECT_EQ(frames, 900u);
                              EXPECT_FLOAT_EQ(duration, 0.25f);
                              EXPECT_FLOAT_EQ(gain, 0.5f);
                              EXPECT_TRUE(loop);
                              EXPECT_EQ(loopStart, 10u);
                              EXPECT_EQ(loopEnd, 800u);
                              EXPECT_FALSE(stream);
                              EXPECT_TRUE(compressed);
                              EXPECT_EQ(extension.View(), core::StringView("wav"));
                          }));
    SoundCueSource cue;
    cue.variants.PushBack({core::Guid(7, 1), 0.5f});
    cue.mode = 2;
    cue.pitchMin = 0.8f;
    cue.pitchMax = 1.2f;
    cue.volumeMin = 0.3f;
    cue.volumeMax = 0.6f;
    ASSERT_TRUE(RoundTrip([&](core::Serializer& s) { cue.Serialize(s); },
                          [&](core::Serializer& s) {
                              // A cue is stored as the variant count, then a clip id and weight
                              // per variant, then the mode and the two ranges. With one variant, a
                              // single pair is read.
                              u32 count = 0;
                              core::Guid id;
                              f32 weight = 0, pitchMin = 0, pitchMax = 0, volumeMin = 0, volumeMax = 0;
                              u8 mode = 0;
                              s.Field("variantCount", count);
                              s.Field("clip", id);
                              s.Field("weight", weight);
                              s.Field("mode", mode);
                              s.Field("pitchMin", pitchMin);
                              s.Field("pitchMax", pitchMax);
                              s.Field("volumeMin", volumeMin);
                              s.Field("volumeMax", volumeMax);
                              EXPECT_EQ(count, 1u);
                              EXPECT_EQ(id, core::Guid(7, 1));
                              EXPECT_FLOAT_EQ(weight, 0.5f);
                              EXPECT_EQ(mode, 2u);
                              EXPECT_FLOAT_EQ(pitchMin, 0.8f);
                              EXPECT_FLOAT_EQ(pitchMax, 1.2f);
                              EXPECT_FLOAT_EQ(volumeMin, 0.3f);
                              EXPECT_FLOAT_EQ(volumeMax, 0.6f);
                          }));

    // The products carry every field of their sources.
    AssetWorld world(GetParam());
    // Stereo, 44100 Hz and 900 frames, which matches the channels, rate and frame count set on the
    // clip document.
    const std::vector<u8> wav = test::Encode(SF_FORMAT_WAV | SF_FORMAT_PCM_16, test::Sine(440.0f, 0.5f, 44100, 900, 2), 2, 44100);
    world.Add(core::Guid(7, 1), "clip", clip)->WriteSidecar("data", Bytes(wav), true);
    world.Add(core::Guid(7, 2), "cue", cue);
    core::Ref<AudioClip> loaded = world.Load<AudioClip>(core::Guid(7, 1));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->channels, 2u);
    EXPECT_EQ(loaded->sampleRate, 44100u);
    EXPECT_EQ(loaded->frameCount, 900u);
    // 900 frames at 44100 Hz last about 0.02 seconds, so 0.25 can only have come from the document
    // and was not worked out again from the sound.
    EXPECT_FLOAT_EQ(loaded->durationSeconds, 0.25f);
    EXPECT_TRUE(loaded->loop);
    EXPECT_EQ(loaded->loopStartFrame, 10u);
    EXPECT_EQ(loaded->loopEndFrame, 800u);
    EXPECT_FALSE(loaded->stream);
    EXPECT_TRUE(loaded->keepCompressed);
    core::Ref<SoundCue> cueLoaded = world.Load<SoundCue>(core::Guid(7, 2));
    ASSERT_TRUE(cueLoaded);
    EXPECT_EQ(cueLoaded->mode, 2u);
    EXPECT_FLOAT_EQ(cueLoaded->pitchMin, 0.8f);
    EXPECT_FLOAT_EQ(cueLoaded->pitchMax, 1.2f);
    EXPECT_FLOAT_EQ(cueLoaded->volumeMin, 0.3f);
    EXPECT_FLOAT_EQ(cueLoaded->volumeMax, 0.6f);
    ASSERT_EQ(cueLoaded->variants.Size(), 1u);
    // The cue's variant refers to the very clip loaded above, so resolving the id found the loaded
    // resource and made no second copy.
    EXPECT_EQ(cueLoaded->variants[0].clip.Get(), loaded.Get());
    EXPECT_FLOAT_EQ(cueLoaded->variants[0].weight, 0.5f);
}
