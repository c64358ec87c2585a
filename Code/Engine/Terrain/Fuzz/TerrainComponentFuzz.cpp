// Reads the input as a scene document (XML or binary) into a scene with the terrain storage,
// writes the scene back in both encodings and reads our own output again.
#include "FuzzSupport.h"

#include "Core/IO/Stream.h"
#include "Core/Log.h"
#include "Scene/Scene.h"
#include "Scene/SceneDocument.h"
#include "Serialization/BinarySerializer.h"
#include "Terrain/TerrainStorage.h"
#include "Xml/XmlSerializer.h"

// Reads arbitrary bytes as a scene, then sends whatever was read through a binary and an XML round
// trip. The reloaded scenes are not compared with the first; the reads and writes themselves are
// the exercise.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    core::Logger::Get().SetLevel(core::LogLevel::Off);
    terrain::RegisterTerrainModuleTypes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    scene::Scene scene(core::DefaultAllocator(), "fuzz");
    terrain::CreateTerrainSystems(&scene);
    core::MemoryStream input;
    input.Write(data, size);
    // Writing leaves the position at the end, so the stream is rewound before reading.
    input.Seek(0, core::SeekOrigin::Begin);
    // The result is ignored, so a scene that was only partly read still goes through the steps
    // below.
    scene::ReadSceneDocument(input, scene);
    terrain::TerrainStorage* storage = scene.GetSystem<terrain::TerrainStorage>();
    core::Array<core::Guid> ids;
    storage->CollectResources(ids);
    if (!ids.IsEmpty())
        std::abort();

    core::MemoryStream binary;
    {
        // The inner block destroys the writer before its stream is rewound and read.
        core::BinarySerializer writer(&binary, core::SerializeMode::Write);
        scene::SerializeScene(writer, scene, false, true, false);
    }
    xml::XmlSerializer xmlWriter(core::DefaultAllocator());
    scene::SerializeScene(xmlWriter, scene, false, true, true);
    core::WideString text;
    xmlWriter.WriteText(text);

    // Both reloads start from fresh scenes, so nothing from the first read mixes in.
    scene::Scene again(core::DefaultAllocator(), "again");
    terrain::CreateTerrainSystems(&again);
    binary.Seek(0, core::SeekOrigin::Begin);
    scene::ReadSceneDocument(binary, again);
    core::MemoryStream textStream;
    // Size() serves as the byte count here.
    textStream.Write(text.CStr(), text.Size());
    textStream.Seek(0, core::SeekOrigin::Begin);
    scene::Scene fromText(core::DefaultAllocator(), "text");
    terrain::CreateTerrainSystems(&fromText);
    scene::ReadSceneDocument(textStream, fromText);
    return 0;
}
