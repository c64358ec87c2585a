// The reflection records of the game kit: properties with their style names, the script
// methods with hand-written invokers (counts and argument kinds checked before any call), and the
// element registration.
#include "GameGui/GameKit/GameKit.h"

#include "Gui/GuiReflection.h"

#include <mutex>

namespace gamegui
{
    namespace
    {
        using core::ErrorCode;
        using core::ObjectRef;
        using core::Result;
        using core::Span;
        using core::Variant;

        // A text argument: an engine string or a text view.
        bool ReadText(const Variant& value, core::StringView& out)
        {
            // The result is a view, not a copy, so the argument has to outlive its use; the
            // invokers use it only while args is still there.
            if (const core::WideString* text = value.TryGet<core::WideString>())
            {
                out = text->View();
                return true;
            }
            if (const core::StringView* view = value.TryGetStringView())
            {
                out = *view;
                return true;
            }
            return false;
        }

        // T is the type under which the node is handed to the script, and a null node becomes an
        // empty Variant, the script's null.
        template <class T>
        Variant NodeResult(gui::Node* node)
        {
            return node != nullptr ? gui::VariantFromNode(node, core::TypeInfoOf<T>()) : Variant();
        }

        // Methods without parameters refuse any argument; every method refuses a missing receiver.
        template <class T, Variant (*Body)(T&)>
        Result<Variant> NoArguments(ObjectRef self, Span<Variant> args)
        {
            // Both checks come before the cast, which itself verifies nothing: the receiver has to
            // be a T already.
            if (args.Size() != 0 || self.object == nullptr)
                return ErrorCode::InvalidArgument;
            return Body(*static_cast<T*>(self.object));
        }

        // The stack's method is a template argument, so each operation gets its own plain function
        // whose address fits MethodInfo::Invoke, with no captured state.
        template <Screen* (ScreenStack::*Operation)(core::StringView)>
        Result<Variant> WithText(ObjectRef self, Span<Variant> args)
        {
            core::StringView text;
            // The order of the tests matters: the count is checked before args[0] is read, and
            // ReadText fills text only on success.
            if (args.Size() != 1 || self.object == nullptr || !ReadText(args[0], text))
                return ErrorCode::InvalidArgument;
            return NodeResult<Screen>((static_cast<ScreenStack*>(self.object)->*Operation)(text));
        }

        // A value that designates no node returns null without touching the stack.
        template <Screen* (ScreenStack::*Operation)(gui::Node*)>
        Result<Variant> WithNode(ObjectRef self, Span<Variant> args)
        {
            // A wrong count or a missing receiver is an error, whereas an argument of the wrong
            // kind below yields null.
            if (args.Size() != 1 || self.object == nullptr)
                return ErrorCode::InvalidArgument;
            gui::Node* node = gui::NodeFromVariant(args[0]);
            if (node == nullptr)
                return Variant();
            return NodeResult<Screen>((static_cast<ScreenStack*>(self.object)->*Operation)(node));
        }

        Variant IsCoveredOf(Screen& screen) { return Variant(screen.IsCovered()); }
        Variant StackOf(Screen& screen) { return NodeResult<ScreenStack>(screen.GetStack()); }
        Variant PopOf(ScreenStack& stack) { return Variant(stack.Pop()); }
        // Clear has nothing to report, so an empty Variant is returned, matching the null result
        // type in its method entry.
        Variant ClearOf(ScreenStack& stack)
        {
            stack.Clear();
            return Variant();
        }
        Variant BackOf(ScreenStack& stack) { return Variant(stack.Back()); }
        Variant TopOf(ScreenStack& stack) { return NodeResult<Screen>(stack.Top()); }
        Variant CountOf(ScreenStack& stack) { return Variant(stack.Count()); }
        Variant IsPausedOf(ScreenStack& stack) { return Variant(stack.IsPaused()); }

        // Supplies a function address for the records to store, so the type information is fetched
        // when a record is read and not while the static tables are being set up.
        template <class R>
        const core::TypeInfo* TypeOf()
        {
            return core::TypeInfoOf<R>();
        }

        // These tables have static storage because DescribeType passes spans over them, and a span
        // doesn't keep its elements alive.
        const core::ParamInfo kTextParam[] = {{&TypeOf<core::WideString>, ""}};
        const core::ParamInfo kNodeParam[] = {{&TypeOf<gui::Node>, ""}};

        // Builds the record for one instance method. A null result function marks a method that
        // returns nothing, as "clear" does.
        core::MethodInfo Entry(const char* name, const core::TypeInfo* (*result)(), bool isConst,
                               Result<Variant> (*invoke)(ObjectRef, Span<Variant>))
        {
            // Value-initialised, so a member not assigned below doesn't hold an indeterminate
            // value.
            core::MethodInfo method{};
            method.name = name;
            method.resultType = result;
            method.isStatic = false;
            // 1 marks a method that only reads its receiver, such as "count" or "top".
            method.extraFlag = isConst ? 1 : 0;
            method.Invoke = invoke;
            method.overloadedName = nullptr;
            method.operatorKind = core::OperatorKind::None;
            return method;
        }

        // Wrapped round each GuiProperty call, so the style name is added right after its property
        // and before the next property is described.
        template <class T>
        void CssName(core::TypeBuilder<T>& type, const char* name)
        {
            type.Attribute("css", core::WideString(name));
        }
    } // namespace

    void Prompt::DescribeType(core::TypeBuilder<Prompt>& type)
    {
        type.Base<gui::Label>();
        CssName(gui::GuiProperty<&Prompt::GetAction, &Prompt::SetAction>(type, "action"), "action");
        CssName(gui::GuiProperty<&Prompt::GetSet, &Prompt::SetSet>(type, "set"), "set");
        // A null setter makes the property read-only; "kind" below is declared the same way, while
        // "action" and "set" can be written.
        CssName(gui::GuiProperty<&Prompt::GetBinding, nullptr>(type, "binding"), "binding");
        CssName(gui::GuiProperty<&Prompt::GetKind, nullptr>(type, "kind"), "kind");
        gui::AddOfMethod(type);
        type.Creator(core::CreatorOf<Prompt>());
    }

    void Screen::DescribeType(core::TypeBuilder<Screen>& type)
    {
        type.Base<gui::UIWidget>();
        CssName(gui::GuiProperty<&Screen::GetCovers, &Screen::SetCovers>(type, "covers"), "covers");
        CssName(gui::GuiProperty<&Screen::GetBlocks, &Screen::SetBlocks>(type, "blocks"), "blocks");
        CssName(gui::GuiProperty<&Screen::GetPauses, &Screen::SetPauses>(type, "pauses"), "pauses");
        CssName(gui::GuiProperty<&Screen::GetBack, &Screen::SetBack>(type, "back"), "back");
        // An empty span stands for no parameters and goes with NoArguments, which refuses a call
        // that passes any.
        const Span<const core::ParamInfo> none;
        type.MethodEntry(Entry("isCovered", &TypeOf<bool>, true, &NoArguments<Screen, &IsCoveredOf>), none)
            .MethodEntry(Entry("stack", &TypeOf<ScreenStack>, false, &NoArguments<Screen, &StackOf>), none);
        gui::AddOfMethod(type);
        type.Creator(core::CreatorOf<Screen>());
    }

    void ScreenStack::DescribeType(core::TypeBuilder<ScreenStack>& type)
    {
        // Sets the element name explicitly to "Screens", which differs from the class name; Screen
        // and Prompt set no such attribute here.
        type.Base<gui::UIWidget>().TypeAttribute("element", core::WideString("Screens"));
        const Span<const core::ParamInfo> none;
        const Span<const core::ParamInfo> text(kTextParam);
        const Span<const core::ParamInfo> node(kNodeParam);
        // The parameter span has to agree with the invoker: text with WithText, node with
        // WithNode, none with NoArguments. The document and node forms have separate script names,
        // so no overload has to be picked from the argument's kind. Push and replace hand back the
        // resulting screen, or null when the stack returns none.
        type.MethodEntry(Entry("push", &TypeOf<Screen>, false, &WithText<&ScreenStack::PushDocument>), text)
            .MethodEntry(Entry("pushNode", &TypeOf<Screen>, false, &WithNode<&ScreenStack::Push>), node)
            .MethodEntry(Entry("replace", &TypeOf<Screen>, false, &WithText<&ScreenStack::ReplaceDocument>), text)
            .MethodEntry(Entry("replaceNode", &TypeOf<Screen>, false, &WithNode<&ScreenStack::Replace>), node)
            .MethodEntry(Entry("pop", &TypeOf<bool>, false, &NoArguments<ScreenStack, &PopOf>), none)
            .MethodEntry(Entry("clear", nullptr, false, &NoArguments<ScreenStack, &ClearOf>), none)
            .MethodEntry(Entry("back", &TypeOf<bool>, false, &NoArguments<ScreenStack, &BackOf>), none)
            .MethodEntry(Entry("top", &TypeOf<Screen>, true, &NoArguments<ScreenStack, &TopOf>), none)
            .MethodEntry(Entry("count", &TypeOf<i32>, true, &NoArguments<ScreenStack, &CountOf>), none)
            .MethodEntry(Entry("isPaused", &TypeOf<bool>, true, &NoArguments<ScreenStack, &IsPausedOf>), none);
        gui::AddOfMethod(type);
        type.Creator(core::CreatorOf<ScreenStack>());
    }

    void RegisterGameKitElements()
    {
        // Static, so the flag is shared by all calls of this function and outlives them.
        static std::once_flag registered;
        // Repeated calls do nothing after the first has completed, and a thread arriving during
        // the first waits for it, so on return the three types are registered.
        std::call_once(registered, [] {
            gui::RegisterElementType(core::TypeInfoOf<ScreenStack>());
            gui::RegisterElementType(core::TypeInfoOf<Screen>());
            gui::RegisterElementType(core::TypeInfoOf<Prompt>());
        });
    }
} // namespace gamegui
