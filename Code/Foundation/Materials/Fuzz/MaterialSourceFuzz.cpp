// Reads the input as a MaterialSource document (migrations included), builds the runtime material
// and prepares one instance of it through the GPU cache on the null device. Variant bit 1 reads
// the document as data version 3 (no effects); bit 2 switches on every effect of a fixed list.
#include "AssetFuzz.h"
#include "FuzzSupport.h"

#include "Materials/Material.h"
#include "Materials/MaterialGpuCache.h"
#include "Materials/MaterialInstance.h"
#include "Materials/MaterialSource.h"
#include "Shaders/Effects.h"

#include <vector>

namespace
{
    // Effects whose names meet the ones migrations and documents use.
    const std::vector<shaders::ShaderEffect>& Effects()
    {
        // The list is built on the first call and reused for later inputs, so its cost is paid
        // once.
        static const std::vector<shaders::ShaderEffect> effects = [] {
            std::vector<shaders::ShaderEffect> list(2);
            list[0].name = core::StringView("Wind");
            list[0].variantFlag = 0x100;
            list[0].gateIndex = 0;
            list[0].constantBufferSize = 16;
            for (const char* name : {"Strength", "Speed"})
            {
                shaders::EffectProperty& property = list[0].properties.EmplaceBack();
                property.name = core::StringView(name);
                // The entry is already in the array, so the size minus one is its own index:
                // Strength lands at offset 0 and Speed at 4, both inside the 16-byte buffer.
                property.offset = 4 * static_cast<u32>(list[0].properties.Size() - 1);
                property.size = 4;
                property.defaultValue[0] = 0.5f;
            }
            list[1].name = core::StringView("Snow");
            list[1].variantFlag = 0x200;
            list[1].constantBufferSize = 32;
            shaders::EffectProperty& tint = list[1].properties.EmplaceBack();
            tint.name = core::StringView("Tint");
            tint.type = static_cast<u8>(shaders::EffectPropertyType::Color);
            // Offset 16 plus size 16 ends exactly at the buffer's 32 bytes. A larger offset would
            // reach past it.
            tint.offset = 16;
            tint.size = 16;
            return list;
        }();
        return effects;
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // This runs once before the first input, so the material types are known before any document
    // is read.
    fuzz::InstallCheckHook();
    materials::RegisterMaterialTypes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    fuzz::AssetInput input;
    // Input that cannot be split is simply skipped. Returning 0 tells the fuzzer to carry on.
    if (!fuzz::SplitAssetInput(data, size, input))
        return 0;
    core::Ref<materials::MaterialSource> source = core::MakeRef<materials::MaterialSource>(core::DefaultAllocator());
    // A variant of 2 or 3 selects version 3, while 0 or 1 selects version 4.
    if (!fuzz::ReadDocument(*source, input, (input.variant & 2) != 0 ? 3u : 4u))
        return 0;
    core::StringView missing;
    (void)source->HasForwardProperties(&missing);
    core::Ref<materials::Material> material =
        materials::CreateMaterialFromSource(core::DefaultAllocator(), *source, source->shaderName.View());
    // A document that gives no material is an ordinary outcome, not a failure.
    if (!material)
        return 0;
    const std::vector<shaders::ShaderEffect>& effects = Effects();
    // The mask 0x300 is 0x100 | 0x200, the flags of both effects. This has to come before the
    // reverse mapping, which is compared with the rebuilt blocks.
    if ((input.variant & 4) != 0)
        material->RebuildPropertyBlocks(core::Span<const shaders::ShaderEffect>(effects.data(), effects.size()), 0x300);

    // The reverse mapping keeps every table.
    core::Ref<materials::MaterialSource> back = core::MakeRef<materials::MaterialSource>(core::DefaultAllocator());
    materials::MaterialSourceFromMaterial(*material, source->shaderId, *back);
    // Only the counts are compared. A trap stops the run in release builds too, where an assert
    // could be compiled out.
    if (back->propertyNames.Size() != material->Properties().Size() ||
        back->effects.Size() != material->PropertyBlockCount())
        __builtin_trap();

    materials::MaterialGpuCache cache;
    if (cache.Init(fuzz::NullDevice()) != 0)
        return 0;
    {
        // The inner scope ends the instance before the cache is torn down.
        materials::MaterialInstance instance(material.Get());
        // The document decides which properties exist, so either name may be absent from this
        // material. An effect's property is addressed as effect name, dot, property name.
        instance.SetFloat("Roughness", 0.25f);
        instance.SetFloat("Wind.Strength", 1.0f);
        (void)cache.Prepare(instance, nullptr);
        core::Array<u8> converted;
        // The target gets the same size as the material's data, because the conversion receives
        // only a bare pointer to write through.
        converted.Resize(material->Data().Size());
        material->ConvertForUpload(material->Data(), converted.Data());
    }
    cache.DestroyAll();
    return 0;
}
