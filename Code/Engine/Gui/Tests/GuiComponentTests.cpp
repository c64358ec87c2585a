// The GUI scene components: defaults, the reflection records, the stored form in both encodings,
// data versions, the property setters and the script functions of, addTo, removeFrom and root.

#include "GameGui/GuiComponents.h"

#include "Core/IO/Stream.h"
#include "Core/Reflection/Reflection.h"
#include "Gui/Gui.h"
#include "Gui/Node.h"
#include "Gui/SceneRoot.h"
#include "Gui/GuiReflection.h"
#include "Resource/ResourceManager.h"
#include "Scene/Scene.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace gamegui;

namespace
{
    // Returns the first record whose name matches exactly, or null. Callers in these tests
    // dereference the result without checking it, so the name passed in has to be one the type
    // registers.
    const core::PropertyInfo* Property(const core::TypeInfo* type, const char* name)
    {
        for (u32 i = 0; i < type->propertyCount; ++i)
        {
            if (std::strcmp(type->properties[i].name, name) == 0)
                return &type->properties[i];
        }
        return nullptr;
    }

    // Works like Property but over the method records. The result is invoked directly by the
    // script tests, with the same condition on the name.
    const core::MethodInfo* Method(const core::TypeInfo* type, const char* name)
    {
        for (u32 i = 0; i < type->methodCount; ++i)
        {
            if (std::strcmp(type->methods[i].name, name) == 0)
                return &type->methods[i];
        }
        return nullptr;
    }

    // Gives three distinguishable answers: the text when the attribute holds one of the string
    // kinds tried below, "?" when it exists with another kind of value, and an empty string when
    // the type has no such attribute.
    std::string Attribute(const core::TypeInfo* type, const char* name)
    {
        for (u32 i = 0; i < type->attributeCount; ++i)
        {
            if (std::strcmp(type->attributes[i].name, name) == 0)
            {
                // The record is const, and the cast lets TryGet be called through a plain
                // reference. Nothing is written through it.
                core::Variant& value = const_cast<core::Variant&>(type->attributes[i].value);
                if (const core::WideString* text = value.TryGet<core::WideString>())
                    return std::string(text->View().Data(), text->Size());
                // The attribute holds a pointer to characters, so TryGet yields a pointer to that
                // pointer, hence the extra dereference.
                if (const char* const* text = value.TryGet<const char*>())
                    return std::string(*text);
                if (const core::StringView* text = value.TryGet<core::StringView>())
                    return std::string(text->Data(), text->Size());
                return std::string("?");
            }
        }
        return std::string();
    }

    // A scene with the module's storages and one entity.
    struct GuiScene
    {
        // The types are registered before the module sets up the scene, and the storages can be
        // fetched only once that setup has put them there. Several tests build a second GuiScene,
        // so registration has to tolerate being repeated in one process.
        GuiScene()
        {
            RegisterGuiComponentTypes();
            GuiModule()->setupScene(&scene);
            canvases = scene.GetSystem<GuiCanvasStorage>();
            billboards = scene.GetSystem<GuiBillboardStorage>();
            panels = scene.GetSystem<GuiWorldPanelStorage>();
            entity = scene.CreateEntity("hud");
        }

        // Writes the entity's three components, in text or binary form.
        std::string Write(bool text)
        {
            // The stream is local and its bytes are copied into the returned string, so the result
            // outlives it.
            core::MemoryStream stream;
            if (text)
            {
                core::UniquePtr<core::SerializerHandle> handle = xml::XmlSerializerFactory(stream, core::SerializeMode::Write);
                WriteAll(*handle->serializer);
                EXPECT_TRUE(handle->serializer->Ok());
                // Finish is handed the stream, so it runs before the bytes are taken from it
                // below. The binary writer has no such step.
                handle->Finish(stream);
            }
            else
            {
                core::BinarySerializer writer(&stream, core::SerializeMode::Write);
                WriteAll(writer);
                EXPECT_TRUE(writer.Ok());
            }
            core::Span<const u8> data = stream.Data();
            // The string serves as a byte container here. Passing the size explicitly keeps zero
            // bytes of the binary form, which a plain character pointer would cut at.
            return std::string(reinterpret_cast<const char*>(data.Data()), data.Size());
        }

        // Each component gets its own keyed object. The keys and their order have to stay in step
        // with the readAll lambda in ReadInto, which asks for canvas, billboard and panel in this
        // same sequence.
        void WriteAll(core::Serializer& s)
        {
            s.Key("canvas");
            s.BeginObject();
            canvases->SerializeComponent(s, entity);
            s.EndObject();
            s.Key("billboard");
            s.BeginObject();
            billboards->SerializeComponent(s, entity);
            s.EndObject();
            s.Key("panel");
            s.BeginObject();
            panels->SerializeComponent(s, entity);
            s.EndObject();
        }

        // Reads the three components into the other fixture's entity; the reader's error.
        static core::ErrorCode ReadInto(GuiScene& into, const std::string& bytes, bool text)
        {
            core::MemoryStream stream;
            stream.Write(bytes.data(), bytes.size());
            // Writing leaves the position at the end of the data, so without this the reader would
            // start where nothing is left.
            stream.Seek(0, core::SeekOrigin::Begin);
            // One lambda serves both encodings, so they are read with identical calls. The error
            // is fetched once, after the third component, which means a failure in the canvas must
            // still be reported after the billboard and panel have been attempted.
            auto readAll = [&into](core::Serializer& s) {
                s.Key("canvas");
                s.BeginObject();
                into.canvases->DeserializeComponent(s, into.entity);
                s.EndObject();
                s.Key("billboard");
                s.BeginObject();
                into.billboards->DeserializeComponent(s, into.entity);
                s.EndObject();
                s.Key("panel");
                s.BeginObject();
                into.panels->DeserializeComponent(s, into.entity);
                s.EndObject();
                return s.Error();
            };
            if (text)
            {
                core::UniquePtr<core::SerializerHandle> handle = xml::XmlSerializerFactory(stream, core::SerializeMode::Read);
                // A reader that could not be made yields Unknown, which differs from the Ok and
                // NotSupported results the tests expect, so it cannot pass for either of them.
                if (!handle || handle->serializer == nullptr)
                    return core::ErrorCode::Unknown;
                return readAll(*handle->serializer);
            }
            core::BinarySerializer reader(&stream, core::SerializeMode::Read);
            return readAll(reader);
        }

        // Every value assigned here differs from the component's default, so a field lost in
        // writing or reading shows up as a default. The fractions are exact in binary (720.5,
        // 2.25, 0.125), which lets the round trip be compared with plain equality, even through
        // text. The billboard's sheet and the panel's document stay unset to cover empty ids.
        void FillAll()
        {
            GuiCanvasComponent& c = canvases->Add(entity);
            c.document.SetId(core::Guid(1, 2));
            c.sheet.SetId(core::Guid(3, 4));
            // A negative order shows that the sign survives storage.
            c.order = -7;
            c.visible = false;
            c.interactive = false;
            c.scalerMode = GuiScalerMode::ReferenceResolution;
            c.referenceResolution = {1280.0f, 720.5f};
            c.renderMode = GuiCanvasRenderMode::RenderTexture;
            // Zero for the width and 4096 for the height are far from the default 512, and the
            // round trip expects both back without clamping.
            c.renderTextureWidth = 0;
            c.renderTextureHeight = 4096;
            GuiBillboardComponent& b = billboards->Add(entity);
            b.document.SetId(core::Guid(5, 6));
            b.offset = {0.5f, 2.25f, -1.0f};
            b.orientation = GuiBillboardOrientation::Screen;
            b.scaleMode = GuiBillboardScale::Distance;
            b.referenceDistance = 25.0f;
            // The minimum is deliberately larger than the maximum, 3.0 against 1.5. The round trip
            // expects the pair back as it was, neither swapped nor clamped.
            b.minScale = 3.0f;
            b.maxScale = 1.5f;
            b.visible = false;
            GuiWorldPanelComponent& p = panels->Add(entity);
            p.sheet.SetId(core::Guid(7, 8));
            p.sizeMeters = {2.0f, 0.125f};
            p.pixelsPerMeter = 0.5f;
            p.interactive = false;
            p.visible = false;
        }

        scene::Scene scene{core::DefaultAllocator(), "s"};
        // These three point at storages obtained from the scene. They are looked up in the
        // constructor, never deleted here, and must not be used after the scene is gone.
        GuiCanvasStorage* canvases = nullptr;
        GuiBillboardStorage* billboards = nullptr;
        GuiWorldPanelStorage* panels = nullptr;
        scene::EntityHandle entity;
    };

    // Deriving from GuiScene lets a test use the storages and the entity by name. The test
    // framework builds a new fixture for each test, so no component carries over from one to the
    // next.
    class GuiComponents : public ::testing::Test, public GuiScene
    {
    };
} // namespace

TEST_F(GuiComponents, AComponentAddedWithoutDataHasTheDefaults)
{
    const GuiBillboardComponent& b = billboards->Add(entity);
    EXPECT_EQ(b.orientation, GuiBillboardOrientation::Cylindrical);
    EXPECT_EQ(b.scaleMode, GuiBillboardScale::Fixed);
    EXPECT_EQ(b.offset.x, 0.0f);
    EXPECT_EQ(b.referenceDistance, 10.0f);
    // Exact comparison is right even though 0.3 has no exact binary form: the default and the
    // literal round to the same f32.
    EXPECT_EQ(b.minScale, 0.3f);
    EXPECT_EQ(b.maxScale, 2.0f);
    EXPECT_TRUE(b.visible);
    EXPECT_EQ(b.document.Id(), core::Guid());
    // The root, like the canvas texture below, is built at run time and is not among the reflected
    // properties, so a new component starts without one.
    EXPECT_FALSE(b.m_root);
    const GuiCanvasComponent& c = canvases->Add(entity);
    EXPECT_EQ(c.renderMode, GuiCanvasRenderMode::ScreenOverlay);
    EXPECT_EQ(c.scalerMode, GuiScalerMode::ConstantPixel);
    EXPECT_EQ(c.referenceResolution.x, 1920.0f);
    EXPECT_EQ(c.referenceResolution.y, 1080.0f);
    EXPECT_EQ(c.renderTextureWidth, 512u);
    EXPECT_EQ(c.renderTextureHeight, 512u);
    EXPECT_EQ(c.order, 0);
    EXPECT_TRUE(c.visible);
    EXPECT_TRUE(c.interactive);
    EXPECT_EQ(c.m_texture, nullptr);
    const GuiWorldPanelComponent& p = panels->Add(entity);
    EXPECT_EQ(p.sizeMeters.x, 1.6f);
    EXPECT_EQ(p.sizeMeters.y, 0.9f);
    EXPECT_EQ(p.pixelsPerMeter, 200.0f);
    EXPECT_TRUE(p.interactive);
    EXPECT_TRUE(p.visible);
}

TEST_F(GuiComponents, StoragesAreNamedSavedAndFoundByComponentType)
{
    // The name is a view with a length, so the string is built from both instead of relying on a
    // terminating zero.
    EXPECT_EQ(std::string(canvases->Name().Data(), canvases->Name().Size()), "gui.Canvas");
    EXPECT_EQ(std::string(billboards->Name().Data(), billboards->Name().Size()), "gui.Billboard");
    EXPECT_EQ(std::string(panels->Name().Data(), panels->Name().Size()), "gui.WorldPanel");
    EXPECT_TRUE(canvases->IsSaved());
    // Lookup by component type has to lead to the very storage that GetSystem returned, hence the
    // pointer comparison.
    EXPECT_EQ(scene.FindStorage(core::TypeInfoOf<GuiCanvasComponent>()), canvases);
    EXPECT_EQ(scene.FindStorage(core::TypeInfoOf<GuiBillboardComponent>()), billboards);
    EXPECT_EQ(scene.FindStorage(core::TypeInfoOf<GuiWorldPanelComponent>()), panels);
    // Nothing is collected from the references.
    GuiCanvasComponent& c = canvases->Add(entity);
    c.document.SetId(core::Guid(1, 2));
    core::Array<core::Guid> ids;
    // The canvas holds a non-empty document id at this point, so the empty list is not merely the
    // result of an empty storage.
    canvases->CollectResources(ids);
    EXPECT_TRUE(ids.IsEmpty());
}

TEST_F(GuiComponents, TypeRecordsCarryNamesAttributesAndPropertiesInFieldOrder)
{
    struct Expected
    {
        // Each row pairs a type record with the literal names it must carry. Property names are
        // listed in the order expected of the record, because the loop below compares them by
        // index.
        const core::TypeInfo* type;
        const char* name;
        const char* displayName;
        std::vector<const char*> properties;
    };
    const Expected table[] = {
        {core::TypeInfoOf<GuiBillboardComponent>(), "GuiBillboardComponent", "GUI Billboard",
         {"document", "sheet", "offset", "orientation", "scaleMode", "referenceDistance", "minScale", "maxScale", "visible"}},
        {core::TypeInfoOf<GuiCanvasComponent>(), "GuiCanvasComponent", "GUI Canvas",
         {"document", "sheet", "order", "visible", "interactive", "scalerMode", "referenceResolution", "renderMode",
          "renderTextureWidth", "renderTextureHeight"}},
        {core::TypeInfoOf<GuiWorldPanelComponent>(), "GuiWorldPanelComponent", "GUI World Panel",
         {"document", "sheet", "sizeMeters", "pixelsPerMeter", "interactive", "visible"}},
    };
    for (const Expected& row : table)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(std::string(row.type->name), row.name);
        EXPECT_EQ(std::string(row.type->nameSpace), "rtti::engine::gui");
        // This is the number that appears as "version" in the stored text; the data version test
        // replaces it with 0 and 2 and expects the read to be refused. Raising it for one type
        // means revisiting that test as well.
        EXPECT_EQ(row.type->dataVersion, 1u);
        EXPECT_EQ(Attribute(row.type, "displayName"), row.displayName);
        EXPECT_EQ(Attribute(row.type, "category"), "GUI");
        EXPECT_FALSE(Attribute(row.type, "description").empty());
        // The count is asserted, not just expected, because the loop indexes the list of names
        // with it. A record with an extra property would otherwise read past the end of the
        // vector.
        ASSERT_EQ(row.type->propertyCount, row.properties.size());
        for (u32 i = 0; i < row.type->propertyCount; ++i)
            EXPECT_STREQ(row.type->properties[i].name, row.properties[i]);
        const char* methods[] = {"of", "addTo", "removeFrom", "root"};
        // Asserted for the same reason: the array of method names has exactly four entries.
        ASSERT_EQ(row.type->methodCount, 4u);
        for (u32 i = 0; i < 4; ++i)
            EXPECT_STREQ(row.type->methods[i].name, methods[i]);
        EXPECT_EQ(Property(row.type, "document")->type, core::TypeInfoOf<GuiDocumentRef>());
        EXPECT_EQ(Property(row.type, "sheet")->type, core::TypeInfoOf<GuiStyleSheetRef>());
    }
    const core::TypeInfo* enums[] = {core::TypeInfoOf<GuiBillboardOrientation>(), core::TypeInfoOf<GuiBillboardScale>(),
                                     core::TypeInfoOf<GuiCanvasRenderMode>(), core::TypeInfoOf<GuiScalerMode>()};
    // The position of a name in its pair is also its required numeric value, so Screen is 0 and
    // Cylindrical is 1. Enumerations are stored as numbers, so swapping two enumerators would
    // change the meaning of data already saved.
    const char* names[][2] = {{"Screen", "Cylindrical"}, {"Fixed", "Distance"}, {"ScreenOverlay", "RenderTexture"},
                              {"ConstantPixel", "ReferenceResolution"}};
    for (usize i = 0; i < 4; ++i)
    {
        ASSERT_EQ(enums[i]->enumValueCount, 2u);
        for (u32 v = 0; v < 2; ++v)
        {
            EXPECT_STREQ(enums[i]->enumValues[v].name, names[i][v]);
            EXPECT_EQ(enums[i]->enumValues[v].value, static_cast<i64>(v));
        }
    }
}

TEST_F(GuiComponents, BothEncodingsRoundTripEveryField)
{
    FillAll();
    for (bool text : {true, false})
    {
        SCOPED_TRACE(text ? "text" : "binary");
        // A new scene for each encoding keeps the values read from text from hiding a field that
        // the binary form failed to deliver.
        GuiScene other;
        // Asserted because the lines below dereference what Get returns for components that exist
        // only if the read created them.
        ASSERT_EQ(ReadInto(other, Write(text), text), core::ErrorCode::Ok);
        const GuiCanvasComponent& c = *other.canvases->Get(other.entity);
        EXPECT_EQ(c.document.Id(), core::Guid(1, 2));
        EXPECT_EQ(c.sheet.Id(), core::Guid(3, 4));
        EXPECT_EQ(c.order, -7);
        EXPECT_FALSE(c.visible);
        EXPECT_FALSE(c.interactive);
        EXPECT_EQ(c.scalerMode, GuiScalerMode::ReferenceResolution);
        EXPECT_EQ(c.referenceResolution.x, 1280.0f);
        EXPECT_EQ(c.referenceResolution.y, 720.5f);
        EXPECT_EQ(c.renderMode, GuiCanvasRenderMode::RenderTexture);
        EXPECT_EQ(c.renderTextureWidth, 0u);
        EXPECT_EQ(c.renderTextureHeight, 4096u);
        const GuiBillboardComponent& b = *other.billboards->Get(other.entity);
        EXPECT_EQ(b.document.Id(), core::Guid(5, 6));
        // FillAll never sets this sheet, so the empty id itself has to survive the trip.
        EXPECT_EQ(b.sheet.Id(), core::Guid());
        EXPECT_EQ(b.offset.y, 2.25f);
        EXPECT_EQ(b.offset.z, -1.0f);
        EXPECT_EQ(b.orientation, GuiBillboardOrientation::Screen);
        EXPECT_EQ(b.scaleMode, GuiBillboardScale::Distance);
        EXPECT_EQ(b.referenceDistance, 25.0f);
        EXPECT_EQ(b.minScale, 3.0f);
        EXPECT_EQ(b.maxScale, 1.5f);
        EXPECT_FALSE(b.visible);
        const GuiWorldPanelComponent& p = *other.panels->Get(other.entity);
        EXPECT_EQ(p.sheet.Id(), core::Guid(7, 8));
        EXPECT_EQ(p.sizeMeters.x, 2.0f);
        EXPECT_EQ(p.sizeMeters.y, 0.125f);
        EXPECT_EQ(p.pixelsPerMeter, 0.5f);
        EXPECT_FALSE(p.interactive);
        EXPECT_FALSE(p.visible);
    }
}

TEST_F(GuiComponents, TextListsTheFieldsInDeclarationOrderWithVectorMembers)
{
    FillAll();
    const std::string text = Write(true);
    // Keys such as "document" and "visible" occur in all three components, so the list is one
    // sequence across the whole text and not three separate sets.
    const char* order[] = {"dataVersions", "document", "sheet", "order", "visible", "interactive", "scalerMode",
                           "referenceResolution", "renderMode", "renderTextureWidth", "renderTextureHeight",
                           // billboard
                           "dataVersions", "document", "sheet", "offset", "orientation", "scaleMode",
                           "referenceDistance", "minScale", "maxScale", "visible",
                           // panel
                           "dataVersions", "document", "sheet", "sizeMeters", "pixelsPerMeter", "interactive", "visible"};
    usize at = 0;
    for (const char* key : order)
    {
        // Each search starts just past the previous hit. The second "document" is thus looked for
        // after the billboard's "dataVersions" and cannot match the canvas's. Names lying between
        // two listed keys, such as the x and y of a vector, are skipped, so this proves relative
        // order and not the absence of further fields.
        usize found = text.find(std::string("name=\"") + key + "\"", at);
        ASSERT_NE(found, std::string::npos) << key << " after " << at << " in\n" << text;
        at = found + 1;
    }
    const usize offset = text.find("<object name=\"offset\">");
    ASSERT_NE(offset, std::string::npos);
    const usize x = text.find("<f32 name=\"x\">0.5</f32>", offset);
    const usize y = text.find("<f32 name=\"y\">2.25</f32>", offset);
    const usize z = text.find("<f32 name=\"z\">-1</f32>", offset);
    // The comparison also covers a missing member, because npos is the largest value. Without y,
    // npos < z is false; without z, the last comparison is false. The bound at "orientation" keeps
    // all three inside the offset object instead of in some later one.
    EXPECT_TRUE(x < y && y < z && z < text.find("name=\"orientation\"", offset));
    // FillAll chose Distance, whose value is 1.
    EXPECT_NE(text.find("<u8 name=\"scaleMode\">1</u8>"), std::string::npos) << "enumerations as u8 scalars";
}

TEST_F(GuiComponents, ReadingCreatesAMissingComponentAndAChangedIdDropsTheHandle)
{
    FillAll();
    // The bytes carry document id (1, 2) and sheet id (3, 4) for the canvas. The component
    // prepared below matches the first and differs in the second.
    const std::string bytes = Write(false);
    GuiScene other;
    // An override set before the read stays only while the id read is the same.
    GuiCanvasComponent& kept = other.canvases->Add(other.entity);
    kept.document.SetId(core::Guid(1, 2));
    kept.document.SetObject(core::MakeRef<GuiDocument>(core::DefaultAllocator()));
    kept.sheet.SetId(core::Guid(9, 9));
    kept.sheet.SetObject(core::MakeRef<GuiStyleSheet>(core::DefaultAllocator()));
    ASSERT_EQ(ReadInto(other, bytes, false), core::ErrorCode::Ok);
    // Looked up again instead of going through the earlier reference, so the checks do not depend
    // on the read leaving the component in place.
    GuiCanvasComponent& c = *other.canvases->Get(other.entity);
    EXPECT_NE(c.document.Object(), nullptr) << "same id: override kept";
    EXPECT_EQ(c.sheet.Object(), nullptr) << "new id: override dropped";
    EXPECT_EQ(c.sheet.Id(), core::Guid(3, 4));
    // Only a canvas was added to this scene beforehand, so a billboard can have come from nowhere
    // but the read.
    ASSERT_NE(other.billboards->Get(other.entity), nullptr) << "created by the read";
}

// A document or sheet that code set on a reference with no asset id outlives the scene's load and
// a prefab's spawn: only an id names something for the manager to load.
TEST_F(GuiComponents, LoadingResourcesKeepsWhatCodeSetOnAReferenceWithNoId)
{
    resource::ResourceManager manager(core::DefaultAllocator(), nullptr, nullptr);
    GuiWorldPanelComponent& panel = panels->Add(entity);
    // The local references keep both objects alive for the whole test. The pointer comparisons
    // below therefore cannot match a different object that happens to reuse a freed address.
    core::Ref<GuiDocument> document = core::MakeRef<GuiDocument>(core::DefaultAllocator());
    core::Ref<GuiStyleSheet> sheet = core::MakeRef<GuiStyleSheet>(core::DefaultAllocator());
    panel.document.SetObject(document);
    panel.sheet.SetObject(sheet);
    GuiCanvasComponent& canvas = canvases->Add(entity);
    canvas.document.SetObject(document);
    // This sheet has an id as well as an object, in contrast to the three references set by object
    // alone. It is the counter-case: loading must act on it and pass over the others.
    canvas.sheet.SetId(core::Guid(3, 4));
    canvas.sheet.SetObject(sheet);

    // The load for a single entity and the load for the whole storage are separate calls, so the
    // panel's references are checked after each of them.
    panels->LoadEntityResources(entity, &manager);
    EXPECT_EQ(panel.document.Get(), document.Get()) << "a prefab's spawn";
    EXPECT_EQ(panel.sheet.Get(), sheet.Get());
    panels->LoadResources(&manager);
    canvases->LoadResources(&manager);
    EXPECT_EQ(panel.document.Get(), document.Get()) << "a scene's load";
    EXPECT_EQ(panel.sheet.Get(), sheet.Get());
    EXPECT_EQ(canvas.document.Get(), document.Get());
    EXPECT_NE(canvas.sheet.Handle(), nullptr) << "an id is still asked of the manager";
}

// A prefab's spawn asks the manager for the document and sheet of that entity's component alone,
// and the scene's load for those of every component; one waiting for its deferred removal counts
// as absent and asks for nothing.
TEST_F(GuiComponents, LoadingResourcesAsksForTheIdsOfThePresentComponentsOnly)
{
    resource::ResourceManager manager(core::DefaultAllocator(), nullptr, nullptr);
    const scene::EntityHandle other = scene.CreateEntity("other");
    const scene::EntityHandle leaving = scene.CreateEntity("leaving");
    for (scene::EntityHandle e : {entity, other, leaving})
    {
        GuiBillboardComponent& b = billboards->Add(e);
        b.document.SetId(core::Guid(1, 2));
        b.sheet.SetId(core::Guid(3, 4));
    }
    // The pointers are taken after the last Add and before the marking. Nothing is added or
    // flushed from here on, so they stay valid, including the one for the component that is
    // awaiting removal.
    GuiBillboardComponent* spawned = billboards->Get(entity);
    GuiBillboardComponent* untouched = billboards->Get(other);
    GuiBillboardComponent* removed = billboards->Get(leaving);
    ASSERT_TRUE(billboards->MarkPendingRemove(leaving));
    // Which of the three asked the manager for both references, after each step.
    auto resolved = [&]() {
        std::string answer;
        for (const GuiBillboardComponent* c : {spawned, untouched, removed})
            answer += c->document.Handle() != nullptr && c->sheet.Handle() != nullptr ? '1' : '0';
        return answer;
    };
    billboards->LoadEntityResources(entity, &manager);
    // Naming the marked entity directly must not get round the rule, so the last digit stays 0.
    billboards->LoadEntityResources(leaving, &manager);
    EXPECT_EQ(resolved(), "100") << "a prefab's spawn";
    // The pass over the storage turns the second digit to 1, while the component still marked for
    // removal keeps its 0.
    billboards->LoadResources(&manager);
    EXPECT_EQ(resolved(), "110") << "a scene's load";
}

TEST_F(GuiComponents, OtherDataVersionsAreNotSupportedAndLeaveTheDefaults)
{
    FillAll();
    // The text form is used because its version can be changed by replacing a piece of the string.
    const std::string text = Write(true);
    const std::string current = "<u32 name=\"version\">1</u32>";
    ASSERT_NE(text.find(current), std::string::npos) << text;
    for (const char* stored : {"<u32 name=\"version\">0</u32>", "<u32 name=\"version\">2</u32>"})
    {
        SCOPED_TRACE(stored);
        std::string changed = text;
        // Only the first occurrence is replaced, which belongs to the canvas because it is written
        // first. The billboard and panel keep version 1, so the error comes from the canvas alone
        // and has to last through the two reads that follow. The loop covers an older version, 0,
        // and a newer one, 2.
        changed.replace(changed.find(current), current.size(), stored);
        GuiScene other;
        EXPECT_EQ(ReadInto(other, changed, true), core::ErrorCode::NotSupported);
        const GuiCanvasComponent* c = other.canvases->Get(other.entity);
        ASSERT_NE(c, nullptr) << "the component the read added stays";
        // The stored data has order -7 and document id (1, 2), so a zero order and an empty id
        // show that neither field was taken from the refused record.
        EXPECT_EQ(c->order, 0);
        EXPECT_EQ(c->document.Id(), core::Guid());
    }
}

TEST_F(GuiComponents, EnumSettersTakeTruncatedNumbersAndRefuseNonFiniteOnes)
{
    GuiBillboardComponent& b = billboards->Add(entity);
    const core::PropertyInfo* orientation = Property(core::TypeInfoOf<GuiBillboardComponent>(), "orientation");
    // A setter is given the object as an untyped pointer plus its type record. It refers to b
    // itself, so the results can be read straight from b afterwards.
    const core::ObjectRef self(&b, core::TypeInfoOf<GuiBillboardComponent>());
    struct Case
    {
        core::Variant value;
        core::ErrorCode result;
        // The value the component must hold after the row has run. The rows share one component
        // and run in order, so a refused row repeats the value left by the row before it.
        GuiBillboardOrientation stored;
    };
    const f64 inf = std::numeric_limits<f64>::infinity();
    // Rows alternate so that an accepted value visibly changes the field: 1.9 follows Screen and
    // truncates to 1, Cylindrical. The refused rows start from Cylindrical, so a NaN quietly
    // turned into 0 would show as Screen. 1e19 is finite but beyond the i64 limit of about 9.2e18.
    // The integer 256 is accepted and keeps its low byte, 0, which is Screen. Text is refused even
    // when it spells an enumerator.
    const Case cases[] = {
        {core::Variant(0.0), core::ErrorCode::Ok, GuiBillboardOrientation::Screen},
        {core::Variant(1.0), core::ErrorCode::Ok, GuiBillboardOrientation::Cylindrical},
        {core::Variant(0.0), core::ErrorCode::Ok, GuiBillboardOrientation::Screen},
        {core::Variant(1.9), core::ErrorCode::Ok, GuiBillboardOrientation::Cylindrical},
        {core::Variant(std::nan("")), core::ErrorCode::InvalidArgument, GuiBillboardOrientation::Cylindrical},
        {core::Variant(inf), core::ErrorCode::InvalidArgument, GuiBillboardOrientation::Cylindrical},
        {core::Variant(-inf), core::ErrorCode::InvalidArgument, GuiBillboardOrientation::Cylindrical},
        {core::Variant(1e19), core::ErrorCode::InvalidArgument, GuiBillboardOrientation::Cylindrical},
        {core::Variant(static_cast<i32>(256)), core::ErrorCode::Ok, GuiBillboardOrientation::Screen},
        {core::Variant(GuiBillboardOrientation::Cylindrical), core::ErrorCode::Ok, GuiBillboardOrientation::Cylindrical},
        {core::Variant(core::WideString("Screen")), core::ErrorCode::InvalidArgument, GuiBillboardOrientation::Cylindrical},
    };
    for (const Case& row : cases)
    {
        EXPECT_EQ(orientation->Set(self, row.value), row.result);
        EXPECT_EQ(b.orientation, row.stored);
    }
    const core::PropertyInfo* distance = Property(core::TypeInfoOf<GuiBillboardComponent>(), "referenceDistance");
    // Number conversion is a feature of the enumeration setters. A plain f32 property wants
    // exactly its own type, and the refused call has to leave the default of 10 in place.
    EXPECT_EQ(distance->Set(self, core::Variant(4.0)), core::ErrorCode::InvalidArgument) << "a double is not an f32";
    EXPECT_EQ(b.referenceDistance, 10.0f);
    EXPECT_EQ(distance->Set(self, core::Variant(4.0f)), core::ErrorCode::Ok);
    EXPECT_EQ(b.referenceDistance, 4.0f);
    // A whole reference replaces id, handle and override.
    GuiDocumentRef replacement(core::Guid(4, 4));
    EXPECT_EQ(Property(core::TypeInfoOf<GuiBillboardComponent>(), "document")->Set(self, core::Variant(replacement)),
              core::ErrorCode::Ok);
    EXPECT_EQ(b.document.Id(), core::Guid(4, 4));
}

TEST_F(GuiComponents, ScriptFunctionsFollowTheComponentThroughMovesAndRemovals)
{
    const core::TypeInfo* type = core::TypeInfoOf<GuiCanvasComponent>();
    // The script value carries the scene's handle along with the entity, which is how the
    // functions, called without an object, know whose storage to look in.
    core::Variant e(scene::Entity{scene.Handle(), entity});
    auto call = [type](const char* name, core::Span<core::Variant> args) {
        return Method(type, name)->Invoke(core::ObjectRef(), args);
    };
    // An entity without the component is an ordinary answer and not an error: the call succeeds
    // and holds a null reference. In the same way removeFrom succeeds with false.
    core::Result<core::Variant> none = call("of", core::Span<core::Variant>(&e, 1));
    ASSERT_TRUE(none.HasValue());
    EXPECT_TRUE(none.Value().AsObjectRef().IsNull());
    core::Result<core::Variant> removed = call("removeFrom", core::Span<core::Variant>(&e, 1));
    ASSERT_TRUE(removed.HasValue());
    EXPECT_FALSE(removed.Value().Get<bool>());

    // Another entity's component first, so that removing it moves ours.
    scene::EntityHandle first = scene.CreateEntity("first");
    canvases->Add(first);
    core::Result<core::Variant> added = call("addTo", core::Span<core::Variant>(&e, 1));
    ASSERT_TRUE(added.HasValue());
    // The 5 marks this particular component. Finding it again later proves that the same values
    // were reached, and not a new component with the default order of 0.
    canvases->Get(entity)->order = 5;
    core::Result<core::Variant> again = call("addTo", core::Span<core::Variant>(&e, 1));
    ASSERT_TRUE(again.HasValue());
    EXPECT_EQ(static_cast<GuiCanvasComponent*>(again.Value().AsObjectRef().Object())->order, 5) << "kept";
    // This value is kept across the removals below. It has to look the component up on each use,
    // since an address remembered here would be stale once the component moves.
    core::Variant of = call("of", core::Span<core::Variant>(&e, 1)).Value();
    canvases->Remove(first);
    ASSERT_FALSE(of.AsObjectRef().IsNull()) << "found again after the move";
    EXPECT_EQ(static_cast<GuiCanvasComponent*>(of.AsObjectRef().Object())->order, 5);

    // Pending removal: absent for "of", and addTo cancels it keeping the values.
    canvases->MarkPendingRemove(entity);
    EXPECT_TRUE(call("of", core::Span<core::Variant>(&e, 1)).Value().AsObjectRef().IsNull());
    core::Variant back = call("addTo", core::Span<core::Variant>(&e, 1)).Value();
    ASSERT_FALSE(back.AsObjectRef().IsNull());
    EXPECT_EQ(static_cast<GuiCanvasComponent*>(back.AsObjectRef().Object())->order, 5);
    // The flush would erase a component that is still marked, so its presence afterwards shows
    // that addTo really withdrew the removal.
    canvases->FlushPendingRemovals();
    EXPECT_TRUE(canvases->Has(entity));

    EXPECT_TRUE(call("removeFrom", core::Span<core::Variant>(&e, 1)).Value().Get<bool>());
    // The value obtained long before the removal turns null instead of pointing at the erased
    // component.
    EXPECT_TRUE(of.AsObjectRef().IsNull()) << "gone with the component";

    // Wrong argument counts and kinds change nothing.
    core::Variant two[] = {e, e};
    core::Variant number(3.0);
    EXPECT_EQ(call("of", core::Span<core::Variant>()).Error(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(call("of", core::Span<core::Variant>(two, 2)).Error(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(call("addTo", core::Span<core::Variant>(&number, 1)).Error(), core::ErrorCode::InvalidArgument);
    // The component was removed above, so this also shows that the refused addTo call did not
    // create one.
    EXPECT_FALSE(canvases->Has(entity));
}

TEST_F(GuiComponents, AScenesWithoutTheStoragesAnswersEmpty)
{
    // This scene never goes through the module's setup, so it has no gui storages. The type
    // records are still available because the fixture's constructor registered them.
    scene::Scene bare{core::DefaultAllocator(), "bare"};
    core::Variant e(scene::Entity{bare.Handle(), bare.CreateEntity("x")});
    const core::TypeInfo* type = core::TypeInfoOf<GuiWorldPanelComponent>();
    EXPECT_TRUE(Method(type, "of")->Invoke(core::ObjectRef(), core::Span<core::Variant>(&e, 1)).Value().AsObjectRef().IsNull());
    // With no storage to add to, addTo succeeds with a null reference, so a script has to check
    // what it returns.
    EXPECT_TRUE(Method(type, "addTo")->Invoke(core::ObjectRef(), core::Span<core::Variant>(&e, 1)).Value().AsObjectRef().IsNull());
    EXPECT_FALSE(Method(type, "removeFrom")->Invoke(core::ObjectRef(), core::Span<core::Variant>(&e, 1)).Value().Get<bool>());
}

TEST_F(GuiComponents, RootIsEmptyUntilBuiltAndDoesNotKeepTheNodeAlive)
{
    GuiBillboardComponent& b = billboards->Add(entity);
    const core::MethodInfo* root = Method(core::TypeInfoOf<GuiBillboardComponent>(), "root");
    const core::ObjectRef self(&b, core::TypeInfoOf<GuiBillboardComponent>());
    // Unlike the other three functions, root is called on a component and needs self. Before
    // anything is built it returns an empty value.
    EXPECT_TRUE(root->Invoke(self, core::Span<core::Variant>()).Value().IsEmpty());
    gui::RegisterGuiTypes();
    core::Ref<gui::Gui> owner = core::MakeRef<gui::Gui>(core::DefaultAllocator());
    core::Ref<gui::SceneRoot> tree = core::MakeRef<gui::SceneRoot>(core::DefaultAllocator(), core::Ref<gui::Gui>(owner));
    core::Ref<gui::UIWidget> widget = core::MakeRef<gui::UIWidget>(core::DefaultAllocator());
    tree->AddChild(widget.Get());
    // The widget now has three holders: the tree, the local reference and the component. They are
    // released one at a time below to see which of them the script value depends on.
    b.m_root = core::Ref<gui::Node>(widget.Get());
    ASSERT_FALSE(widget->GetHandle().IsEmpty());
    EXPECT_EQ(gui::NodeFromVariant(b.Root()), widget.Get());
    core::Variant value = root->Invoke(self, core::Span<core::Variant>()).Value();
    EXPECT_EQ(gui::NodeFromVariant(value), widget.Get());
    b.m_root.Reset();
    widget.Reset();
    // The local reference is gone, so there is no pointer left to compare with and the check is
    // only that a node is found.
    EXPECT_NE(gui::NodeFromVariant(value), nullptr) << "the tree still holds it";
    tree.Reset();
    // With the last holder released the value finds nothing, which proves that it never counted as
    // an owner. A script that stores a root must be ready for it to vanish.
    EXPECT_EQ(gui::NodeFromVariant(value), nullptr);
}
