// Writes the GUI asset fuzz target's seeds with our own writers: GameGuiSeedWriter <dir>.
// A document and a style sheet in both encodings, a scene with each component (references to the
// fixture's assets and away-from-default values) in both encodings, and the reference forms.
#include "GuiFuzzSupport.h"
#include "SeedFiles.h"

#include "Core/IO/Stream.h"
#include "GameGui/GuiAssets.h"
#include "GameGui/GuiComponents.h"
#include "Scene/Scene.h"
#include "Scene/SceneDocument.h"
#include "Xml/XmlSerializer.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace
{
    using namespace gamegui;
    using namespace guifuzz;

    // Writes one input as the selector byte followed by the payload. Both parts go in with
    // explicit lengths, so zero bytes inside binary payloads are kept. An empty payload still
    // gives a one-byte input.
    bool Save(const std::string& path, u8 selector, const u8* bytes, usize size)
    {
        std::string input(1, static_cast<char>(selector));
        input.append(reinterpret_cast<const char*>(bytes), size);
        return fuzz::SaveSeed(path, input.data(), input.size());
    }

    // Serialises the object twice, binary first, and marks the encoding in the selector: kDocument
    // (1) stays 0x01 for "document-bin" and becomes 0x81 for "document-xml". The bit and the bytes
    // must agree, so both come from the same loop variable.
    bool Text(const std::string& dir, const std::string& name, u8 selector, core::ISerializable& object)
    {
        bool ok = true;
        for (bool text : {false, true})
        {
            core::Array<u8> bytes;
            // The call stands left of "&& ok", so it runs even after an earlier failure, and one
            // failed step never clears the record of another. Save below then still writes
            // whatever bytes were produced.
            ok = xml::WriteDocumentBytes(object, bytes, text) && ok;
            ok = Save(dir + "/" + name + (text ? "-xml" : "-bin"), static_cast<u8>(selector | (text ? kTextBit : 0)),
                      bytes.Data(), bytes.Size()) &&
                 ok;
        }
        return ok;
    }

    // Builds one scene with three entities, one per GUI component, and saves it in both encodings.
    // Unlike Text, both files carry plain kScene without kTextBit.
    bool Scene(const std::string& dir)
    {
        scene::Scene scene(core::DefaultAllocator(), "seed");
        // Must come before the GetSystem calls, whose results are dereferenced at once.
        AttachGuiScene(&scene);
        scene::EntityHandle hud = scene.CreateEntity("hud");
        GuiCanvasComponent& canvas = scene.GetSystem<GuiCanvasStorage>()->Add(hud);
        canvas.document.SetId(kFixtureDocument);
        canvas.sheet.SetId(kFixtureSheet);
        canvas.order = 3;
        canvas.scalerMode = GuiScalerMode::ReferenceResolution;
        canvas.renderMode = GuiCanvasRenderMode::RenderTexture;
        canvas.renderTextureWidth = 0;
        scene::EntityHandle tag = scene.CreateEntity("nameplate");
        GuiBillboardComponent& billboard = scene.GetSystem<GuiBillboardStorage>()->Add(tag);
        billboard.document.SetId(kFixtureSheet);
        billboard.offset = {0.0f, 2.0f, 0.0f};
        billboard.orientation = GuiBillboardOrientation::Screen;
        billboard.scaleMode = GuiBillboardScale::Distance;
        billboard.minScale = 4.0f;
        scene::EntityHandle panel = scene.CreateEntity("panel");
        GuiWorldPanelComponent& world = scene.GetSystem<GuiWorldPanelStorage>()->Add(panel);
        world.document.SetId(kFixtureImage);
        world.pixelsPerMeter = 0.0f;
        world.interactive = false;
        bool ok = true;
        for (bool text : {false, true})
        {
            // A fresh stream per pass keeps the text form from being appended to the binary one.
            core::MemoryStream stream;
            ok = scene::SaveSceneDocument(scene, stream, text) == core::ErrorCode::Ok && ok;
            core::Span<const u8> bytes = stream.Data();
            ok = Save(dir + (text ? "/scene-xml" : "/scene-bin"), kScene, bytes.Data(), bytes.Size()) && ok;
        }
        return ok;
    }

    // Writes each Guid's text bare and in braces, eight files from "reference-0-bare" to
    // "reference-3-braced". The last Guid is default-constructed and equals none of the fixture's
    // ids.
    bool References(const std::string& dir)
    {
        bool ok = true;
        u32 index = 0;
        for (const core::Guid& id : {kFixtureDocument, kFixtureSheet, kFixtureImage, core::Guid()})
        {
            // The extra element holds the terminator, which the std::string constructor below
            // relies on to find the end.
            char buffer[core::Guid::kTextLength + 1];
            core::Guid::ToString(id, buffer);
            const std::string bare(buffer);
            const std::string braced = "{" + bare + "}";
            ok = Save(dir + "/reference-" + std::to_string(index) + "-bare", kReference,
                      reinterpret_cast<const u8*>(bare.data()), bare.size()) &&
                 ok;
            ok = Save(dir + "/reference-" + std::to_string(index) + "-braced", kReference,
                      reinterpret_cast<const u8*>(braced.data()), braced.size()) &&
                 ok;
            ++index;
        }
        return ok;
    }

    // Presentations of our own settings: a letterbox design size, an orientation lock in a portrait
    // window, a crop with a partial viewport, and a pre-rotated swap chain without a design size.
    bool Presentations(const std::string& dir)
    {
        PresentationInput letterbox;
        letterbox.renderWidth = 1920;
        letterbox.renderHeight = 1080;
        letterbox.fit = 1;
        letterbox.targetWidth = 1280;
        letterbox.targetHeight = 720;
        letterbox.viewport[2] = 1280.0f;
        letterbox.viewport[3] = 720.0f;
        letterbox.point[0] = 960.0f;
        letterbox.point[1] = 540.0f;
        // Copies letterbox, so fit 1, renderHeight 1080 and the point (960, 540) carry over. With
        // targetWidth 720, the point's x is larger than the target is wide.
        PresentationInput portrait = letterbox;
        portrait.renderWidth = 0;
        portrait.orientation = 1;
        portrait.targetWidth = 720;
        portrait.targetHeight = 1280;
        portrait.viewport[2] = 720.0f;
        portrait.viewport[3] = 1280.0f;
        // Also starts from letterbox. The viewport becomes x 40, y 0, width 1000, height 720
        // against a 1280 by 720 target.
        PresentationInput crop = letterbox;
        crop.fit = 2;
        crop.viewport[0] = 40.0f;
        crop.viewport[2] = 1000.0f;
        PresentationInput turned = letterbox;
        turned.renderWidth = 0;
        turned.renderHeight = 0;
        turned.preRotation = 1;
        bool ok = true;
        u32 index = 0;
        for (const PresentationInput& input : {letterbox, portrait, crop, turned})
        {
            // The struct's raw memory is the payload: thirteen four-byte values without padding,
            // 52 bytes, or 53 with the selector. Reordering or resizing its fields changes what
            // existing seeds mean, and the values are in the byte order of the machine that runs
            // this.
            ok = Save(dir + "/presentation-" + std::to_string(index++), kPresentation, reinterpret_cast<const u8*>(&input),
                      sizeof(input)) &&
                 ok;
        }
        return ok;
    }
} // namespace

// Exits with 2 when the directory argument is missing, 1 when any seed failed and 0 when all were
// written. A failure does not stop the remaining groups.
int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: GameGuiSeedWriter <dir>\n");
        return 2;
    }
    // Both registrations come before any component or asset is created or serialised.
    RegisterGuiComponentTypes();
    RegisterGuiAssetTypes();
    const std::string dir = std::string(argv[1]) + "/GuiAssetFuzz";
    // Creates missing parents too and accepts an existing directory. This overload reports failure
    // by throwing, so such an error does not reach the exit codes below.
    std::filesystem::create_directories(dir);
    GuiDocumentSource document;
    // The umlaut and sharp s take the text beyond ASCII, so both encodings have to carry such
    // characters.
    document.m_text = core::WideString("<Panel id=\"main\">\n  <Label text=\"Grüße {runs}\"/>\n</Panel>\n");
    GuiStyleSheetSource sheet;
    sheet.m_text = core::WideString(":root { --accent: #2f6b4f; }\nlabel:hover { opacity: 0.5; }\n");
    bool ok = Text(dir, "document", kDocument, document);
    ok = Text(dir, "sheet", kSheet, sheet) && ok;
    ok = Scene(dir) && ok;
    ok = References(dir) && ok;
    ok = Presentations(dir) && ok;
    return ok ? 0 : 1;
}
