// Reads the input as a scene document (XML or binary) into a scene with the audio storages and
// source system, writes it back in both encodings and reads our own output again; then starts the
// scene on a Null-mode engine, updates it once and stops it.
#include "FuzzAudio.h"
#include "FuzzSupport.h"

#include "Audio/AudioComponents.h"
#include "Audio/AudioSceneModule.h"
#include "Audio/AudioSourceSystem.h"
#include "Core/IO/Stream.h"
#include "Core/Log.h"
#include "Scene/Scene.h"
#include "Scene/SceneDocument.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    core::Logger::Get().SetLevel(core::LogLevel::Off);
    audio::RegisterAudioModuleTypes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    static core::UniquePtr<audio::AudioEngine> engine = fuzz::MakeNullEngine();
    scene::Scene scene(core::DefaultAllocator(), "fuzz");
    audio::CreateAudioSceneSystems(&scene);
    core::MemoryStream input;
    input.Write(data, size);
    input.Seek(0, core::SeekOrigin::Begin);
    scene::ReadSceneDocument(input, scene);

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
    audio::CreateAudioSceneSystems(&again);
    binary.Seek(0, core::SeekOrigin::Begin);
    scene::ReadSceneDocument(binary, again);
    fuzz::Require(scene.GetSystem<audio::AudioSourceStorage>()->Count() == again.GetSystem<audio::AudioSourceStorage>()->Count(),
                  "a binary round trip keeps every source");
    core::MemoryStream textStream;
    textStream.Write(text.CStr(), text.Size());
    textStream.Seek(0, core::SeekOrigin::Begin);
    scene::Scene fromText(core::DefaultAllocator(), "text");
    audio::CreateAudioSceneSystems(&fromText);
    scene::ReadSceneDocument(textStream, fromText);

    audio::AudioSourceSystem* system = scene.GetSystem<audio::AudioSourceSystem>();
    system->SetEngine(engine.Get());
    scene.StartSystems();
    scene.Update(1.0f / 60.0f);
    engine->Update(1.0f / 60.0f);
    scene.StopSystems();
    fuzz::Require(engine->ActiveVoiceCount() == 0, "a stopped scene leaves no voice");
    return 0;
}
