// Reads the input as a scene document (XML or binary) into a scene with the terrain and vegetation
// storages; puts a small code-made terrain under every vegetation entity and a mesh on every layer,
// extracts a frame with and without a view, collects the trunks, then writes the scene back in
// both encodings and reads our own output again.
#include "FuzzSupport.h"

#include "Assets/StaticMesh.h"
#include "Core/IO/Stream.h"
#include "Core/Log.h"
#include "Render/Core/ExtractFrame.h"
#include "Scene/Scene.h"
#include "Scene/SceneDocument.h"
#include "Serialization/BinarySerializer.h"
#include "Terrain/TerrainStorage.h"
#include "Terrain/VegetationStorage.h"
#include "TerrainData/Heightfield.h"
#include "Xml/XmlSerializer.h"

namespace
{
    void MakeSystems(scene::Scene& scene)
    {
        terrain::CreateTerrainSystems(&scene);
        terrain::CreateVegetationSystems(&scene);
    }

    void ReadText(const core::WideString& text)
    {
        core::MemoryStream stream;
        stream.Write(text.CStr(), text.Size());
        stream.Seek(0, core::SeekOrigin::Begin);
        scene::Scene scene(core::DefaultAllocator(), "text");
        MakeSystems(scene);
        scene::ReadSceneDocument(stream, scene);
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    core::Logger::Get().SetLevel(core::LogLevel::Off);
    terrain::RegisterTerrainModuleTypes();
    terrain::RegisterVegetationTypes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    scene::Scene scene(core::DefaultAllocator(), "fuzz");
    MakeSystems(scene);
    core::MemoryStream input;
    input.Write(data, size);
    input.Seek(0, core::SeekOrigin::Begin);
    scene::ReadSceneDocument(input, scene);
    terrain::TerrainVegetationStorage* vegetation = scene.GetSystem<terrain::TerrainVegetationStorage>();
    terrain::TerrainStorage* terrains = scene.GetSystem<terrain::TerrainStorage>();
    core::Array<core::Guid> ids;
    vegetation->CollectResources(ids);
    if (!ids.IsEmpty())
        std::abort();

    // What the stored layers grow on: one 129-sample terrain of four chunks, one mesh for every
    // layer. Stored budgets and densities are played as read: the per-chunk ceiling and the
    // layer budget (two full chunks here, so that release is exercised) bound what they cost,
    // and the malloc limit of the fuzz run holds them to account.
    core::Ref<terrain::Heightfield> field = core::MakeRef<terrain::Heightfield>(core::DefaultAllocator(), 129,
                                                                                 core::Float2(128.0f, 128.0f), 0.0f, 10.0f);
    core::Ref<terrain::TerrainResource> ground = core::MakeRef<terrain::TerrainResource>(core::DefaultAllocator());
    ground->heightfield.SetObject(field);
    core::Ref<assets::StaticMesh> mesh = core::MakeRef<assets::StaticMesh>(core::DefaultAllocator());
    const u64 budget = 2 * static_cast<u64>(terrain::kMaxInstancesPerChunkCeiling);
    vegetation->SetBuiltInstancesPerLayer(budget);
    vegetation->ForEach([&](terrain::TerrainVegetationComponent& c, scene::EntityHandle entity) {
        if (!terrains->Has(entity))
            terrains->Add(entity).terrain.SetObject(ground);
        auto arm = [&](terrain::VegetationLayerBase& layer) {
            layer.mesh.SetObject(mesh);
            if (layer.maxInstancesPerChunk > terrain::kMaxInstancesPerChunkCeiling)
                std::abort();  // a stored budget past the ceiling survived reading
        };
        for (terrain::ProceduralVegetationLayer& layer : c.proceduralLayers)
            arm(layer);
        for (terrain::PropVegetationLayer& layer : c.propLayers)
            arm(layer);
    });
    for (bool view : {false, true})
    {
        render::ExtractFrame frame(core::DefaultAllocator());
        if (view)
            frame.SetCameraPosition(core::Float3(3.0f, 1.0f, -2.0f));
        vegetation->Extract(frame);
        vegetation->ForEach([&](terrain::TerrainVegetationComponent& c, scene::EntityHandle entity) {
            for (u32 i = 0; i < c.proceduralLayers.Size(); ++i)
            {
                const terrain::VegetationLayerCache* cache = vegetation->FindLayerCache(entity, terrain::ProceduralLayerKey(i));
                if (cache != nullptr && cache->builtInstances > budget)
                    std::abort();  // a layer holds more than its budget
            }
        });
    }
    core::Array<physics::StaticCollider> trunks;
    vegetation->GetColliders(&scene, trunks);

    core::MemoryStream binary;
    {
        core::BinarySerializer writer(&binary, core::SerializeMode::Write);
        scene::SerializeScene(writer, scene, false, true, false);
    }
    xml::XmlSerializer xmlWriter(core::DefaultAllocator());
    scene::SerializeScene(xmlWriter, scene, false, true, true);
    core::WideString text;
    xmlWriter.WriteText(text);

    scene::Scene again(core::DefaultAllocator(), "again");
    MakeSystems(again);
    binary.Seek(0, core::SeekOrigin::Begin);
    scene::ReadSceneDocument(binary, again);
    ReadText(text);
    return 0;
}
