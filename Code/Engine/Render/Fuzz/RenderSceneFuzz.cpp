// Reads the input as a scene document (XML or binary) into a scene with the render systems, writes
// the scene back in both encodings and reads our own output again.
#include "FuzzSupport.h"
#include "RenderFuzz.h"

#include "Core/IO/Stream.h"
#include "Core/Log.h"
#include "Scene/SceneDocument.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    core::Logger::Get().SetLevel(core::LogLevel::Off);
    render::RegisterRenderTypes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    scene::Scene scene(core::DefaultAllocator(), "fuzz");
    render::RenderModule::AddSceneSystems(&scene);
    core::MemoryStream input;
    input.Write(data, size);
    input.Seek(0, core::SeekOrigin::Begin);
    scene::ReadSceneDocument(input, scene);

    core::MemoryStream binary;
    core::WideString out;
    renderfuzz::WriteBothEncodings(scene, binary, out);

    scene::Scene again(core::DefaultAllocator(), "again");
    render::RenderModule::AddSceneSystems(&again);
    binary.Seek(0, core::SeekOrigin::Begin);
    scene::ReadSceneDocument(binary, again);
    core::MemoryStream textStream;
    textStream.Write(out.CStr(), out.Size());
    textStream.Seek(0, core::SeekOrigin::Begin);
    scene::Scene fromText(core::DefaultAllocator(), "text");
    render::RenderModule::AddSceneSystems(&fromText);
    scene::ReadSceneDocument(textStream, fromText);
    return 0;
}
