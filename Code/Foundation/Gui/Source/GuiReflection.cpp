// The GUI's reflection: the tables of the node base types and the GUI object, the element-type
// registry, the module's type registration, node values in Variants, lookups along the base chain,
// accessible roles and untracked writes.

#include "Gui/GuiReflection.h"

#include "Core/Log.h"
#include "Gui/Gui.h"
#include "Gui/GuiRecords.h"
#include "GuiRecordTables.h"
#include "Script/ScriptTables.h"
#include "Gui/SceneRoot.h"
#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/Collections.h"
#include "Gui/Widgets/TableView.h"
#include "Gui/Widgets/TreeView.h"
#include "Gui/Widgets/Containers.h"
#include "Gui/Widgets/Menus.h"
#include "Gui/Widgets/Models.h"
#include "Gui/Widgets/Ranges.h"
#include "Gui/Widgets/Tabs.h"
#include "Gui/Widgets/TextWidgets.h"
#include "Gui/Widgets/Tweens.h"
#include "Gui/Widgets/Windows.h"

namespace gui
{
    namespace
    {
        // Property accessors whose stored form differs from the kind the table declares.
        core::WideString DropTypesOf(const Node& node) { return core::WideString(node.GetDropTypes()); }
        void SetDropTypesOf(Node& node, const core::WideString& types) { node.SetDropTypes(types); }
        core::StringView IdOf(const UIWidget& widget) { return widget.GetId(); }
        // The tooltip as the widget's class answers it (a widget may compute it).
        core::StringView TooltipOf(const UIWidget& widget) { return const_cast<UIWidget&>(widget).GetTooltip(); }
        bool TooltipInteractiveOf(const UIWidget& widget)
        {
            return const_cast<UIWidget&>(widget).IsTooltipInteractive();
        }
        core::WideString DragTypeOf(const UIWidget& widget) { return widget.GetDragType(); }
        void SetDragTypeOf(UIWidget& widget, const core::WideString& text) { widget.SetDragType(text); }
        core::WideString DragValueOf(const UIWidget& widget) { return widget.GetDragValue(); }
        void SetDragValueOf(UIWidget& widget, const core::WideString& text) { widget.SetDragValue(text); }
        core::WideString DragLabelOf(const UIWidget& widget) { return widget.GetDragLabel(); }
        void SetDragLabelOf(UIWidget& widget, const core::WideString& text) { widget.SetDragLabel(text); }
        core::WideString DropReasonOf(const UIWidget& widget) { return widget.GetDropReason(); }
        void SetDropReasonOf(UIWidget& widget, const core::WideString& text) { widget.SetDropReason(text); }

        core::WideString Css(const char* alias) { return core::WideString(alias); }
    } // namespace

    // ---- tables of the node base types and the GUI object ----

    void Node::DescribeType(core::TypeBuilder<Node>& type)
    {
        type.Base<core::Object>();
        GuiProperty<&Node::GetX, &Node::SetX>(type, "x");
        GuiProperty<&Node::GetY, &Node::SetY>(type, "y");
        GuiProperty<&Node::GetWidth, &Node::SetWidth>(type, "width");
        GuiProperty<&Node::GetHeight, &Node::SetHeight>(type, "height");
        GuiProperty<&Node::IsVisible, &Node::SetVisible>(type, "visible");
        GuiProperty<&DropTypesOf, &SetDropTypesOf>(type, "dropTypes").Attribute("css", Css("drop-types"));
        GuiProperty<&Node::IsDisplayed, &Node::SetDisplayed>(type, "displayed");
        GuiProperty<&Node::IsEnabled, &Node::SetEnabled>(type, "enabled");
        GuiProperty<&Node::GetOpacity, &Node::SetOpacity>(type, "opacity");
        GuiProperty<&Node::GetStickToEnd, &Node::SetStickToEnd>(type, "stickToEnd").Attribute("css", Css("stick-to-end"));
        GuiProperty<&Node::GetNavUp, &Node::SetNavUp>(type, "navUp").Attribute("css", Css("nav-up"));
        GuiProperty<&Node::GetNavDown, &Node::SetNavDown>(type, "navDown").Attribute("css", Css("nav-down"));
        GuiProperty<&Node::GetNavLeft, &Node::SetNavLeft>(type, "navLeft").Attribute("css", Css("nav-left"));
        GuiProperty<&Node::GetNavRight, &Node::SetNavRight>(type, "navRight").Attribute("css", Css("nav-right"));
        GuiProperty<&Node::GetNavNext, &Node::SetNavNext>(type, "navNext").Attribute("css", Css("nav-next"));
        GuiProperty<&Node::GetNavPrev, &Node::SetNavPrev>(type, "navPrev").Attribute("css", Css("nav-prev"));
        GuiProperty<&Node::GetNavScopeText, &Node::SetNavScopeText>(type, "navScope").Attribute("css", Css("nav-scope"));
        GuiProperty<&Node::GetNavDefault, &Node::SetNavDefault>(type, "navDefault")
            .Attribute("css", Css("nav-default"));
        GuiProperty<&Node::GetTabIndex, &Node::SetTabIndex>(type, "tabIndex").Attribute("css", Css("tab-index"));
        GuiProperty<&Node::IsFocusGroup, &Node::SetFocusGroup>(type, "focusGroup").Attribute("css", Css("focus-group"));
        GuiProperty<&Node::GetTabCaptures, &Node::SetTabCaptures>(type, "tabCaptures")
            .Attribute("css", Css("tab-captures"));
        GuiProperty<&Node::GetCommand, &Node::SetCommand>(type, "command").Attribute("css", Css("command"));
        GuiProperty<&Node::GetKeyContext, &Node::SetKeyContext>(type, "keyContext").Attribute("css", Css("key-context"));
        GuiProperty<&Node::GetPointerEventsText, &Node::SetPointerEventsText>(type, "pointerEvents")
            .Attribute("css", Css("pointer-events"));
        GuiProperty<&Node::GetCursorText, &Node::SetCursorText>(type, "cursor").Attribute("css", Css("cursor"));
        GuiProperty<&Node::GetTouchActionText, &Node::SetTouchActionText>(type, "touchAction")
            .Attribute("css", Css("touch-action"));
        GuiProperty<&Node::GetAutoTranslateText, &Node::SetAutoTranslateText>(type, "autoTranslate")
            .Attribute("css", Css("auto-translate"));
        GuiProperty<&Node::GetLang, &Node::SetLang>(type, "lang").Attribute("css", Css("lang"));
        GuiProperty<&Node::GetDirectionText, &Node::SetDirectionText>(type, "direction");
        GuiProperty<&Node::GetMirrorOnRtl, &Node::SetMirrorOnRtl>(type, "mirrorOnRtl")
            .Attribute("css", Css("mirror-on-rtl"));
        DescribeNodeScriptMethods(type);
    }

    void UINode::DescribeType(core::TypeBuilder<UINode>& type)
    {
        type.Base<Node>();
        AddOfMethod(type);
    }

    void UIWidget::DescribeType(core::TypeBuilder<UIWidget>& type)
    {
        type.Base<UINode>();
        GuiProperty<&IdOf, &UIWidget::SetId>(type, "id");
        GuiProperty<&TooltipOf, &UIWidget::SetTooltip>(type, "tooltip")
            .Attribute("css", Css("tooltip"))
            .Attribute("translatable", true);
        GuiProperty<&TooltipInteractiveOf, &UIWidget::SetTooltipInteractive>(type, "tooltipInteractive")
            .Attribute("css", Css("tooltip-interactive"));
        GuiProperty<&UIWidget::GetRole, &UIWidget::SetRole>(type, "role").Attribute("css", Css("role"));
        GuiProperty<&UIWidget::GetAriaLabel, &UIWidget::SetAriaLabel>(type, "ariaLabel")
            .Attribute("css", Css("aria-label"))
            .Attribute("translatable", true);
        GuiProperty<&UIWidget::GetAriaLabelledBy, &UIWidget::SetAriaLabelledBy>(type, "ariaLabelledBy")
            .Attribute("css", Css("aria-labelledby"));
        GuiProperty<&UIWidget::GetAriaDescribedBy, &UIWidget::SetAriaDescribedBy>(type, "ariaDescribedBy")
            .Attribute("css", Css("aria-describedby"));
        GuiProperty<&UIWidget::GetAriaControls, &UIWidget::SetAriaControls>(type, "ariaControls")
            .Attribute("css", Css("aria-controls"));
        GuiProperty<&UIWidget::IsAriaHidden, &UIWidget::SetAriaHidden>(type, "ariaHidden")
            .Attribute("css", Css("aria-hidden"));
        GuiProperty<&UIWidget::GetContextMenu, &UIWidget::SetContextMenu>(type, "contextMenu")
            .Attribute("css", Css("context-menu"));
        GuiProperty<&DragTypeOf, &SetDragTypeOf>(type, "dragType").Attribute("css", Css("drag-type"));
        GuiProperty<&DragValueOf, &SetDragValueOf>(type, "dragValue").Attribute("css", Css("drag-value"));
        GuiProperty<&DragLabelOf, &SetDragLabelOf>(type, "dragLabel").Attribute("css", Css("drag-label"));
        GuiProperty<&UIWidget::GetDrag, &UIWidget::SetDragText>(type, "drag").Attribute("css", Css("drag"));
        ScriptMethod<&UIWidget::ScriptAddClass>(type, "addClass");
        ScriptMethod<&UIWidget::ScriptRemoveClass>(type, "removeClass");
        ScriptMethod<&UIWidget::ScriptHasClass>(type, "hasClass", kScriptQuery);
        ScriptMethod<&UIWidget::ScriptToggleClass>(type, "toggleClass");
        GuiProperty<&DropReasonOf, &SetDropReasonOf>(type, "dropReason").Attribute("css", Css("drop-reason"));
        AddOfMethod(type);
    }

    core::WideString UIWidget::GetDrag() const
    {
        return core::WideString(m_dragMode == 1 ? "none" : m_dragMode == 2 ? "block" : "auto");
    }

    void UIWidget::SetDragText(const core::WideString& mode)
    {
        SetDragMode(core::StringView(mode));
    }

    void SceneRoot::DescribeType(core::TypeBuilder<SceneRoot>& type)
    {
        type.Base<Node>();
        AddOfMethod(type);
    }

    void DragLayer::DescribeType(core::TypeBuilder<DragLayer>& type) { type.Base<Node>(); }
    void MarkupChildHost::DescribeType(core::TypeBuilder<MarkupChildHost>& type) { type.Base<UIWidget>(); }

    void RangeWidget::DescribeType(core::TypeBuilder<RangeWidget>& type)
    {
        type.Base<UIWidget>();
        // Markup documents reach the range by the properties' own names.
        GuiProperty<&RangeWidget::GetValue, &RangeWidget::SetValue>(type, "value")
            .Attribute("access", Css("value"))
            .Attribute("twoWay", true)
            .Attribute("css", Css("value"));
        GuiProperty<&RangeWidget::GetMin, &RangeWidget::SetMin>(type, "min")
            .Attribute("access", Css("min"))
            .Attribute("css", Css("min"));
        GuiProperty<&RangeWidget::GetMax, &RangeWidget::SetMax>(type, "max")
            .Attribute("access", Css("max"))
            .Attribute("css", Css("max"));
        GuiProperty<&RangeWidget::GetStep, &RangeWidget::SetStep>(type, "step")
            .Attribute("access", Css("step"))
            .Attribute("css", Css("step"));
        GuiProperty<&RangeWidget::IsExponential, &RangeWidget::SetExponential>(type, "exponential")
            .Attribute("css", Css("exponential"));
        GuiProperty<&RangeWidget::GetAllowGreater, &RangeWidget::SetAllowGreater>(type, "allowGreater")
            .Attribute("css", Css("allow-greater"));
        GuiProperty<&RangeWidget::GetAllowLesser, &RangeWidget::SetAllowLesser>(type, "allowLesser")
            .Attribute("css", Css("allow-lesser"));
        AddOfMethod(type);
    }

    void Gui::DescribeType(core::TypeBuilder<Gui>& type)
    {
        type.Base<core::Object>().TypeAttribute("scriptName", "gui");
        DescribeGuiFacade(type);
    }

    // ---- element types ----

    namespace
    {
        struct ElementTypeEntry
        {
            core::WideString tag;
            const core::TypeInfo* type;
        };

        // Entries in registration order; used on the main thread only.
        core::Array<ElementTypeEntry>& ElementTypes()
        {
            static core::Array<ElementTypeEntry> entries;
            return entries;
        }

        bool IsNodeType(const core::TypeInfo* type) { return core::IsA(type, core::TypeInfoOf<Node>()); }
    } // namespace

    core::StringView ElementTagOf(const core::TypeInfo* type)
    {
        if (type == nullptr)
            return core::StringView();
        for (u32 i = 0; i < type->attributeCount; ++i)
        {
            const core::Attribute& attribute = type->attributes[i];
            if (attribute.name == nullptr || core::StringView(attribute.name) != core::StringView("element"))
                continue;
            if (const core::WideString* tag = attribute.value.TryGet<core::WideString>())
                return tag->View();
            break;
        }
        return core::StringView(type->name);
    }

    bool RegisterElementType(const core::TypeInfo* type)
    {
        if (type == nullptr)
            return false;
        core::StringView tag = ElementTagOf(type);
        if (!IsNodeType(type) || type->creator == nullptr)
        {
            core::Log(core::LogLevel::Error, "GUI", "'{}' is not an element type: a reflected Node type with a creator",
                      tag);
            return false;
        }
        core::Array<ElementTypeEntry>& entries = ElementTypes();
        for (const ElementTypeEntry& entry : entries)
        {
            if (!(entry.tag == tag))
                continue;
            if (entry.type == type)
                return true;
            core::Log(core::LogLevel::Error, "GUI", "the element tag '{}' is taken by another type ({}); not registered",
                      tag, core::StringView(entry.type->nameSpace));
            return false;
        }
        entries.PushBack(ElementTypeEntry{core::WideString(tag), type});
        core::TypeRegistry::Get().Register(const_cast<core::TypeInfo*>(type), core::kRuntimeOwnerId);
        return true;
    }

    const core::TypeInfo* FindElementType(core::StringView tag)
    {
        for (const ElementTypeEntry& entry : ElementTypes())
            if (entry.tag == tag)
                return entry.type;
        return nullptr;
    }

    void ForEachElementType(const core::Function<void(core::StringView, const core::TypeInfo*)>& visit)
    {
        for (const ElementTypeEntry& entry : ElementTypes())
            visit(entry.tag.View(), entry.type);
    }

    void UnregisterElementType(const core::TypeInfo* type)
    {
        core::Array<ElementTypeEntry>& entries = ElementTypes();
        for (usize i = 0; i < entries.Size(); ++i)
        {
            if (entries[i].type == type)
            {
                entries.RemoveAt(i);
                return;
            }
        }
    }

    core::Ref<Node> CreateElement(core::StringView tag, core::Allocator* allocator)
    {
        const core::TypeInfo* type = FindElementType(tag);
        if (type == nullptr || type->creator == nullptr || allocator == nullptr)
            return core::Ref<Node>();
        core::Ref<core::Object> made;
        type->creator->Create(made, allocator);
        return core::Ref<Node>(core::Cast<Node>(made.Get()));
    }

    void RegisterGuiElementTypes()
    {
        static const bool registered = [] {
            const core::TypeInfo* const types[] = {
                core::TypeInfoOf<Label>(),        core::TypeInfoOf<Button>(),       core::TypeInfoOf<CheckBox>(),
                core::TypeInfoOf<RadioButton>(),  core::TypeInfoOf<Slider>(),       core::TypeInfoOf<ProgressBar>(),
                core::TypeInfoOf<TextField>(),    core::TypeInfoOf<Panel>(),        core::TypeInfoOf<ScrollView>(),
                core::TypeInfoOf<Image>(),        core::TypeInfoOf<ListBox>(),      core::TypeInfoOf<Window>(),
                core::TypeInfoOf<ComboBox>(),     core::TypeInfoOf<RichText>(),     core::TypeInfoOf<TextArea>(),
                core::TypeInfoOf<ToggleSwitch>(), core::TypeInfoOf<Separator>(),    core::TypeInfoOf<Spacer>(),
                core::TypeInfoOf<NumberField>(),  core::TypeInfoOf<EditableLabel>(), core::TypeInfoOf<Expander>(),
                core::TypeInfoOf<Tab>(),          core::TypeInfoOf<TabBar>(),       core::TypeInfoOf<TabPage>(),
                core::TypeInfoOf<TabView>(),      core::TypeInfoOf<ListView>(),     core::TypeInfoOf<Menu>(),
                core::TypeInfoOf<MenuItem>(),     core::TypeInfoOf<MenuSeparator>(), core::TypeInfoOf<MenuBar>(),
                core::TypeInfoOf<TreeView>(),     core::TypeInfoOf<TreeItem>(),     core::TypeInfoOf<TableView>(),
                core::TypeInfoOf<TableItem>(),    core::TypeInfoOf<ScrollBar>(),    core::TypeInfoOf<MessageBox>(),
                core::TypeInfoOf<Splitter>(),     core::TypeInfoOf<ColorSwatch>(),  core::TypeInfoOf<ColorPicker>(),
                core::TypeInfoOf<ToastHost>()};
            for (const core::TypeInfo* type : types)
                RegisterElementType(type);
            return true;
        }();
        static_cast<void>(registered);
    }

    namespace
    {
        void DescribeToastSeverity(core::EnumBuilder& values)
        {
            values.Value("Info", ToastSeverity::Info)
                .Value("Success", ToastSeverity::Success)
                .Value("Warning", ToastSeverity::Warning)
                .Value("Error", ToastSeverity::Error);
        }
    } // namespace

    void RegisterGuiTypes()
    {
        static const bool registered = [] {
            RegisterGuiElementTypes();
            core::DescribeValueType<GuiEventRecord>("rtti::gui", "GuiEvent", &DescribeGuiEvent);
            core::RegisterType<GuiEventRecord>(core::kRuntimeOwnerId);
            core::RegisterType<Node>(core::kRuntimeOwnerId);
            core::RegisterType<SceneRoot>(core::kRuntimeOwnerId);
            core::RegisterType<UINode>(core::kRuntimeOwnerId);
            core::RegisterType<UIWidget>(core::kRuntimeOwnerId);
            core::RegisterType<Gui>(core::kRuntimeOwnerId);
            core::RegisterType<Tween>(core::kRuntimeOwnerId);
            core::RegisterType<TweenGroup>(core::kRuntimeOwnerId);
            core::RegisterType<TweenSequence>(core::kRuntimeOwnerId);
            core::RegisterType<TweenParallel>(core::kRuntimeOwnerId);
            core::RegisterType<TweenCall>(core::kRuntimeOwnerId);
            core::RegisterType<TweenWait>(core::kRuntimeOwnerId);
            core::RegisterType<ListModel>(core::kRuntimeOwnerId);
            core::DescribeEnum<ToastSeverity>("rtti::gui", "ToastSeverity", &DescribeToastSeverity);
            core::DescribeValueType<ToastRequest>("rtti::gui", "ToastRequest", &DescribeToastRequest);
            core::RegisterType<ToastSeverity>(core::kRuntimeOwnerId);
            core::RegisterType<ToastRequest>(core::kRuntimeOwnerId);
            // Scripts hand captureKey a function of this shape.
            script::RegisterScriptDelegateSignature("void KeyHandler(const string &in keys)");
            return true;
        }();
        static_cast<void>(registered);
    }

    const core::TypeInfo* ValueTypeInfo()
    {
        static const core::TypeInfo* const record = [] {
            constexpr u64 kSignature = 0xd4f7e28fa3aa398dull;
            core::TypeInfo placeholder;
            placeholder.id = kSignature;
            placeholder.name = "<value>";
            placeholder.nameSpace = "";
            placeholder.size = static_cast<u32>(sizeof(Node));
            placeholder.alignment = static_cast<u32>(alignof(Node));
            return core::TypeInfoSlot(kSignature, placeholder);
        }();
        return record;
    }

    // ---- nodes in Variants ----

    namespace
    {
        void* ResolveNodeHandle(const core::Variant& self)
        {
            NodeHandle handle;
            std::memcpy(&handle, self.Context(), sizeof(handle));
            return handle.Resolve();
        }

        // The record is Node's or one of its descendants', by the base pointers.
        bool DerivesFromNode(const core::TypeInfo* type)
        {
            const core::TypeInfo* node = core::TypeInfoOf<Node>();
            for (; type != nullptr; type = type->base)
                if (type == node)
                    return true;
            return false;
        }
    } // namespace

    core::Variant VariantFromNode(Node* node, const core::TypeInfo* type)
    {
        if (node == nullptr)
            return core::Variant();
        NodeHandle handle = node->GetHandle();
        if (handle.IsEmpty())
            return core::Variant();
        static_assert(std::is_trivially_copyable_v<NodeHandle>, "a node handle is copied as bytes");
        return core::Variant::Computed(&ResolveNodeHandle, type != nullptr ? type : node->GetType(), &handle,
                                       sizeof(handle), handle.table);
    }

    Node* NodeFromVariant(const core::Variant& value)
    {
        if (!value.HasGetter() || value.Offset() != 0 || !DerivesFromNode(value.Type()))
            return nullptr;
        return static_cast<Node*>(value.ResolveGetter());
    }

    // ---- lookups ----

    const core::Attribute* FindPropertyAttribute(const core::PropertyInfo& property, core::StringView name)
    {
        for (u32 i = 0; i < property.attributeCount; ++i)
            if (property.attributes[i].name != nullptr && core::StringView(property.attributes[i].name) == name)
                return &property.attributes[i];
        return nullptr;
    }

    namespace
    {
        // Whether the property's first attribute of that name holds a WideString equal to text.
        bool AttributeTextIs(const core::PropertyInfo& property, core::StringView name, core::StringView text)
        {
            const core::Attribute* attribute = FindPropertyAttribute(property, name);
            if (attribute == nullptr)
                return false;
            const core::WideString* value = attribute->value.TryGet<core::WideString>();
            return value != nullptr && *value == text;
        }
    } // namespace

    const core::PropertyInfo* FindProperty(const core::TypeInfo* type, core::StringView text)
    {
        for (; type != nullptr; type = type->base)
        {
            for (u32 i = 0; i < type->propertyCount; ++i)
            {
                const core::PropertyInfo& property = type->properties[i];
                if ((property.name != nullptr && core::StringView(property.name) == text) ||
                    AttributeTextIs(property, "css", text))
                    return &property;
            }
        }
        return nullptr;
    }

    const core::PropertyInfo* FindAccessProperty(const core::TypeInfo* type, core::StringView field)
    {
        for (; type != nullptr; type = type->base)
            for (u32 i = 0; i < type->propertyCount; ++i)
                if (AttributeTextIs(type->properties[i], "access", field))
                    return &type->properties[i];
        return nullptr;
    }

    const core::Attribute* FindTypeAttribute(const core::TypeInfo* type, core::StringView name)
    {
        for (; type != nullptr; type = type->base)
            for (u32 i = 0; i < type->attributeCount; ++i)
                if (type->attributes[i].name != nullptr && core::StringView(type->attributes[i].name) == name)
                    return &type->attributes[i];
        return nullptr;
    }

    // ---- accessible roles ----

    namespace
    {
        const core::StringView kRoleNames[] = {
            "none",     "window",   "dialog",  "group",     "label",     "button",     "checkbox", "radio",
            "switch",   "slider",   "progress", "spinbutton", "textbox", "textarea",   "combobox", "list",
            "listitem", "tree",     "treeitem", "table",    "row",       "tablist",    "tab",      "tabpanel",
            "menu",     "menubar",  "menuitem", "separator", "image",    "scrollview", "scrollbar"};

        // The role name equal to text, or an empty view.
        core::StringView MatchRole(core::StringView text)
        {
            for (core::StringView role : kRoleNames)
                if (role == text)
                    return role;
            return core::StringView();
        }
    } // namespace

    core::Span<const core::StringView> AccessibleRoleNames()
    {
        return core::Span<const core::StringView>(kRoleNames, sizeof(kRoleNames) / sizeof(kRoleNames[0]));
    }

    core::StringView AccessibleRoleOf(Node* node)
    {
        if (core::IsA<SceneRoot>(static_cast<core::Object*>(node)))
            return kRoleNames[1];
        UIWidget* widget = core::Cast<UIWidget>(static_cast<core::Object*>(node));
        if (widget == nullptr)
            return kRoleNames[0];
        core::StringView own = MatchRole(widget->GetRole());
        if (own.Size() > 0)
            return own;
        if (const core::Attribute* attribute = FindTypeAttribute(widget->GetType(), "accessRole"))
        {
            if (const core::WideString* text = attribute->value.TryGet<core::WideString>())
            {
                core::StringView role = MatchRole(*text);
                if (role.Size() > 0)
                    return role;
            }
        }
        return kRoleNames[0];
    }

    bool IsAccessActivatable(Node* node)
    {
        if (node == nullptr)
            return false;
        const core::Attribute* attribute = FindTypeAttribute(node->GetType(), "accessActivate");
        if (attribute == nullptr)
            return false;
        const bool* flag = attribute->value.TryGet<bool>();
        return flag != nullptr && *flag && node->IsEnabledInTree();
    }

    // ---- untracked writes ----

    void InvokeUntracked(const core::PropertyInfo& property, Node* node, const core::Variant& value)
    {
        Observer* saved = SetCurrentObserver(nullptr);
        if ((property.flags & core::kPropertyReadOnly) == 0 && property.Set != nullptr)
            static_cast<void>(property.Set(core::ObjectRef(node, ValueTypeInfo()), value));
        SetCurrentObserver(saved);
    }

    void InvokeUntracked(const core::Function<void(const core::Variant&)>& function, const core::Variant& argument)
    {
        Observer* saved = SetCurrentObserver(nullptr);
        function(argument);
        SetCurrentObserver(saved);
    }
} // namespace gui
