/*
 * Four entry points each turn one raw byte buffer into scene work and return nothing, so an input
 * the readers reject is an ordinary outcome. Initialize has to run before them, since it installs
 * the check hook and turns logging off for the process. Each entry point builds its scenes as
 * locals, so no scene is carried from one input to the next. RunPayload and RunSnapshotRestore end
 * in WriteBack, which serializes whatever the read left behind.
 */
#pragma once
// The prefab fuzz harnesses: the payload reader with a resolver that serves the input again to
// every nested record, the transcoder, snapshot restore into a populated scene, and the capture of
// a live nested instance against a child template.

#include "../Tests/SceneDocumentFixture.h"
#include "FuzzSupport.h"

#include "Core/Log.h"
#include "Scene/Prefabs.h"
#include "Scene/SceneDocument.h"
#include "Serialization/BinarySerializer.h"

namespace prefabfuzz
{
    inline void Initialize()
    {
        fuzz::InstallCheckHook();
        core::Logger::Get().SetLevel(core::LogLevel::Off);
    }

    // Writes the scene in both layouts and its first subtree as text (exercises what a read left).
    inline void WriteBack(scene::Scene& scene)
    {
        for (bool snapshot : {false, true})
        {
            core::MemoryStream binary;
            core::BinarySerializer writer(&binary, core::SerializeMode::Write);
            scene::SerializeScene(writer, scene, snapshot, true, false);
        }
        // A read that left no root has no subtree to save, so only the two binary passes run.
        if (scene.FirstRoot().IsValid())
        {
            core::MemoryStream text;
            core::ErrorCode result = core::ErrorCode::Ok;
            scene::SaveSubtreeDocument(result, scene, scene.FirstRoot(), text, true);
        }
    }

    inline void RunPayload(const u8* data, size_t size)
    {
        scene::Scene scene(core::DefaultAllocator(), "fuzz");
        scenetest::Equip(scene);
        // The resolver ignores which record asks and opens a new stream at the first byte each
        // time, so a payload that holds an instance record nests itself. How deep that goes is
        // decided inside InstantiatePrefabPayload.
        scene::PrefabPayloadResolve resolve = [data, size](const scene::PrefabInstanceRecord&) {
            return core::UniquePtr<core::Stream>(core::MakeUnique<scene::ByteSpanStream>(core::DefaultAllocator(), data, size));
        };
        scene::ByteSpanStream input(data, size);
        scene::EntityHandle root = scene::InstantiatePrefabPayload(scene, input, core::Guid(1, 1), scene::EntityHandle(),
                                                                   nullptr, &resolve, nullptr, true);
        scene.FlushPending();
        if (root.IsValid())
        {
            // A valid root may still have no prefab state under its guid, and the capture is
            // skipped then.
            if (scene::PrefabState* state = scene.FindPrefabState(scene.GetGuid(root)))
                static_cast<void>(scene::CapturePrefabInstanceRecord(scene, *state));
        }
        WriteBack(scene);
    }

    inline void RunTranscode(const u8* data, size_t size)
    {
        scene::Scene scratch(core::DefaultAllocator(), "__prefab_transcode");
        scenetest::Equip(scratch, true, true, false);
        scene::ByteSpanStream input(data, size);
        core::Result<core::Array<u8>> binary = scene::TranscodeSceneDocument(input, scratch, false);
        if (!binary)
            return;
        // Our own output reads back.
        scene::Scene again(core::DefaultAllocator(), "again");
        // Equipped with the same arguments as scratch, so the second read meets the same set of
        // systems as the first.
        scenetest::Equip(again, true, true, false);
        scene::ByteSpanStream output(binary.Value().Data(), binary.Value().Size());
        static_cast<void>(scene::ReadSceneDocument(output, again));
    }

    inline void RunSnapshotRestore(const u8* data, size_t size)
    {
        scene::Scene scene(core::DefaultAllocator(), "populated");
        scenetest::Equip(scene);
        scenetest::BuildSampleScene(scene);
        core::ErrorCode result = core::ErrorCode::Ok;
        // The result is not consulted: flush, capture and write-back also run on what a failed
        // restore leaves.
        scene::RestoreSceneSnapshot(core::Span<const u8>(data, size), result, scene, nullptr);
        scene.FlushPending();
        static_cast<void>(scene::CaptureSceneSnapshot(scene));
        WriteBack(scene);
    }

    inline void RunTemplate(const u8* data, size_t size)
    {
        scene::Scene scene(core::DefaultAllocator(), "populated");
        scenetest::Equip(scene);
        scenetest::BuildSampleScene(scene);
        // This guid must name an instance that BuildSampleScene makes; otherwise the run ends
        // before any input byte is read.
        scene::PrefabState* state = scene.FindPrefabState(core::Guid(50, 50));
        if (state == nullptr)
            return;
        scene::ByteSpanStream input(data, size);
        static_cast<void>(scene::CaptureAppliedPrefabRecord(scene, *state, input));
        scene.FlushPending();
    }
} // namespace prefabfuzz
