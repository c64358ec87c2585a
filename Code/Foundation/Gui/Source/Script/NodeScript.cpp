// Node's script methods and the closures that hold script callables: event listeners, command
// handlers and binding sources; the tween and tween-group methods.

#include "Core/Log.h"
#include "Gui/Gui.h"
#include "Gui/GuiContext.h"
#include "Gui/GuiRecords.h"
#include "Gui/GuiReflection.h"
#include "Gui/Markup/MarkupBuilder.h"
#include "Gui/SceneRoot.h"
#include "Gui/Script/ScriptMethods.h"
#include "Gui/Widgets/Tweens.h"
#include "ScriptTables.h"

namespace gui
{
    namespace
    {
        // Whether a script call's result is the boolean true (a failed call is not).
        bool IsTrue(const core::Result<core::Variant>& result)
        {
            if (!result)
                return false;
            const bool* flag = result.Value().TryGet<bool>();
            return flag != nullptr && *flag;
        }

        // Source of a script binding: the callable's result, empty when the call fails.
        struct ScriptBindingSource
        {
            core::Ref<script::IScriptDelegate> handler;
            core::Variant operator()() const
            {
                core::Result<core::Variant> result = handler->Invoke(core::Span<core::Variant>());
                return result ? result.Value() : core::Variant();
            }
        };

        // A script listener: a custom one answers only events sent under its own name.
        struct ScriptEventListener
        {
            core::Ref<script::IScriptDelegate> handler;
            bool custom = false;
            core::WideString name;
            ScriptShare nameBytes;
            void operator()(GuiEvent& event) const
            {
                if (custom && (event.type != event::kCustom || !(static_cast<CustomEvent&>(event).name == name.View())))
                    return;
                core::Variant argument(GuiEventRecord::FromNative(event, name.View()));
                if (IsTrue(handler->Invoke(core::Span<core::Variant>(&argument, 1))))
                    event.handled = true;
            }
        };

        // A script command handler: true marks the command handled, which stops it there; any
        // other result (or a failed call) lets it go on outward.
        struct ScriptCommandHandler
        {
            core::Ref<script::IScriptDelegate> handler;
            ScriptShare nameBytes;
            void operator()(CommandInvocation& invocation) const
            {
                invocation.pass = !IsTrue(handler->Invoke(core::Span<core::Variant>()));
            }
        };

        core::Variant NodeResult(Node* node) { return VariantFromNode(node, core::TypeInfoOf<Node>()); }

        // A share of `bytes` against the running script's GUI texts, for a handler to hold while
        // it lives; false (nothing held) when they do not fit.
        bool ChargeHandlerText(u64 bytes, ScriptShare& share)
        {
            ScriptRowLedger* ledger = Gui::CurrentScriptLedger();
            if (!Gui::ScriptTextFits(ledger, 0, bytes))
                return false;
            if (ledger != nullptr)
            {
                share.ledger = core::Ref<ScriptRowLedger>(ledger);
                share.SetBytes(bytes);
            }
            return true;
        }

        // The key of a node's share for the markup a script's `add` built under it.
        const char kMarkupKey = 0;

        // The nodes a script builds live outside its memory budget: they count against the GUI's
        // cap until their root dies, and a build past it is dropped (a script error, one warning).
        core::Result<core::Variant> Add(Node& node, core::StringView markup)
        {
            MarkupBuilder* builder = node.GetMarkupBuilder();
            if (builder == nullptr)
                return core::Variant();
            // The markup's levels count from the node it joins: chains of adds stay within the
            // depth every walk over the tree is sized for.
            SceneRoot* root = Gui::Current();
            ScriptRowLedger* ledger = root != nullptr && root->GetGui() != nullptr ? root->GetGui()->GetScriptRowLedger() : nullptr;
            Node* const parent = node.GetContentNode();
            const u32 depth = MarkupBuilder::DepthUnder(parent);
            if (ledger != nullptr)
                ledger->nodeWork += depth;
            // The markup's bytes count against the GUI's script texts while the built root lives:
            // past the cap nothing is built.
            if (!Gui::ScriptTextFits(ledger, 0, markup.Size()))
                return core::ErrorCode::OutOfMemory;
            core::Ref<Node> built = builder->Build(markup, depth);
            if (!built)
                return core::Variant();
            if (ledger != nullptr)
            {
                const u64 nodes = built->CountSubtreeNodes(ledger->nodeWork);
                if (ledger->nodes + nodes > Gui::kMaxScriptNodes)
                {
                    if (ledger->FirstRefusal(ScriptCap::Nodes))
                        core::Log(core::LogLevel::Warning, "GUI", "scripts may build at most {} live nodes", Gui::kMaxScriptNodes);
                    return core::ErrorCode::OutOfMemory;
                }
                built->ChargeScriptNodes(ledger, nodes);
                built->ChargeScriptText(&kMarkupKey, markup.Size());
            }
            parent->AddChild(built.Get());
            return NodeResult(built.Get());
        }
        core::Variant Find(Node& node, core::StringView id) { return NodeResult(node.FindById(id)); }
        core::Variant Parent(Node& node) { return NodeResult(node.GetParent()); }
        core::Variant ChildAt(Node& node, i32 index)
        {
            if (index < 0 || static_cast<u64>(index) >= node.GetChildCount())
                return core::Variant();
            return NodeResult(node.GetChild(static_cast<u64>(index)));
        }
        i32 ChildCount(Node& node) { return node.GetChildCountInt(); }
        // Past Node::kMaxScriptHandlers on the node, or when the name's bytes do not fit the GUI's
        // script texts, the call fails and adds nothing; the listener holds the name's share.
        core::Result<i32> On(Node& node, core::StringView name, core::Ref<script::IScriptDelegate> handler)
        {
            if (!handler || name.IsEmpty())
                return 0;
            if (node.GetListenerCount() >= Node::kMaxScriptHandlers)
                return core::ErrorCode::OutOfMemory;
            ScriptShare nameBytes;
            if (!ChargeHandlerText(name.Size(), nameBytes))
                return core::ErrorCode::OutOfMemory;
            const GuiEventType code = EventTypeFromName(name);
            const bool custom = code < 0;
            ScriptEventListener listener{static_cast<core::Ref<script::IScriptDelegate>&&>(handler), custom,
                                         core::WideString(name), static_cast<ScriptShare&&>(nameBytes)};
            return static_cast<i32>(node.AddEventListener(
                custom ? event::kCustom : code,
                core::Function<void(GuiEvent&)>(static_cast<ScriptEventListener&&>(listener)), false));
        }
        bool Off(Node& node, i32 id) { return node.Off(id); }
        bool Popup(Node& node, const core::Variant& value) { return node.Popup(NodeFromVariant(value)); }
        bool ClosePopup(Node& node)
        {
            GuiContext* context = node.GetContext();
            return context != nullptr && context->IsPopupOpen(&node) && context->ClosePopup(&node, 0);
        }
        // The property bindings scripts hold live outside their memory budget: past the GUI's
        // cap a bind fails and adds nothing.
        bool ScriptMayBind()
        {
            return Gui::ScriptMayHoldAnother(Gui::CurrentScriptLedger(), &ScriptRowLedger::bindings, Gui::kMaxScriptBindings,
                                             ScriptCap::Bindings, "property bindings");
        }
        core::Result<bool> Bind(Node& node, core::StringView property, core::Ref<script::IScriptDelegate> handler)
        {
            if (!handler)
                return false;
            if (!ScriptMayBind())
                return core::ErrorCode::OutOfMemory;
            const bool bound = node.BindProperty(property, core::Function<core::Variant()>(ScriptBindingSource{
                                                               static_cast<core::Ref<script::IScriptDelegate>&&>(handler)}));
            if (bound)
                node.ChargeScriptBindings(Gui::CurrentScriptLedger());
            return bound;
        }
        // The key's bytes count against the GUI's script texts in the property's share, until the
        // node dies or the property is bound again.
        core::Result<bool> BindData(Node& node, core::StringView property, core::StringView key)
        {
            if (!ScriptMayAddStoreKey(key) || !ScriptMayBind())
                return core::ErrorCode::OutOfMemory;
            const core::PropertyInfo* info = FindProperty(node.GetType(), property);
            const u64 bytes = key.Size();
            if (info != nullptr && !node.ScriptTextFits(info, bytes))
                return core::ErrorCode::OutOfMemory;
            const bool bound = node.BindData(core::WideString(property), core::WideString(key));
            if (bound)
            {
                node.ChargeScriptBindings(Gui::CurrentScriptLedger());
                if (info != nullptr)
                    node.ChargeScriptText(info, bytes);
            }
            return bound;
        }
        core::Result<i32> OnCommand(Node& node, core::StringView name, core::Ref<script::IScriptDelegate> handler)
        {
            if (!handler)
                return 0;
            if (node.GetCommandHandlerCount() >= Node::kMaxScriptHandlers)
                return core::ErrorCode::OutOfMemory;
            // The node keeps the name with the handler, which holds its share.
            ScriptShare nameBytes;
            if (!ChargeHandlerText(name.Size(), nameBytes))
                return core::ErrorCode::OutOfMemory;
            return static_cast<i32>(node.AddCommandHandler(
                name,
                core::Function<void(CommandInvocation&)>(ScriptCommandHandler{
                    static_cast<core::Ref<script::IScriptDelegate>&&>(handler), static_cast<ScriptShare&&>(nameBytes)}),
                1));
        }
        bool Focus(Node& node) { return node.ScriptFocus(); }
        void Destroy(Node& node) { node.Destroy(); }
        void Leave(Node& node) { node.Leave(); }
        bool IsLeaving(Node& node) { return node.IsLeaving(); }
        void Enter(Node& node) { node.Enter(); }
        bool IsEntering(Node& node) { return node.IsEntering(); }
        // Whether a script may start one more action on the node's runner (none: nothing starts).
        bool RoomForScriptAction(Node& node) { return ScriptRunnerFits(node.GetActionRunner()); }
        core::Result<core::Ref<Tween>> NodeTween(Node& node, core::StringView property, core::StringView to, f32 duration,
                                                 core::StringView ease)
        {
            if (!RoomForScriptAction(node))
                return core::ErrorCode::OutOfMemory;
            core::Ref<Tween> tween = CreateTween(node, property, to, duration, ease);
            if (ChargeScriptAction(tween.Get()) != core::ErrorCode::Ok)
                return core::ErrorCode::OutOfMemory;
            node.RunAction(core::Ref<Action>(tween));
            return tween;
        }
        core::Result<core::Ref<Tween>> NodeCreateTween(Node& node, core::StringView property, core::StringView to,
                                                       f32 duration, core::StringView ease)
        {
            core::Ref<Tween> tween = CreateTween(node, property, to, duration, ease);
            if (ChargeScriptAction(tween.Get()) != core::ErrorCode::Ok)
                return core::ErrorCode::OutOfMemory;
            return tween;
        }
        core::Result<core::Ref<Tween>> NodeSpringTo(Node& node, core::StringView property, core::StringView to, f32 stiffness,
                                                    f32 damping, f32 mass)
        {
            if (!RoomForScriptAction(node) || !ScriptActionFits())
                return core::ErrorCode::OutOfMemory;
            core::Ref<Tween> spring = SpringTo(node, property, to, stiffness, damping, mass);
            static_cast<void>(ChargeScriptAction(spring.Get()));
            // The spring started (or was taken over) before its charge: count it on the runner now.
            if (ActionRunner* runner = node.GetActionRunner(); runner != nullptr)
                runner->CountScriptAction(spring.Get());
            return spring;
        }
        bool NodeStopAnimation(Node& node, core::StringView property) { return StopAnimation(node, property); }
        core::ErrorCode NodePlay(Node& node, core::Ref<TweenGroup> group)
        {
            if (!group)
                return core::ErrorCode::Ok;
            if (!RoomForScriptAction(node))
                return core::ErrorCode::OutOfMemory;
            Play(node, core::Ref<Action>(static_cast<core::Ref<TweenGroup>&&>(group)));
            return core::ErrorCode::Ok;
        }

        // ---- tweens: the builder steps answer the same tween so calls chain ----

        core::Ref<Tween> Same(Tween* tween) { return core::Ref<Tween>(tween); }
        core::Ref<TweenGroup> Same(TweenGroup* group) { return core::Ref<TweenGroup>(group); }

        core::Ref<Tween> TweenFrom(Tween& tween, core::StringView text) { return Same(tween.From(text)); }
        core::Ref<Tween> TweenDelay(Tween& tween, f32 seconds) { return Same(tween.SetDelay(seconds)); }
        core::Ref<Tween> TweenRepeats(Tween& tween, i32 count) { return Same(tween.SetRepeats(count)); }
        core::Ref<Tween> TweenPingPong(Tween& tween, bool on) { return Same(tween.SetPingPong(on)); }
        core::Ref<Tween> TweenEase(Tween& tween, core::StringView name) { return Same(tween.SetEase(name)); }
        core::Ref<Tween> TweenWhole(Tween& tween, bool on) { return Same(tween.SetWhole(on)); }
        core::Ref<Tween> TweenSpring(Tween& tween, f32 stiffness, f32 damping, f32 mass)
        {
            return Same(tween.SetSpring(stiffness, damping, mass));
        }
        core::Ref<Tween> TweenOnFinished(Tween& tween, core::Ref<script::IScriptDelegate> handler)
        {
            if (handler)
                tween.SetOnTweenFinished(core::Function<void()>([handler]() {
                    static_cast<void>(handler->Invoke(core::Span<core::Variant>()));
                }));
            return Same(&tween);
        }
        void TweenRetarget(Tween& tween, core::StringView to) { tween.Retarget(to); }
        void TweenCancel(Tween& tween) { tween.Cancel(); }
        bool TweenIsDone(Tween& tween) { return tween.IsDone(); }

        core::Ref<TweenGroup> GroupAdd(TweenGroup& group, core::Ref<Tween> tween)
        {
            return Same(group.Add(core::Ref<Action>(static_cast<core::Ref<Tween>&&>(tween))));
        }
        core::Ref<TweenGroup> GroupAddGroup(TweenGroup& group, core::Ref<TweenGroup> inner)
        {
            return Same(group.Add(core::Ref<Action>(static_cast<core::Ref<TweenGroup>&&>(inner))));
        }
        // A step a script makes is counted against its GUI before it goes in.
        core::Result<core::Ref<TweenGroup>> AddMadeStep(TweenGroup& group, core::Ref<Action> step)
        {
            if (ChargeScriptAction(step.Get()) != core::ErrorCode::Ok)
                return core::ErrorCode::OutOfMemory;
            return Same(group.Add(static_cast<core::Ref<Action>&&>(step)));
        }
        core::Result<core::Ref<TweenGroup>> GroupWait(TweenGroup& group, f32 seconds)
        {
            return AddMadeStep(group, core::Ref<Action>(core::MakeRef<TweenWait>(core::DefaultAllocator(), seconds)));
        }
        core::Result<core::Ref<TweenGroup>> GroupCall(TweenGroup& group, core::Ref<script::IScriptDelegate> handler)
        {
            core::Function<void()> call;
            if (handler)
                call = core::Function<void()>([handler]() { static_cast<void>(handler->Invoke(core::Span<core::Variant>())); });
            return AddMadeStep(group, core::Ref<Action>(core::MakeRef<TweenCall>(core::DefaultAllocator(),
                                                                               static_cast<core::Function<void()>&&>(call))));
        }
        core::Ref<TweenGroup> GroupRepeats(TweenGroup& group, i32 count) { return Same(group.SetRepeats(count)); }
        core::Ref<TweenGroup> GroupOnFinished(TweenGroup& group, core::Ref<script::IScriptDelegate> handler)
        {
            if (handler)
                group.SetOnGroupFinished(core::Function<void()>([handler]() {
                    static_cast<void>(handler->Invoke(core::Span<core::Variant>()));
                }));
            return Same(&group);
        }
        bool GroupIsDone(TweenGroup& group) { return group.IsDone(); }
    } // namespace

    bool Node::Popup(Node* popup)
    {
        GuiContext* context = GetContext();
        if (popup == nullptr || context == nullptr || popup->IsInclusiveAncestorOf(this))
            return false;
        // One too deep under this node is refused before anything about it changes.
        if (popup->GetParent() != this && !popup->FitsUnder(*this))
            return false;
        popup->SetDisplayed(true);
        PopupOptions options;
        options.anchor = this;
        context->OpenPopup(this, popup, static_cast<PopupOptions&&>(options));
        return context->IsPopupOpen(popup);
    }

    bool Node::ScriptFocus()
    {
        GuiContext* context = GetContext();
        if (context == nullptr)
            return false;
        Node* target = this;
        if (!CanTakeFocus())
        {
            core::Array<Node*> candidates;
            CollectFocusableNodes(&candidates);
            target = EntryFocus(candidates.IsEmpty() ? nullptr : candidates[0]);
        }
        if (target == nullptr)
        {
            // Retried with the same rules once the subtree can take focus.
            context->SetDeferredFocus(this);
            return false;
        }
        context->SetFocus(target);
        return true;
    }

    void DescribeNodeScriptMethods(core::TypeBuilder<Node>& type)
    {
        ScriptMethod<&Add, Node>(type, "add", kScriptTypedResult);
        ScriptMethod<&Find, Node>(type, "find", kScriptTypedResult);
        ScriptMethod<&Parent, Node>(type, "parent", kScriptTypedResult);
        ScriptMethod<&ChildAt, Node>(type, "childAt", kScriptTypedResult);
        ScriptMethod<&ChildCount>(type, "childCount", kScriptQuery);
        ScriptMethod<&On>(type, "on");
        ScriptMethod<&Off>(type, "off");
        ScriptMethod<&Popup>(type, "popup", kScriptTypedResult | kScriptNodeArgument);
        ScriptMethod<&ClosePopup>(type, "closePopup");
        ScriptMethod<&Bind>(type, "bind");
        ScriptMethod<&BindData>(type, "bindData");
        ScriptMethod<&OnCommand>(type, "onCommand");
        ScriptMethod<&Focus>(type, "focus");
        ScriptMethod<&Destroy>(type, "destroy");
        ScriptMethod<&Leave>(type, "leave");
        ScriptMethod<&IsLeaving>(type, "isLeaving", kScriptQuery);
        ScriptMethod<&Enter>(type, "enter");
        ScriptMethod<&IsEntering>(type, "isEntering", kScriptQuery);
        ScriptMethod<&NodeTween>(type, "tween");
        ScriptMethod<&NodeCreateTween>(type, "createTween");
        ScriptMethod<&NodeSpringTo>(type, "springTo");
        ScriptMethod<&NodeStopAnimation>(type, "stopAnimation");
        ScriptMethod<&NodePlay>(type, "play");
        ScriptOfMethod(type);
    }

    void DescribeTweenScriptMethods(core::TypeBuilder<Tween>& type)
    {
        ScriptMethod<&TweenFrom>(type, "from");
        ScriptMethod<&TweenDelay>(type, "delay");
        ScriptMethod<&TweenRepeats>(type, "repeats");
        ScriptMethod<&TweenPingPong>(type, "pingPong");
        ScriptMethod<&TweenEase>(type, "ease");
        ScriptMethod<&TweenWhole>(type, "whole");
        ScriptMethod<&TweenSpring>(type, "spring");
        ScriptMethod<&TweenOnFinished>(type, "onFinished");
        ScriptMethod<&TweenRetarget>(type, "retarget");
        ScriptMethod<&TweenCancel>(type, "cancel");
        ScriptMethod<&TweenIsDone>(type, "isDone");
    }

    void DescribeTweenGroupScriptMethods(core::TypeBuilder<TweenGroup>& type)
    {
        ScriptMethod<&GroupAdd>(type, "add");
        ScriptMethod<&GroupAddGroup>(type, "addGroup");
        ScriptMethod<&GroupWait>(type, "wait");
        ScriptMethod<&GroupCall>(type, "call");
        ScriptMethod<&GroupRepeats>(type, "repeats");
        ScriptMethod<&GroupOnFinished>(type, "onFinished");
        ScriptMethod<&GroupIsDone>(type, "isDone");
    }
} // namespace gui
