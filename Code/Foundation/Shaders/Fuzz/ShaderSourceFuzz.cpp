// Reads the input as a binary shader source document and builds its programs and properties.
#include "FuzzSupport.h"
#include "Core/IO/Stream.h"
#include "Serialization/BinarySerializer.h"
#include "Shaders/ShaderResource.h"

#include <cstdlib>

// Deserializes arbitrary bytes into a shader source, goes on whether or not the reading succeeded,
// and aborts if the program list is empty: the main program has to be listed even for a damaged or
// empty document.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    shaders::RegisterShaderAssetTypes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    core::MemoryStream stream;
    if (size != 0)
        stream.Write(data, size);
    stream.Seek(0, core::SeekOrigin::Begin);
    core::Ref<shaders::ShaderSource> source = core::MakeRef<shaders::ShaderSource>(core::DefaultAllocator());
    core::BinarySerializer reader(&stream, core::SerializeMode::Read);
    source->Serialize(reader);
    core::Array<shaders::ShaderProgram> programs = source->Programs();
    core::Array<shaders::EffectProperty> properties = source->Properties();
    if (programs.IsEmpty())
        std::abort();
    (void)source->HasProgram(".depth");
    // Comes after the last use of `programs`, whose views point into the texts emptied here.
    source->StripSources();
    (void)properties;
    return 0;
}
