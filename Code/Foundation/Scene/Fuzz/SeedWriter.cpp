// Writes the scene document fuzz targets' seed corpora with our own writer: SceneSeedWriter <dir>.
#include "../Tests/SceneDocumentFixture.h"

#include "Scene/Prefabs.h"
#include "Scene/SceneDocument.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"

#include "SeedFiles.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace
{
    // Takes the bytes from Data() rather than reading through the stream, so callers pass it
    // straight after writing, without seeking back.
    bool Save(const std::string& path, core::MemoryStream& memory)
    {
        return fuzz::SaveSeed(path, memory.Data().Data(), memory.Data().Size());
    }

    // The text serializer builds its document in memory and yields it through WriteText, while the
    // binary one writes into the stream as it goes; both end as bytes in memory. No directory is
    // created here, so dir is expected to exist.
    bool WriteScene(const std::string& dir, const char* name, scene::Scene& scene, bool snapshot, bool asText)
    {
        core::MemoryStream memory;
        if (asText)
        {
            xml::XmlSerializer serializer(core::DefaultAllocator());
            scene::SerializeScene(serializer, scene, snapshot, true, true);
            core::WideString text;
            serializer.WriteText(text);
            memory.Write(text.CStr(), text.Size());
        }
        else
        {
            core::BinarySerializer serializer(&memory, core::SerializeMode::Write);
            scene::SerializeScene(serializer, scene, snapshot, true, false);
        }
        return Save(dir + "/" + name, memory);
    }

    // As another build would write them: "test.A" records and "test.Settings" settings holding
    // data of other types, which the fuzzed scene's own types do not read.
    class OtherA final : public scene::ComponentStorage<scenetest::TestB>
    {
    public:
        OtherA() : ComponentStorage<scenetest::TestB>("test.A") {}
        // The base storage answers false, and documents would then leave these records out of the
        // seed.
        bool IsSaved() override { return true; }
    };

    class OtherSettings final : public scene::SceneSystem
    {
    public:
        // SettingsType, Settings and SerializeSettings must all speak of the same TestB object;
        // only the module name is borrowed from the other settings type.
        const core::TypeInfo* SettingsType() override { return core::TypeInfoOf<scenetest::TestB>(); }
        void* Settings() override { return &settings; }
        core::StringView ModuleName() override { return "test.Settings"; }
        void SerializeSettings(core::Serializer& serializer) override { settings.Serialize(serializer); }
        scenetest::TestB settings;
    };

    // A binary scene with such a component, such settings and a pending instance record whose op
    // is such a blob, and a binary prefab payload with such a component.
    bool WriteOtherBuildSeeds(const std::string& root)
    {
        // This scene is not equipped with the fixture's systems: the two created below are the
        // only ones added, so the names "test.A" and "test.Settings" lead to TestB data.
        scene::Scene other(core::DefaultAllocator(), "Other");
        OtherA* storage = other.CreateSystem<OtherA>();
        other.CreateSystem<OtherSettings>()->settings.flags = 5;
        scene::EntityHandle hero = other.CreateEntity(core::Guid(1, 1), "Hero");
        // Add returns a reference into the dense component array, so the field is set in the same
        // statement; a later Add could move the records.
        storage->Add(hero).flags = 7;
        core::UniquePtr<scene::PrefabInstanceRecord> record = scene::MakePrefabInstanceRecord(other.Allocator());
        record->prefab = core::Guid(100, 100);
        record->rootLive = core::Guid(50, 50);
        // memberSrc and memberLive are parallel arrays: entry 0 maps source 60,60 to live 50,50,
        // which is also rootLive. The op below names source 60,60 and so addresses the instance's
        // root.
        record->memberSrc.PushBack(core::Guid(60, 60));
        record->memberLive.PushBack(core::Guid(50, 50));
        scene::ComponentOp op;
        op.src = core::Guid(60, 60);
        op.type = core::WideString("test.A");
        // The blob is taken from the hero's own record, so it holds TestB data with flags 7 while
        // op.type says "test.A". The hero must already have its component, since serializing an
        // entity without one writes nothing.
        storage->WriteComponentBlob(hero, op.blob);
        record->componentOps.PushBack(std::move(op));
        // Ownership passes to the scene here, so the record has to be complete before this call
        // and is null after it.
        other.AddPrefabInstanceRecord(std::move(record));
        bool ok = WriteScene(root + "/SceneDocumentBinaryFuzz", "other-build", other, false, false);
        core::MemoryStream prefab;
        core::ErrorCode result = core::ErrorCode::Ok;
        scene::SaveSubtreeDocument(result, other, hero, prefab, false);
        return Save(root + "/PrefabPayloadFuzz/other-build", prefab) && ok;
    }

    // Writes five seeds in one encoding into that encoding's target directory; main calls it once
    // for each encoding.
    bool WriteSeeds(const std::string& root, bool asText)
    {
        std::string dir = root + (asText ? "/SceneDocumentXmlFuzz" : "/SceneDocumentBinaryFuzz");
        std::error_code error;
        // The error_code overload does not throw on a file system error, and a directory that
        // already exists is no error, so the tool can run again over an earlier corpus.
        std::filesystem::create_directories(dir, error);
        bool ok = true;

        scene::Scene empty(core::DefaultAllocator(), "Empty");
        // The call stands left of && so that it runs even after an earlier failure; with ok first,
        // one failed seed would skip all later ones.
        ok = WriteScene(dir, "empty", empty, false, asText) && ok;

        scene::Scene sample(core::DefaultAllocator(), "Sample");
        scenetest::Equip(sample);
        scenetest::BuildSampleScene(sample);
        // Saved documents carry instance records (layout 4), snapshots state records (layout 3).
        ok = WriteScene(dir, "sample-records", sample, false, asText) && ok;
        ok = WriteScene(dir, "sample-states", sample, true, asText) && ok;

        // A prefab document of a subtree with an instance nested inside.
        core::MemoryStream prefab;
        core::ErrorCode result = core::ErrorCode::Ok;
        scene::SaveSubtreeDocument(result, sample, sample.FindByName("Root"), prefab, asText);
        ok = Save(dir + "/prefab", prefab) && ok;

        // Records kept unresolved in this encoding and written back.
        scene::Scene partial(core::DefaultAllocator(), "Partial");
        // The same arguments as in the scene document harness, which leave out the "test.B"
        // storage, so what the sample saved for it finds no owner on reading.
        scenetest::Equip(partial, true, false, true);
        core::MemoryStream source;
        {
            if (asText)
            {
                xml::XmlSerializer serializer(core::DefaultAllocator());
                scene::SerializeScene(serializer, sample, false, true, true);
                core::WideString text;
                serializer.WriteText(text);
                source.Write(text.CStr(), text.Size());
            }
            else
            {
                core::BinarySerializer serializer(&source, core::SerializeMode::Write);
                scene::SerializeScene(serializer, sample, false, true, false);
            }
        }
        // Writing left the position at the end of the stream, and the read below would find no
        // bytes without this rewind.
        source.Seek(0, core::SeekOrigin::Begin);
        static_cast<void>(scene::ReadSceneDocument(source, partial));
        ok = WriteScene(dir, "unresolved", partial, false, asText) && ok;
        return ok;
    }

    // Seeds of the prefab targets: prefab payloads (both encodings), snapshots, text documents.
    bool WritePrefabSeeds(const std::string& root)
    {
        std::error_code error;
        // Made before the first Save, because the loop below writes into several of these
        // directories in each pass.
        for (const char* target : {"PrefabPayloadFuzz", "PrefabTranscodeFuzz", "SnapshotRestoreFuzz", "PrefabTemplateFuzz"})
            std::filesystem::create_directories(root + "/" + target, error);
        bool ok = true;
        scene::Scene sample(core::DefaultAllocator(), "Sample");
        scenetest::Equip(sample);
        scenetest::BuildSampleScene(sample);
        for (bool asText : {false, true})
        {
            const char* suffix = asText ? "-text" : "-binary";
            core::MemoryStream prefab;
            core::ErrorCode result = core::ErrorCode::Ok;
            scene::SaveSubtreeDocument(result, sample, sample.FindByName("Root"), prefab, asText);
            // One payload serves three targets, as each of them takes a prefab document as input.
            // With the suffix, the two passes give "prefab-binary" and "prefab-text" and do not
            // overwrite each other.
            ok = Save(root + "/PrefabPayloadFuzz/prefab" + suffix, prefab) && ok;
            ok = Save(root + "/PrefabTemplateFuzz/prefab" + suffix, prefab) && ok;
            ok = Save(root + "/PrefabTranscodeFuzz/prefab" + suffix, prefab) && ok;
            core::MemoryStream instance;
            // Here the entity named "Instance" is itself the root of the saved subtree, whereas
            // the payload above holds its instance below the root.
            scene::SaveSubtreeDocument(result, sample, sample.FindByName("Instance"), instance, asText);
            ok = Save(root + "/PrefabPayloadFuzz/instance" + suffix, instance) && ok;
            ok = Save(root + "/PrefabTemplateFuzz/instance" + suffix, instance) && ok;
            // The transcoder reads whole scene documents as well as prefab ones, so it gets a seed
            // of both kinds in each encoding.
            ok = WriteScene(root + "/PrefabTranscodeFuzz", asText ? "scene-text" : "scene-binary", sample, false, asText) && ok;
        }
        // The capture comes back as an owning pointer that may be null; in that case no seed is
        // written and ok keeps its value.
        core::UniquePtr<core::Array<u8>> snapshot = scene::CaptureSceneSnapshot(sample);
        if (snapshot)
            ok = fuzz::SaveSeed(root + "/SnapshotRestoreFuzz/sample", snapshot->Data(), snapshot->Size()) && ok;
        // Neither equipped nor filled, so this snapshot comes from a scene to which no system or
        // entity was added.
        scene::Scene empty(core::DefaultAllocator(), "Empty");
        core::UniquePtr<core::Array<u8>> none = scene::CaptureSceneSnapshot(empty);
        if (none)
            ok = fuzz::SaveSeed(root + "/SnapshotRestoreFuzz/empty", none->Data(), none->Size()) && ok;
        return ok;
    }
} // namespace

int main(int argc, char** argv)
{
    // Exactly one argument is accepted. The exit code is 2 for wrong usage, 1 when a seed could
    // not be saved and 0 otherwise.
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: SceneSeedWriter <dir>\n");
        return 2;
    }
    bool ok = WriteSeeds(argv[1], false);
    ok = WriteSeeds(argv[1], true) && ok;
    ok = WritePrefabSeeds(argv[1]) && ok;
    // Runs last because it creates no directories: it writes into SceneDocumentBinaryFuzz, made by
    // the first WriteSeeds call, and PrefabPayloadFuzz, made by WritePrefabSeeds.
    ok = WriteOtherBuildSeeds(argv[1]) && ok;
    return ok ? 0 : 1;
}
