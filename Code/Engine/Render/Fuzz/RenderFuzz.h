#pragma once
// Shared pieces of the render fuzz targets and their seed writer: a scene with one of every render
// component and both settings systems, and the profile input layout (byte 0: even binary, odd XML
// envelope; then the envelope bytes).

#include "Render/Components/RenderModule.h"
#include "Render/Components/RenderSettingsSystems.h"
#include "Render/Components/RenderStorages.h"
#include "Core/IO/Stream.h"
#include "Scene/Scene.h"
#include "Scene/SceneDocument.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"

namespace renderfuzz
{
    inline core::Guid Id(u64 n) { return core::Guid(n, n); }

    // Fills a scene that has the render systems.
    inline void FillSampleScene(scene::Scene& scene)
    {
        using namespace render;
        scene::EntityHandle a = scene.CreateEntity(Id(0x101), "a");
        scene::EntityHandle b = scene.CreateEntity(Id(0x102), "b");
        MeshComponent& mesh = scene.GetSystem<MeshStorage>()->Add(a);
        mesh.mesh.SetId(Id(1));
        mesh.materials.EmplaceBack(Id(2));
        InstancedMeshComponent& set = scene.GetSystem<InstancedMeshStorage>()->Add(b);
        set.AppendInstance(core::Float4x4::Identity());
        set.tints.PushBack(core::Color(0.5f, 0.5f, 0.5f, 1.0f));
        set.poseIndices.PushBack(3);
        set.instanceClips.PushBack(1);
        scene.GetSystem<InstanceMemberStorage>()->Add(a).instancedMesh.id = Id(0x102);
        scene.GetSystem<SpriteStorage>()->Add(b).texture.SetId(Id(5));
        scene.GetSystem<DecalStorage>()->Add(a);
        scene.GetSystem<CameraStorage>()->Add(b).target.SetId(Id(6));
        scene.GetSystem<LightStorage>()->Add(a).type = LightType::Point;
        scene.GetSystem<ReflectionProbeStorage>()->Add(b).priority = 2;
        scene.GetSystem<EnvironmentSystem>()->OwnSettings().profile.SetId(Id(9));
        scene.GetSystem<PostProcessSystem>()->OwnSettings().gradingLut.SetId(Id(10));
    }

    // The scene as a saved document in both encodings: the binary bytes into `binary`, the text into `text`.
    inline void WriteBothEncodings(scene::Scene& scene, core::MemoryStream& binary, core::WideString& text)
    {
        {
            core::BinarySerializer writer(&binary, core::SerializeMode::Write);
            scene::SerializeScene(writer, scene, false, true, false);
        }
        xml::XmlSerializer xmlWriter(core::DefaultAllocator());
        scene::SerializeScene(xmlWriter, scene, false, true, true);
        xmlWriter.WriteText(text);
    }
} // namespace renderfuzz
