// Writes the material fuzz targets' seed corpora with our own writers: MaterialsSeedWriter <dir>.
#include "AssetFuzz.h"
#include "SeedFiles.h"

#include "Core/Math/Color.h"
#include "Materials/Material.h"
#include "Materials/MaterialSource.h"
#include "Materials/MaterialTemplates.h"
#include "Materials/Model.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace
{
    // Creates missing parent directories first; one that already exists is not an error. The
    // error_code overload reports failure through the return value instead of an exception.
    bool Save(const std::string& dir, const std::string& name, const std::vector<u8>& bytes)
    {
        std::error_code error;
        std::filesystem::create_directories(dir, error);
        return !error && fuzz::SaveSeed(dir + "/" + name, bytes.data(), bytes.size());
    }

    void AddProperty(materials::MaterialSource& source, const char* name, u8 type, u32 offset, u32 size)
    {
        // The binding is the name count before this property is added, so this line must precede
        // the push of the name: the first property gets 0, the second 1.
        source.propertyBindings.PushBack(static_cast<u32>(source.propertyNames.Size()));
        source.propertyNames.PushBack(core::WideString(name));
        source.propertyTypes.PushBack(type);
        source.propertyOffsets.PushBack(offset);
        source.propertySizes.PushBack(size);
    }
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: MaterialsSeedWriter <dir>\n");
        return 2;
    }
    // Both registrations come before any document is written.
    materials::RegisterMaterialTypes();
    materials::RegisterModelTypes();
    std::string root = argv[1];
    // `&=` still calls Save after an earlier failure, so one bad write does not stop the remaining
    // seeds.
    bool ok = true;
    for (bool text : {false, true})
    {
        std::string kind = text ? "text" : "binary";

        // The "forward" template as a source, with a texture slot and an effect.
        materials::MaterialSource forward;
        materials::MaterialSourceFromMaterial(*materials::BuildTemplateMaterial(0, "Rock"), core::Guid(), forward);
        forward.textureSlots.PushBack(core::WideString("AlbedoMap"));
        forward.textureIds.PushBack(core::Guid(1, 2));
        materials::MaterialEffect& snow = forward.effects.EmplaceBack();
        snow.name = core::StringView("Snow");
        snow.flag = 0x200;
        snow.uniformSize = 32;
        snow.propertyNames.PushBack(core::WideString("Tint"));
        snow.propertyTypes.PushBack(12);
        // Tint covers bytes 16 to 31, ending exactly at the uniform size of 32; no property
        // describes the first 16 bytes.
        snow.propertyOffsets.PushBack(16);
        snow.propertySizes.PushBack(16);
        // Four 0x3F bytes read as a float give about 0.747, so every value in the block is an
        // ordinary finite number.
        snow.values.Resize(32, 0x3F);
        std::vector<u8> document = fuzz::WriteDocument(forward, text);
        // The same document is saved three times and only the variant differs: 0, 4, then 2.
        ok &= Save(root + "/MaterialSourceFuzz", "forward-" + kind, fuzz::MakeAssetInput(text, 0, document, {}));
        ok &= Save(root + "/MaterialSourceFuzz", "forward-effects-" + kind, fuzz::MakeAssetInput(text, 4, document, {}));
        ok &= Save(root + "/MaterialSourceFuzz", "forward-v3-" + kind, fuzz::MakeAssetInput(text, 2, document, {}));

        // Wind properties to migrate, a Float4 colour to retype, a short types table.
        materials::MaterialSource windy;
        windy.name = core::StringView("Leaves");
        windy.shaderName = core::StringView("phong");
        AddProperty(windy, "BaseColor", 3, 0, 16);
        AddProperty(windy, "WindStrength", 0, 16, 4);
        AddProperty(windy, "Shininess", 0, 20, 4);
        // This offset lies far outside the 24 value bytes, and adding the size of 4 in 32 bits
        // wraps to 3, so a bounds check has to cope with overflow.
        AddProperty(windy, "WindSpeed", 0, 0xFFFFFFFFu, 4);
        // Only the name is pushed, leaving five names against four types, offsets, sizes and
        // bindings.
        windy.propertyNames.PushBack(core::WideString("Extra"));
        // In offset order: four floats for BaseColor at 0, WindStrength 0.75 at 16 and Shininess
        // 20 at 20, 24 bytes in all.
        const f32 values[6] = {1, 0.5f, 0.25f, 1, 0.75f, 20};
        windy.uniformDefaults.Resize(sizeof(values));
        std::memcpy(windy.uniformDefaults.Data(), values, sizeof(values));
        ok &= Save(root + "/MaterialSourceFuzz", "windy-" + kind,
                   fuzz::MakeAssetInput(text, 4, fuzz::WriteDocument(windy, text), {}));

        // A model with two meshes, slot lists, nodes and a skeleton.
        materials::ModelManifestSource model;
        model.meshGuids.PushBack(core::Guid(1, 1));
        model.meshGuids.PushBack(core::Guid(2, 2));
        // One entry for two meshes, so this table is shorter than meshGuids; materialAlbedo below
        // is likewise one short of materialGuids.
        model.meshSkinned.PushBack(1);
        model.meshMaterial.PushBack(0);
        model.meshMaterial.PushBack(1);
        for (i32 mesh = 0; mesh < 2; ++mesh)
        {
            // Mesh 0 gets the slots 0 and -1, mesh 1 gets 1 and -1, so each list pairs a valid
            // material index with a negative one.
            core::Array<i32>& slots = model.meshMaterialSlots.EmplaceBack();
            slots.PushBack(mesh);
            slots.PushBack(-1);
        }
        model.materialGuids.PushBack(core::Guid(3, 3));
        model.materialGuids.PushBack(core::Guid(4, 4));
        model.materialAlbedo.PushBack(core::Guid(5, 5));
        model.collisionGuids.PushBack(core::Guid(6, 6));
        materials::ModelNode& rootNode = model.nodes.EmplaceBack();
        rootNode.name = core::StringView("Root");
        // Adding this node may move the array's storage, so rootNode must not be used from here
        // on.
        materials::ModelNode& child = model.nodes.EmplaceBack();
        child.name = core::StringView("Body");
        // Parent and mesh are indices into the tables above: node 0 is Root, mesh 0 the first
        // mesh.
        child.parent = 0;
        child.mesh = 0;
        child.t = {0, 1, 0};
        model.skeletonGuid = core::Guid(7, 7);
        model.skeletonParentNode = 0;
        model.animationGuids.PushBack(core::Guid(8, 8));
        model.boundsMin = {-1, 0, -1};
        model.boundsMax = {1, 2, 1};
        std::vector<u8> modelDocument = fuzz::WriteDocument(model, text);
        ok &= Save(root + "/ModelManifestFuzz", "model-" + kind, fuzz::MakeAssetInput(text, 0, modelDocument, {}));
        // Variant 2 sets the bit that makes ModelManifestFuzz read these same bytes as version 2.
        ok &= Save(root + "/ModelManifestFuzz", "model-v2-" + kind, fuzz::MakeAssetInput(text, 2, modelDocument, {}));
    }
    // Checked after both passes, so the message can mean one failed seed or many; exit code 1 is a
    // write failure, 2 wrong usage.
    if (!ok)
    {
        std::fprintf(stderr, "MaterialsSeedWriter: could not write every seed under %s\n", root.c_str());
        return 1;
    }
    return 0;
}
