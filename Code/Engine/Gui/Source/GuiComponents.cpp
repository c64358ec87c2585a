/*
 * Defines how the canvas, billboard and world panel components are described, stored, given their
 * resources and attached to a scene. Reflection properties and Serialize cover the same fields
 * through separate lists. The storage template resolves the document and sheet references of its
 * components, for a whole scene or for one entity. Registration is layered, script types calling
 * component types and those calling asset types, with a once flag at each level so the entry
 * points can be called in any order. GuiModule gathers all of this into one module descriptor.
 */
#include "GameGui/GuiComponents.h"

#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Fonts/FontResource.h"
#include "Gui/GuiReflection.h"
#include "Resource/ResourceFactorySet.h"
#include "Resource/ResourceRefType.h"
#include "Scene/ComponentServices.h"
#include "Scene/Scene.h"
#include "ScriptFacades/Facades.h"
#include "Serialization/VectorFields.h"
#include "VectorGraphics/VectorImage.h"

#include <mutex>

namespace gamegui
{
    namespace
    {
        constexpr const char* kNamespace = "rtti::engine::gui";

        // An enumeration as its unsigned 8-bit value.
        template <class E>
        void EnumField(core::Serializer& s, const char* name, E& value)
        {
            // The value passes through a local byte in both directions, so enumerators have to lie
            // within 0 to 255; one with the value 256 would be stored as 0.
            u8 stored = static_cast<u8>(value);
            s.Field(name, stored);
            // Only a read copies the byte back; a write leaves the component untouched.
            if (s.Mode() == core::SerializeMode::Read)
                value = static_cast<E>(stored);
        }

        template <class T>
        void ReferenceField(core::Serializer& s, const char* name, resource::ResourceRef<T>& reference)
        {
            // The key is written first because the reference serializes only its own value,
            // without a name.
            s.Key(name);
            reference.Serialize(s);
        }

        // A reference with no asset id keeps what code set on it (a document built at run time): the
        // manager's Resolve releases only a handle then, never the directly set object.
        template <class T>
        void Resolve(resource::ResourceRef<T>& reference, resource::ResourceManager& resources)
        {
            reference.Resolve(resources);
        }

        void DescribeBillboard(core::TypeBuilder<GuiBillboardComponent>& type)
        {
            using C = GuiBillboardComponent;
            type.TypeAttribute("displayName", "GUI Billboard")
                .TypeAttribute("category", "GUI")
                .TypeAttribute("description", "Shows a GUI document over the entity, such as a nameplate or a health bar.")
                .DataVersion(1, 1, false)
                .Component<scene::ComponentServices>()
                .Method<&C::Root, gui::Node>("root");
            // These names match the keys in Serialize but are kept by hand. A new field has to be
            // added in both places to be visible to reflection and also saved.
            type.Property<&C::document>("document")
                .Property<&C::sheet>("sheet")
                .Property<&C::offset>("offset")
                .Property<&C::orientation>("orientation")
                .Property<&C::scaleMode>("scaleMode")
                .Property<&C::referenceDistance>("referenceDistance")
                .Property<&C::minScale>("minScale")
                .Property<&C::maxScale>("maxScale")
                .Property<&C::visible>("visible");
        }

        void DescribeCanvas(core::TypeBuilder<GuiCanvasComponent>& type)
        {
            using C = GuiCanvasComponent;
            type.TypeAttribute("displayName", "GUI Canvas")
                .TypeAttribute("category", "GUI")
                .TypeAttribute("description", "Shows a GUI document in its scene, as a menu or a HUD, or draws it into a texture.")
                .DataVersion(1, 1, false)
                .Component<scene::ComponentServices>()
                .Method<&C::Root, gui::Node>("root");
            // Lists the same ten fields as the canvas's Serialize, under the same names.
            type.Property<&C::document>("document")
                .Property<&C::sheet>("sheet")
                .Property<&C::order>("order")
                .Property<&C::visible>("visible")
                .Property<&C::interactive>("interactive")
                .Property<&C::scalerMode>("scalerMode")
                .Property<&C::referenceResolution>("referenceResolution")
                .Property<&C::renderMode>("renderMode")
                .Property<&C::renderTextureWidth>("renderTextureWidth")
                .Property<&C::renderTextureHeight>("renderTextureHeight");
        }

        void DescribeWorldPanel(core::TypeBuilder<GuiWorldPanelComponent>& type)
        {
            using C = GuiWorldPanelComponent;
            type.TypeAttribute("displayName", "GUI World Panel")
                .TypeAttribute("category", "GUI")
                .TypeAttribute("description",
                               "Shows a GUI document on a panel in the world, in the entity's plane, optionally taking the pointer.")
                .DataVersion(1, 1, false)
                .Component<scene::ComponentServices>()
                .Method<&C::Root, gui::Node>("root");
            type.Property<&C::document>("document")
                .Property<&C::sheet>("sheet")
                .Property<&C::sizeMeters>("sizeMeters")
                .Property<&C::pixelsPerMeter>("pixelsPerMeter")
                .Property<&C::interactive>("interactive")
                .Property<&C::visible>("visible");
        }

        // Wraps the node for scripts and reflection. A component that has no tree yet gives an
        // empty variant instead of one holding a null node.
        core::Variant RootValue(const core::Ref<gui::Node>& root)
        {
            return root ? gui::VariantFromNode(root.Get(), core::TypeInfoOf<gui::Node>()) : core::Variant();
        }

        // The types of the "gui" module's other groups, which the player may list before the
        // fonts or vector modules registered them.
        void RegisterModuleTypes()
        {
            // This already registers the asset types on its way, so the next call finds its once
            // flag set and does nothing.
            RegisterGuiComponentTypes();
            RegisterGuiAssetTypes();
        }

        // Script registration is kept apart from type registration, so a caller can have the
        // component types without the script facade.
        void RegisterModule() { RegisterGuiScriptTypes(); }
    } // namespace

    core::Variant GuiBillboardComponent::Root() const { return RootValue(m_root); }
    core::Variant GuiCanvasComponent::Root() const { return RootValue(m_root); }
    core::Variant GuiWorldPanelComponent::Root() const { return RootValue(m_root); }

    // A read that failed (its data version, say) stops before the fields, so a component the
    // read had to add keeps its defaults.
    void GuiBillboardComponent::Serialize(core::Serializer& s)
    {
        if (!s.Ok())
            return;
        // The same calls serve reading and writing, with the direction taken from the serializer,
        // so the two cannot drift apart.
        ReferenceField(s, "document", document);
        ReferenceField(s, "sheet", sheet);
        core::VectorField(s, "offset", offset);
        EnumField(s, "orientation", orientation);
        EnumField(s, "scaleMode", scaleMode);
        s.Field("referenceDistance", referenceDistance);
        s.Field("minScale", minScale);
        s.Field("maxScale", maxScale);
        s.Field("visible", visible);
    }

    void GuiCanvasComponent::Serialize(core::Serializer& s)
    {
        if (!s.Ok())
            return;
        ReferenceField(s, "document", document);
        ReferenceField(s, "sheet", sheet);
        s.Field("order", order);
        s.Field("visible", visible);
        s.Field("interactive", interactive);
        // Goes through EnumField because the stored form is a byte; the plain fields around it are
        // passed as they are.
        EnumField(s, "scalerMode", scalerMode);
        core::VectorField(s, "referenceResolution", referenceResolution);
        EnumField(s, "renderMode", renderMode);
        s.Field("renderTextureWidth", renderTextureWidth);
        s.Field("renderTextureHeight", renderTextureHeight);
    }

    void GuiWorldPanelComponent::Serialize(core::Serializer& s)
    {
        // Checked before the first field, as in the other two components, so that a failed read
        // leaves the defaults in place.
        if (!s.Ok())
            return;
        ReferenceField(s, "document", document);
        ReferenceField(s, "sheet", sheet);
        core::VectorField(s, "sizeMeters", sizeMeters);
        s.Field("pixelsPerMeter", pixelsPerMeter);
        s.Field("interactive", interactive);
        s.Field("visible", visible);
    }

    // Declared without a general body, so a storage for a component type that has no name below
    // fails to link instead of getting a wrong name.
    template <class T>
    const char* StorageName();
    template <>
    const char* StorageName<GuiCanvasComponent>()
    {
        // These strings identify the storages, so each has to be distinct.
        return "gui.Canvas";
    }
    template <>
    const char* StorageName<GuiBillboardComponent>()
    {
        return "gui.Billboard";
    }
    template <>
    const char* StorageName<GuiWorldPanelComponent>()
    {
        return "gui.WorldPanel";
    }

    // The name goes to the base class, and the component types are registered in the body, so a
    // storage created without the module still finds its types registered.
    template <class T>
    GuiComponentStorage<T>::GuiComponentStorage() : scene::ComponentStorage<T>(core::StringView(StorageName<T>()))
    {
        RegisterGuiComponentTypes();
    }

    template <class T>
    void GuiComponentStorage<T>::LoadResources(resource::ResourceManager* resources)
    {
        // Without a manager the references stay as they are, and the call can be repeated once
        // there is one.
        if (resources == nullptr)
            return;
        // Visits each component of this storage and resolves both of its references; the entity
        // handle is not needed.
        this->ForEach([resources](T& component, scene::EntityHandle) {
            Resolve(component.document, *resources);
            Resolve(component.sheet, *resources);
        });
    }

    // Does the work of LoadResources for a single entity, such as one added after the scene was
    // loaded. An entity without this component is skipped.
    template <class T>
    void GuiComponentStorage<T>::LoadEntityResources(scene::EntityHandle entity, resource::ResourceManager* resources)
    {
        if (resources == nullptr)
            return;
        if (T* component = this->Get(entity))
        {
            Resolve(component->document, *resources);
            Resolve(component->sheet, *resources);
        }
    }

    // The template bodies are in this source file, so other files can link only against the types
    // instantiated here. A fourth component needs its own line, along with a StorageName.
    template class GuiComponentStorage<GuiCanvasComponent>;
    template class GuiComponentStorage<GuiBillboardComponent>;
    template class GuiComponentStorage<GuiWorldPanelComponent>;

    void RegisterGuiComponentTypes()
    {
        // Nothing called from the body may call this function again: entering the same once flag
        // from its own callback can deadlock. The asset registration called below has its own flag
        // and does not call back.
        static std::once_flag once;
        std::call_once(once, [] {
            // The core types and the asset types come first, because the descriptions below build
            // on them.
            rtti::core::EnsureTypesRegistered();
            RegisterGuiAssetTypes();
            // The component fields hold references and not the assets themselves, so the reference
            // types need descriptions of their own.
            resource::DescribeResourceRef<GuiDocument>(kNamespace, "GuiDocumentRef", false);
            resource::DescribeResourceRef<GuiStyleSheet>(kNamespace, "GuiStyleSheetRef", false);
            // Each enumerator is paired with a name by hand, so a new one stays unknown to
            // reflection until it is added here.
            core::DescribeEnum<GuiScalerMode>(kNamespace, "GuiScalerMode", [](core::EnumBuilder& e) {
                e.Value("ConstantPixel", GuiScalerMode::ConstantPixel).Value("ReferenceResolution", GuiScalerMode::ReferenceResolution);
            });
            core::DescribeValueType<GuiCanvasComponent>(kNamespace, "GuiCanvasComponent", &DescribeCanvas);
            core::DescribeEnum<GuiBillboardOrientation>(kNamespace, "GuiBillboardOrientation", [](core::EnumBuilder& e) {
                e.Value("Screen", GuiBillboardOrientation::Screen).Value("Cylindrical", GuiBillboardOrientation::Cylindrical);
            });
            core::DescribeEnum<GuiBillboardScale>(kNamespace, "GuiBillboardScale", [](core::EnumBuilder& e) {
                e.Value("Fixed", GuiBillboardScale::Fixed).Value("Distance", GuiBillboardScale::Distance);
            });
            core::DescribeValueType<GuiBillboardComponent>(kNamespace, "GuiBillboardComponent", &DescribeBillboard);
            core::DescribeEnum<GuiCanvasRenderMode>(kNamespace, "GuiCanvasRenderMode", [](core::EnumBuilder& e) {
                e.Value("ScreenOverlay", GuiCanvasRenderMode::ScreenOverlay).Value("RenderTexture", GuiCanvasRenderMode::RenderTexture);
            });
            core::DescribeValueType<GuiWorldPanelComponent>(kNamespace, "GuiWorldPanelComponent", &DescribeWorldPanel);
            // Registration is a second pass: no type described above is registered until all the
            // descriptions have run.
            core::RegisterType<GuiScalerMode>(core::kRuntimeOwnerId);
            core::RegisterType<GuiCanvasComponent>(core::kRuntimeOwnerId);
            core::RegisterType<GuiBillboardOrientation>(core::kRuntimeOwnerId);
            core::RegisterType<GuiBillboardScale>(core::kRuntimeOwnerId);
            core::RegisterType<GuiBillboardComponent>(core::kRuntimeOwnerId);
            core::RegisterType<GuiCanvasRenderMode>(core::kRuntimeOwnerId);
            core::RegisterType<GuiWorldPanelComponent>(core::kRuntimeOwnerId);
        });
    }

    void RegisterGuiScriptTypes()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            // Has to come before the loop below, which reads the name of each component type.
            RegisterGuiComponentTypes();
            gui::RegisterGuiTypes();
            script::RegisterFacadeName("gui");
            // Scripts can reach only the component types in this list; the enumerations are not
            // given facades here.
            const core::TypeInfo* types[] = {core::TypeInfoOf<GuiCanvasComponent>(), core::TypeInfoOf<GuiBillboardComponent>(),
                                             core::TypeInfoOf<GuiWorldPanelComponent>()};
            for (const core::TypeInfo* type : types)
            {
                // Each component is registered twice, as a facade type and under its own type
                // name, next to the general "gui" name above.
                script::RegisterFacadeType(type);
                script::RegisterFacadeName(type->name);
            }
        });
    }

    // Gives the scene one system for each component kind. A null scene is ignored.
    void AttachGuiScene(scene::Scene* scene)
    {
        if (scene == nullptr)
            return;
        scene->CreateSystem<GuiCanvasStorage>();
        scene->CreateSystem<GuiBillboardStorage>();
        scene->CreateSystem<GuiWorldPanelStorage>();
    }

    const scene::SceneModule* GuiModule()
    {
        // Built on the first call and kept for the life of the program, because the module below
        // refers to this array instead of owning its entries.
        static const resource::ResourceFactoryGroup* const groups[] = {&GuiResourceGroup(), &vg::VectorImageResourceGroup(),
                                                                       &fonts::FontsResourceGroup()};
        // The count 3 has to match the array above: a fourth group added there without raising it
        // would be left out.
        static const scene::SceneModule module{"gui", {}, &AttachGuiScene, &RegisterModuleTypes, &RegisterModule,
                                               core::Span<const resource::ResourceFactoryGroup* const>(groups, 3)};
        // Each call returns the same address, so the pointer can be kept and compared; the caller
        // does not own it.
        return &module;
    }
} // namespace gamegui
