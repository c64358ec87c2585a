#pragma once
// How the GUI describes itself to reflection: the element-type registry that markup and scripts
// create nodes through, the module's type registration, node values in Variants and the typed
// `of` casts, the GUI property kinds (what a setter accepts and how a getter boxes), property and
// type-attribute lookups along the base chain, accessible roles, and untracked writes.

#include "Core/Function.h"
#include "Core/Math/Color.h"
#include "Core/Reflection/Reflection.h"
#include "Gui/GuiRecords.h"
#include "Gui/Node.h"

#include <cstring>
#include <functional>
#include <type_traits>

namespace gui
{
    // ---- element types ----

    // Adds a creatable Node type under its element tag and announces it to the type registry.
    // True when the type is (or already was) registered under its tag; a type that is no Node or
    // has no creator, and a tag held by another type, are refused with an Error on "GUI".
    bool RegisterElementType(const core::TypeInfo* type);
    // The type registered under exactly this tag (case-sensitive), or null.
    const core::TypeInfo* FindElementType(core::StringView tag);
    // Calls visit with each tag and type, in registration order.
    void ForEachElementType(const core::Function<void(core::StringView, const core::TypeInfo*)>& visit);
    // Removes the first entry of the type, keeping the order of the rest.
    void UnregisterElementType(const core::TypeInfo* type);
    // The type's own first "element" attribute when it holds a WideString, else the type's name.
    core::StringView ElementTagOf(const core::TypeInfo* type);
    // Makes an element of the type registered under tag from allocator; null when no type holds the
    // tag, the type has no creator or the allocator gives no memory.
    core::Ref<Node> CreateElement(core::StringView tag, core::Allocator* allocator);

    // Registers the 40 creatable GUI types, once per process.
    void RegisterGuiElementTypes();
    // Registers the whole module once: the element types, then the value records and the node,
    // facade, tween and model types.
    void RegisterGuiTypes();

    // The record an ObjectRef made by GUI glue for a node carries: a "<value>" placeholder that
    // never gets members (accessors use only the object pointer).
    const core::TypeInfo* ValueTypeInfo();

    // Makes a child object of owner from owner's own allocator, so that a widget tree lives in one
    // allocator. Running out of memory here is fatal: no constructor goes on with a missing part.
    template <class T, class... Args>
    core::Ref<T> MakeChild(const core::RefCounted& owner, Args&&... args)
    {
        core::Ref<T> child = core::MakeRef<T>(owner.MemoryAllocator(), std::forward<Args>(args)...);
        if (child.Get() == nullptr)
            CORE_FATAL("GUI child allocation failed");
        return child;
    }

    // ---- nodes in Variants ----

    // A computed Variant over the node's weak handle, typed type (null: the node's own type); it
    // keeps the handle table alive and resolves to nothing once the node is gone. Empty for a null
    // node or one without a handle.
    core::Variant VariantFromNode(Node* node, const core::TypeInfo* type = nullptr);
    // The node a Variant made by VariantFromNode designates, or null (not such a Variant, a type that
    // is no Node, or the node is gone).
    Node* NodeFromVariant(const core::Variant& value);

    // The script cast behind T.of(value): the node typed as T when it is a T, else empty. The
    // argument is emptied.
    template <class T>
    core::Variant ScriptOf(core::Variant value)
    {
        core::Variant result;
        Node* node = NodeFromVariant(value);
        if (T* cast = core::Cast<T>(static_cast<core::Object*>(node)))
            result = VariantFromNode(cast, core::TypeInfoOf<T>());
        value.Reset();
        return result;
    }

    // The script "of" record (Gui/Script/ScriptMethods.h).
    template <class T>
    core::TypeBuilder<T>& ScriptOfMethod(core::TypeBuilder<T>& type);

    // Appends the static method "of" to a node type's table: one parameter recorded as Node.
    template <class T>
    core::TypeBuilder<T>& AddOfMethod(core::TypeBuilder<T>& type)
    {
        return ScriptOfMethod(type);
    }

    // ---- argument checks (no conversion: the value holds the type, by its operations or their id) ----

    // A parameter declared as Variant takes anything.
    inline bool IsAnyArgument(const core::Variant&) { return true; }
    // The value holds a ToastRequest (or a u64) with its storage present.
    inline bool IsToastRequestArgument(const core::Variant& value) { return value.TryGet<ToastRequest>() != nullptr; }
    inline bool IsUInt64Argument(const core::Variant& value) { return value.TryGet<u64>() != nullptr; }
    inline const ToastRequest* TryGetToastRequest(const core::Variant& value) { return value.TryGet<ToastRequest>(); }
    inline ToastRequest* TryGetToastRequest(core::Variant& value) { return value.TryGet<ToastRequest>(); }
    inline const ToastSeverity* TryGetToastSeverity(const core::Variant& value) { return value.TryGet<ToastSeverity>(); }
    inline ToastSeverity* TryGetToastSeverity(core::Variant& value) { return value.TryGet<ToastSeverity>(); }
    inline const u64* TryGetUInt64(const core::Variant& value) { return value.TryGet<u64>(); }
    inline u64* TryGetUInt64(core::Variant& value) { return value.TryGet<u64>(); }
    // The value holds a counted object reference that is empty or refers to a C; any other value
    // (a number, a text, a node designated through its handle) is no such argument.
    template <class C>
    bool IsObjectArgument(const core::Variant& value)
    {
        if (!value.HoldsObject() || value.Ops() != core::TypeOpsOf<core::Ref<core::RefCounted>>())
            return false;
        void* held = value.HeldObject();
        return held == nullptr || core::IsA<C>(static_cast<const core::RefCounted*>(held));
    }
    // A Variant holding a new WideString with a copy of the viewed characters.
    inline core::Variant VariantFromText(core::StringView text) { return core::Variant(core::WideString(text)); }

    // ---- property kinds ----

    namespace detail
    {
        template <class T, auto Getter, auto Setter>
        struct GuiAccess
        {
            using R = std::remove_cvref_t<std::invoke_result_t<decltype(Getter), const T&>>;
            // A text property reads a view into the widget and accepts a WideString or a StringView.
            static constexpr bool kText = std::is_same_v<R, core::StringView>;
            using M = std::conditional_t<kText, core::WideString, R>;
            static_assert(std::is_same_v<M, bool> || std::is_same_v<M, i32> || std::is_same_v<M, u64> ||
                              std::is_same_v<M, f32> || std::is_same_v<M, f64> || std::is_same_v<M, core::Color> ||
                              std::is_same_v<M, core::WideString>,
                          "a GUI property is a bool, int, uint64, float, double, Color or text");

            static void Get(core::Variant& out, core::ObjectRef owner)
            {
                const T& object = *static_cast<const T*>(owner.object);
                if constexpr (kText)
                    out = core::Variant(core::WideString(std::invoke(Getter, object)));
                else
                    out = core::Variant(M(std::invoke(Getter, object)));
            }

            // A setter's own error code is the write's answer; a setter without one always succeeds.
            template <class F, class V>
            static core::ErrorCode Answer(F setter, T& object, const V& v)
            {
                if constexpr (std::is_same_v<std::invoke_result_t<F, T&, const V&>, core::ErrorCode>)
                    return std::invoke(setter, object, v);
                else
                {
                    std::invoke(setter, object, v);
                    return core::ErrorCode::Ok;
                }
            }

            // One address per text property: the key of a node's share of its script texts.
            static inline const char kTextKey = 0;

            // A node's text a script sets counts in bytes against its GUI's script texts: past the
            // cap the setter is not called (OutOfMemory).
            template <class V>
            static core::ErrorCode SetText(T& object, const V& text)
            {
                if constexpr (std::is_base_of_v<Node, T>)
                {
                    const u64 bytes = text.Size();
                    if (!object.ScriptTextFits(&kTextKey, bytes))
                        return core::ErrorCode::OutOfMemory;
                    const core::ErrorCode code = Answer(Setter, object, text);
                    if (code == core::ErrorCode::Ok)
                        object.ChargeScriptText(&kTextKey, bytes);
                    return code;
                }
                else
                    return Answer(Setter, object, text);
            }

            static core::ErrorCode Set([[maybe_unused]] core::ObjectRef owner, [[maybe_unused]] const core::Variant& value)
            {
                if constexpr (std::is_null_pointer_v<decltype(Setter)>)
                    return core::ErrorCode::NotSupported;
                else
                {
                    T& object = *static_cast<T*>(owner.object);
                    if (value.HoldsValue() && value.Is<M>() && value.Data() != nullptr)
                    {
                        if constexpr (std::is_same_v<M, bool>)
                        {
                            // Any stored byte but 0 is true; the raw byte is never handed on.
                            u8 byte = 0;
                            std::memcpy(&byte, value.Data(), 1);
                            std::invoke(Setter, object, byte != 0);
                        }
                        else if constexpr (kText)
                            return SetText(object, static_cast<const core::WideString*>(value.Data())->View());
                        else if constexpr (std::is_same_v<M, core::WideString>)
                            return SetText(object, *static_cast<const M*>(value.Data()));
                        else
                            return Answer(Setter, object, *static_cast<const M*>(value.Data()));
                        return core::ErrorCode::Ok;
                    }
                    if constexpr (kText)
                    {
                        if (value.HoldsValue())
                        {
                            if (const core::StringView* view = value.TryGetStringView())
                                return SetText(object, *view);
                        }
                    }
                    return core::ErrorCode::InvalidArgument;
                }
            }
        };
    } // namespace detail

    // Adds a GUI accessor property to a table. The getter (a const member or a free function of a
    // const T&) decides the kind: bool, i32, u64, f32, f64, Color and WideString values are boxed
    // as they are, a StringView is copied into a WideString (a text property). The setter (member
    // or free function of T&, or nullptr for a read-only property) receives the value only when the
    // Variant holds exactly the declared type; a text setter also takes a held StringView.
    template <auto Getter, auto Setter, class T>
    core::TypeBuilder<T>& GuiProperty(core::TypeBuilder<T>& type, const char* name)
    {
        using Access = detail::GuiAccess<T, Getter, Setter>;
        u32 flags = std::is_null_pointer_v<decltype(Setter)> ? core::kPropertyReadOnly : 0u;
        return type.PropertyEntry(core::PropertyInfo{name, core::TypeInfoOf<typename Access::M>(), flags, &Access::Get,
                                                     &Access::Set, nullptr, nullptr, 0});
    }

    // ---- lookups ----

    // The first property of the type or its bases (nearest first, table order) whose name or first
    // "css" text equals text; null when none does.
    const core::PropertyInfo* FindProperty(const core::TypeInfo* type, core::StringView text);
    // The first property along the base chain whose "access" text equals field.
    const core::PropertyInfo* FindAccessProperty(const core::TypeInfo* type, core::StringView field);
    // The first attribute of that name along the base chain (a type without it inherits its
    // nearest base's); null when none has it.
    const core::Attribute* FindTypeAttribute(const core::TypeInfo* type, core::StringView name);
    // The attribute of that name in the property's own list, or null.
    const core::Attribute* FindPropertyAttribute(const core::PropertyInfo& property, core::StringView name);

    // The 31 accessible role names, "none" first.
    core::Span<const core::StringView> AccessibleRoleNames();
    // A SceneRoot is "window"; a node that is no UIWidget "none"; a widget its own role when that
    // names a role, else its type's "accessRole" when that names one, else "none".
    core::StringView AccessibleRoleOf(Node* node);
    // The node's type carries "accessActivate" and the node is enabled in its tree.
    bool IsAccessActivatable(Node* node);

    // ---- untracked writes ----

    // Writes the property of node through its setter with no current observer on this thread, so
    // the setter's own reads record no dependency; a read-only property is skipped.
    void InvokeUntracked(const core::PropertyInfo& property, Node* node, const core::Variant& value);
    // Calls function with the argument with no current observer on this thread.
    void InvokeUntracked(const core::Function<void(const core::Variant&)>& function, const core::Variant& argument);
} // namespace gui

// The method-record machinery every table builder uses with these helpers.
#include "Gui/Script/ScriptMethods.h"
