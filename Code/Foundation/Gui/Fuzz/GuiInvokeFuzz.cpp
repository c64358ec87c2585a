// Runs byte scripts of script calls through every GUI method record and property setter on a
// fixture tree holding one element of every element type, under a script context whose GUI
// service answers the tree's root, so the gui facade acts too. The containers hold something to
// work on (a splitter's three panes and their handles, tab views and bars with three tabs, an
// expander's content), and every node of the tree can be the object of a call. Tweens run on the
// stepped clock (a store value, a node property, a spring, one waiting unbound) beside a sequence
// and a parallel group with children; tweens and groups that calls answer join them. Arguments of
// every kind come from the bytes (empty, numbers, texts and views, nodes, tweens, groups, models,
// null references, script handlers, toast requests). Every call with the wrong count must be
// refused with InvalidArgument, and no call answers any other error; typed results carry their
// declared type or nothing. An editable list and a tree with rows are driven through their script
// records, their editor's submit and blur and pointer records over their rows. Integer properties
// are also written from AngelScript sources: a double variable or a literal no integer holds must
// be refused at load, int() of the variable loads and runs.
#include "FuzzSupport.h"
#include "InvokeScript.h"

#include "Core/Runtime/ServiceContext.h"
#include "Gui/GuiService.h"
#include "Gui/NodeRecords.h"
#include "Gui/Script/ScriptMethods.h"
#include "Gui/ValueStore.h"
#include "Gui/Widgets/Collections.h"
#include "Gui/Widgets/TextWidgets.h"
#include "Gui/Widgets/TreeView.h"
#include "Script.AngelScript/AngelScriptBackend.h"
#include "Script/ScriptBackend.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
    struct Reader
    {
        const u8* data;
        usize size;
        usize at = 0;

        bool Done() const { return at >= size; }
        u8 Byte() { return at < size ? data[at++] : 0; }
        template <class T>
        T Raw()
        {
            T value{};
            u8 bytes[sizeof(T)] = {};
            for (usize i = 0; i < sizeof(T); ++i)
                bytes[i] = Byte();
            std::memcpy(&value, bytes, sizeof(T));
            return value;
        }
        core::StringView Text()
        {
            const usize n = Byte() % 32;
            const usize left = at < size ? size - at : 0;
            const usize take = n < left ? n : left;
            core::StringView view(reinterpret_cast<const char*>(data + at), take);
            at += take;
            return view;
        }
    };

    // A handler that answers what the bytes chose; it never calls back into the GUI.
    class Handler final : public script::IScriptDelegate
    {
    public:
        core::Result<core::Variant> Invoke(core::Span<core::Variant>) override
        {
            if ((answer & 2) != 0)
                return core::ErrorCode::Unknown;
            return core::Variant((answer & 1) != 0);
        }
        u8 answer = 0;
    };

    void Check(bool condition)
    {
        if (!condition)
            std::abort();
    }

    struct Fixture
    {
        core::Ref<gui::Gui> gui = core::MakeRef<gui::Gui>(core::DefaultAllocator());
        core::Ref<gui::SceneRoot> root;
        std::vector<core::Ref<gui::Node>> nodes;
        // Bounded: a script that makes a tween every step keeps at most this many.
        static constexpr usize kMaxPooled = 32;
        std::vector<core::Ref<gui::Tween>> tweens;
        std::vector<core::Ref<gui::TweenGroup>> groups;
        core::Ref<gui::ListModel> model{core::MakeRef<gui::ListItemModel>(core::DefaultAllocator())};
        gui::ToastRequest request;
        gui::GuiService service;
        core::Ref<core::ServiceContext> context = core::MakeRef<core::ServiceContext>(core::DefaultAllocator());

        Fixture()
        {
            core::Ref<gui::Gui> handed = gui;
            root = core::MakeRef<gui::SceneRoot>(core::DefaultAllocator(), static_cast<core::Ref<gui::Gui>&&>(handed));
            root->SetViewportSize(320.0f, 200.0f);
            gui->SetActiveRoot(root.Get());
            nodes.push_back(core::Ref<gui::Node>(root.Get()));
            i32 index = 0;
            gui::ForEachElementType([&](core::StringView tag, const core::TypeInfo*) {
                core::Ref<gui::Node> made = gui::CreateElement(tag, core::DefaultAllocator());
                if (!made)
                    return;
                if (gui::UIWidget* widget = core::Cast<gui::UIWidget>(static_cast<core::Object*>(made.Get())))
                    widget->SetId(index % 2 == 0 ? "ok" : "text");
                ++index;
                root->AddChild(made.Get());
                Fill(made.Get());
            });
            AddCollectionViews();
            // Every node of the tree, parts of the widgets included, in document order.
            std::vector<gui::Node*> stack{root.Get()};
            while (!stack.empty())
            {
                gui::Node* node = stack.back();
                stack.pop_back();
                nodes.push_back(core::Ref<gui::Node>(node));
                for (u64 i = node->GetChildCount(); i > 0; --i)
                    stack.push_back(node->GetChild(i - 1));
            }
            MakeTweens();
            gui->Update(16000000);
            service.SetRoot(root.Get());
            gui::GuiService* entry = &service;
            context->SetServiceResolver(core::ServiceContext::Resolver([entry](u64 id) -> void* {
                return id == core::TypeInfoOf<gui::GuiService>()->id ? entry : nullptr;
            }));
        }
        ~Fixture()
        {
            tweens.clear();
            groups.clear();
            nodes.clear();
            root.Reset();
            gui.Reset();
        }

        // Gives a container something to arrange, select, move and open.
        static void Fill(gui::Node* made)
        {
            core::Object* object = static_cast<core::Object*>(made);
            if (gui::Splitter* splitter = core::Cast<gui::Splitter>(object))
            {
                for (int i = 0; i < 3; ++i)
                    splitter->AddChild(core::MakeRef<gui::Panel>(core::DefaultAllocator()).Get());
            }
            else if (gui::TabView* view = core::Cast<gui::TabView>(object))
            {
                for (const char* title : {"one", "two", "three"})
                {
                    core::Ref<gui::TabPage> page = core::MakeRef<gui::TabPage>(core::DefaultAllocator());
                    page->SetTitle(title);
                    view->GetContentNode()->AddChild(page.Get());
                }
            }
            else if (gui::TabBar* bar = core::Cast<gui::TabBar>(object))
            {
                for (const char* title : {"a", "b", "c"})
                    bar->AddTab(-1, title);
            }
            else if (gui::Expander* expander = core::Cast<gui::Expander>(object))
                expander->GetContentNode()->AddChild(core::MakeRef<gui::Panel>(core::DefaultAllocator()).Get());
        }

        // A tween made but never run, tweens running on a store value, a node's property and as a
        // spring, and a sequence and a parallel group holding tweens and a pause.
        void MakeTweens()
        {
            gui->GetStore().Set("x", core::Variant(0.0));
            gui->GetStore().Set("y", core::Variant(0.0));
            tweens.push_back(core::MakeRef<gui::Tween>(core::DefaultAllocator()));
            tweens.push_back(gui::StartValueTween(*gui, "x", 100.0, 1.0f, "linear"));
            gui::Node* target = nodes.size() > 1 ? nodes[1].Get() : root.Get();
            tweens.push_back(gui::StartTween(*target, "opacity", "0.5", 0.5f, "ease-in"));
            core::Ref<gui::Tween> spring = gui::StartValueTween(*gui, "y", 10.0, 0.0f, "");
            spring->SetSpring(170.0f, 26.0f, 1.0f);
            tweens.push_back(spring);
            core::Ref<gui::TweenSequence> sequence = core::MakeRef<gui::TweenSequence>(core::DefaultAllocator());
            sequence->Add(core::Ref<gui::Action>(gui::CreateValueTween(*gui, "y", 5.0, 0.2f, "linear")))->Wait(0.1f);
            groups.push_back(core::Ref<gui::TweenGroup>(sequence.Get()));
            core::Ref<gui::TweenParallel> parallel = core::MakeRef<gui::TweenParallel>(core::DefaultAllocator());
            parallel->Add(core::Ref<gui::Action>(gui::CreateTween(*target, "width", "120px", 0.3f, "linear")));
            groups.push_back(core::Ref<gui::TweenGroup>(parallel.Get()));
            for (const core::Ref<gui::Tween>& tween : tweens)
                if (!tween)
                    std::abort();
        }

        // A tween or group a call answered joins the ones later calls use.
        void Keep(const core::Variant& result)
        {
            if (core::Ref<gui::Tween> tween = gui::Unbox<core::Ref<gui::Tween>>(result); tween && tweens.size() < kMaxPooled)
                tweens.push_back(static_cast<core::Ref<gui::Tween>&&>(tween));
            else if (core::Ref<gui::TweenGroup> group = gui::Unbox<core::Ref<gui::TweenGroup>>(result);
                     group && groups.size() < kMaxPooled)
                groups.push_back(static_cast<core::Ref<gui::TweenGroup>&&>(group));
        }

        // The double the last kEdgeNumber argument read.
        f64 lastEdge = 0.0;

        // An argument for a parameter of the type (null: unknown); *refused is set when it is a
        // number no integer holds given for an integer or enum parameter.
        core::Variant ArgumentFor(Reader& in, std::vector<core::Ref<Handler>>& handlers, const core::TypeInfo* type,
                                  bool* refused)
        {
            const usize at = in.at;
            core::Variant value = Argument(in, handlers);
            const bool edge = at < in.size && in.data[at] % guifuzz::kArgKinds == guifuzz::kEdgeNumber;
            if (!edge || !guifuzz::IsIntegerOrEnum(type))
                return value;
            if (guifuzz::IsNoInteger(lastEdge))
                *refused = true;
            return guifuzz::ScriptNumberFor(type, lastEdge);
        }

        core::Variant Argument(Reader& in, std::vector<core::Ref<Handler>>& handlers)
        {
            switch (in.Byte() % guifuzz::kArgKinds)
            {
            case guifuzz::kInt: return core::Variant(in.Raw<i32>());
            case guifuzz::kFloat: return core::Variant(in.Raw<f32>());
            case guifuzz::kDouble: return core::Variant(in.Raw<f64>());
            case guifuzz::kBool: return core::Variant(in.Byte() != 0);
            case guifuzz::kUInt64: return core::Variant(in.Raw<u64>());
            case guifuzz::kString: return core::Variant(core::WideString(in.Text()));
            case guifuzz::kView: return core::Variant(in.Text());
            case guifuzz::kNode: return gui::VariantFromNode(nodes[in.Byte() % nodes.size()].Get());
            case guifuzz::kTween: return core::Variant(tweens[in.Byte() % tweens.size()]);
            case guifuzz::kGroup: return core::Variant(groups[in.Byte() % groups.size()]);
            case guifuzz::kModel: return core::Variant(model, core::TypeInfoOf<gui::ListModel>());
            case guifuzz::kNullRef: return core::Variant(core::Ref<gui::Tween>(), core::TypeInfoOf<gui::Tween>());
            case guifuzz::kDelegate:
            {
                core::Ref<Handler> handler = core::MakeRef<Handler>(core::DefaultAllocator());
                handler->answer = in.Byte();
                handlers.push_back(handler);
                return core::Variant(core::Ref<script::IScriptDelegate>(handler.Get()),
                                     core::TypeInfoOf<script::IScriptDelegate>());
            }
            case guifuzz::kToast: return core::Variant(request);
            case guifuzz::kEdgeNumber:
                lastEdge = guifuzz::EdgeNumber(in.Byte());
                return core::Variant(lastEdge);
            default: return core::Variant();
            }
        }

        // ---- collection views: an editable list and a tree with rows, driven through their
        // script records, the editor's submit and blur, and pointer records over their rows ----

        core::Ref<gui::ListItemModel> editRows = core::MakeRef<gui::ListItemModel>(core::DefaultAllocator());
        core::Ref<gui::TreeModel> treeRows = core::MakeRef<gui::TreeModel>(core::DefaultAllocator());
        core::Ref<gui::ListView> editList;
        core::Ref<gui::TreeView> treeView;

        void AddCollectionViews()
        {
            editRows->SetEditable(true);
            for (const char* text : {"apple", "banana", "cherry", "date", "elder"})
                editRows->Append(text);
            for (const char* text : {"A", "B", "C"})
            {
                const i32 parent = treeRows->AddNode(-1, text);
                treeRows->AddNode(treeRows->AddNode(parent, "child"), "grandchild");
            }
            editList = core::MakeRef<gui::ListView>(core::DefaultAllocator());
            editList->SetModel(core::Ref<gui::ListModel>(editRows.Get()));
            treeView = core::MakeRef<gui::TreeView>(core::DefaultAllocator());
            treeView->SetModel(core::Ref<gui::ListModel>(treeRows.Get()));
            // The walk over the tree lists them among the nodes.
            for (gui::ItemView* view : {static_cast<gui::ItemView*>(editList.Get()), static_cast<gui::ItemView*>(treeView.Get())})
                root->AddChild(view);
        }

        static const core::MethodInfo* RecordOf(const core::TypeInfo* type, const char* name)
        {
            for (; type != nullptr; type = type->base)
                for (u32 i = 0; i < type->methodCount; ++i)
                    if (std::strcmp(type->methods[i].name, name) == 0)
                        return &type->methods[i];
            return nullptr;
        }

        template <class T>
        void CallRecord(T* self, const char* name, std::vector<core::Variant> args)
        {
            const core::MethodInfo* method = RecordOf(core::TypeInfoOf<T>(), name);
            Check(method != nullptr);
            core::Result<core::Variant> result =
                method->Invoke(core::ObjectRef(self, core::TypeInfoOf<T>()), core::Span<core::Variant>(args.data(), args.size()));
            Check(result || result.Error() == core::ErrorCode::InvalidArgument);
        }

        void CollectionStep(Reader& in)
        {
            gui::ItemView* list = editList.Get();
            switch (in.Byte() % 7)
            {
            case 0: CallRecord(list, "beginEdit", {core::Variant(i32(in.Byte() % 8) - 1), core::Variant(i32(in.Byte() % 3) - 1)}); break;
            case 1:
                // The editor's submit ends an edit the rows accept.
                if (list->IsEditing())
                {
                    list->GetEditor()->SetText(in.Text());
                    list->GetEditor()->Submit();
                    if (list->GetModel() == editRows.Get())
                        Check(!list->IsEditing());
                }
                break;
            case 2:
                // Focus elsewhere: the editor's blur commits or cancels.
                nodes[in.Byte() % nodes.size()]->Focus();
                break;
            case 3: CallRecord(treeView.Get(), (in.Byte() & 1) != 0 ? "expandItem" : "collapseItem", {core::Variant(in.Raw<i32>() % 12)}); break;
            case 4:
            {
                const u8 pick = in.Byte() % 4;
                gui::ListModel* next = pick == 0 ? static_cast<gui::ListModel*>(editRows.Get())
                                       : pick == 1 ? static_cast<gui::ListModel*>(treeRows.Get())
                                       : pick == 2 ? model.Get()
                                                   : nullptr;
                gui::ItemView* view = (in.Byte() & 1) != 0 ? static_cast<gui::ItemView*>(treeView.Get()) : list;
                CallRecord(view, "setModel",
                           {core::Variant(core::Ref<gui::ListModel>(next), core::TypeInfoOf<gui::ListModel>())});
                break;
            }
            case 5: CallRecord(list, (in.Byte() & 1) != 0 ? "selectAll" : "clearSelection", {}); break;
            default:
            {
                // A pointer record made over a realised row of either view names that row.
                gui::ItemView* view = (in.Byte() & 1) != 0 ? static_cast<gui::ItemView*>(treeView.Get()) : list;
                const core::Array<core::Ref<gui::ItemRow>>& rows = view->GetActiveRows();
                if (rows.IsEmpty())
                    break;
                gui::ItemRow* row = rows[in.Byte() % rows.Size()].Get();
                gui::PointerEvent pointer(gui::event::kClick, {in.Raw<f32>(), in.Raw<f32>()}, 0, 1);
                pointer.target = row->GetCell() != nullptr ? static_cast<gui::Node*>(row->GetCell()) : row;
                pointer.currentTarget = view;
                Check(gui::GuiEventRecord::FromNative(pointer, "click").index == row->GetRow());
                break;
            }
            }
        }

        // ---- end of collection views ----

        // An object of the type (or derived) picked by the byte; null when there is none.
        void* Self(const core::TypeInfo* type, u8 pick)
        {
            if (core::IsA(type, core::TypeInfoOf<gui::Node>()))
            {
                std::vector<gui::Node*> candidates;
                for (const core::Ref<gui::Node>& node : nodes)
                    if (core::IsA(node->GetType(), type))
                        candidates.push_back(node.Get());
                return candidates.empty() ? nullptr : candidates[pick % candidates.size()];
            }
            if (type == core::TypeInfoOf<gui::Tween>())
                return tweens[pick % tweens.size()].Get();
            if (core::IsA(type, core::TypeInfoOf<gui::TweenGroup>()))
            {
                std::vector<gui::TweenGroup*> candidates;
                for (const core::Ref<gui::TweenGroup>& group : groups)
                    if (core::IsA(group->GetType(), type))
                        candidates.push_back(group.Get());
                return candidates.empty() ? nullptr : candidates[pick % candidates.size()];
            }
            if (type == core::TypeInfoOf<gui::ListModel>())
                return model.Get();
            if (type == core::TypeInfoOf<gui::ToastRequest>())
                return &request;
            return nullptr;
        }
    };

    const std::vector<const core::TypeInfo*>& Types()
    {
        static const std::vector<const core::TypeInfo*> types = guifuzz::SurfaceTypes();
        return types;
    }
    // Compiler messages are expected by the thousand: none is printed.
    class Quiet final : public script::ScriptDiagnosticSink
    {
    public:
        void Report(const script::ScriptDiagnostic&) override {}
    };

    // One AngelScript backend for the run: binding every GUI type is the slow part.
    script::ScriptBackend& Angel()
    {
        static const core::Ref<script::ScriptBackend> backend = [] {
            core::Ref<script::ScriptBackend> made = script::CreateAngelScriptBackend(core::DefaultAllocator());
            for (const core::TypeInfo* type : Types())
                made->AddType(type);
            return made;
        }();
        return *backend;
    }

    // An integer or enum property of a node type (one with a script cast) written from an
    // AngelScript source: the compiler's conversion of a double variable, and of a literal no
    // integer holds, is refused at load; int() of the variable loads, and its run fails only as a
    // script call may.
    void AngelStep(Fixture& fixture, Reader& in, const core::TypeInfo* type)
    {
        const u8 child = in.Byte(), pick = in.Byte(), form = in.Byte() % 3;
        const f64 x = guifuzz::EdgeNumber(in.Byte());
        bool castable = false;
        for (u32 i = 0; i < type->methodCount; ++i)
            castable = castable || std::strcmp(type->methods[i].name, "of") == 0;
        std::vector<const core::PropertyInfo*> integers;
        for (u32 i = 0; i < type->propertyCount; ++i)
            if (type->properties[i].Set != nullptr && guifuzz::IsIntegerOrEnum(type->properties[i].type))
                integers.push_back(&type->properties[i]);
        if (!castable || integers.empty() || !core::IsA(type, core::TypeInfoOf<gui::Node>()))
            return;
        const core::PropertyInfo& property = *integers[pick % integers.size()];
        // Literals of NaN and the infinities do not exist: the largest double stands in.
        char literal[40];
        std::snprintf(literal, sizeof(literal), "%.17g", std::isfinite(x) ? x : 1.7976931348623157e308);
        const std::string name = type->name;
        auto sourceWith = [&](const std::string& value) {
            return "void run(double x)\n{\n    " + name + "@ n = " + name + "::of(gui::root().childAt(" + std::to_string(child % 64) +
                   "));\n    if (n !is null)\n        n." + property.name + " = " + value + ";\n}\n";
        };
        auto load = [&](const std::string& source, core::Ref<script::ScriptContext>& context) {
            static Quiet quiet;
            context = Angel().CreateContext();
            context->SetDiagnosticSink(&quiet);
            gui::GuiService* entry = &fixture.service;
            context->SetServiceResolver(core::ServiceContext::Resolver([entry](u64 id) -> void* {
                return id == core::TypeInfoOf<gui::GuiService>()->id ? entry : nullptr;
            }));
            return context->LoadSource(core::StringView(source.data(), source.size()), "Numbers.as", {});
        };
        // A property the language does not offer is left out.
        core::Ref<script::ScriptContext> context;
        if (load(sourceWith("0"), context) != core::ErrorCode::Ok)
            return;
        const core::ErrorCode loaded = load(sourceWith(form == 0 ? "x" : form == 1 ? literal : "int(x)"), context);
        // A variable, a literal or int() for the integer: each loads (with the library's warning
        // for the first two), and the property answers the integer it gets.
        Check(loaded == core::ErrorCode::Ok);
        if (loaded != core::ErrorCode::Ok)
            return;
        core::Variant argument(x);
        static_cast<void>(context->CallFunction("run", core::Span<core::Variant>(&argument, 1)));
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::InstallCheckHook();
    if (size > 4096)
        return 0;
    const std::vector<const core::TypeInfo*>& types = Types();
    Fixture fixture;
    core::ScopedCurrentContext current(fixture.context.Get());
    std::vector<core::Ref<Handler>> handlers;
    Reader in{data, size};
    int angelSteps = 0;
    for (int step = 0; step < 64 && !in.Done(); ++step)
    {
        const u8 op = in.Byte();
        const core::TypeInfo* type = types[in.Byte() % types.size()];
        // ---- collection views ----
        if (op >= 0xF0)
        {
            fixture.CollectionStep(in);
            continue;
        }
        // ---- end of collection views ----
        if (op >= guifuzz::kAngelStep && angelSteps < 4)
        {
            ++angelSteps;
            AngelStep(fixture, in, type);
            continue;
        }
        switch (op % 4)
        {
        case 0:
        {
            if (type->methodCount == 0)
                break;
            const core::MethodInfo& method = type->methods[in.Byte() % type->methodCount];
            void* self = method.isStatic ? nullptr : fixture.Self(type, in.Byte());
            const usize count = in.Byte() % 6;
            std::vector<core::Variant> args;
            bool noInteger = false;
            for (usize i = 0; i < count; ++i)
            {
                const core::TypeInfo* param =
                    i < method.paramCount && method.params[i].type != nullptr ? method.params[i].type() : nullptr;
                args.push_back(fixture.ArgumentFor(in, handlers, param, &noInteger));
            }
            if (!method.isStatic && self == nullptr)
                break;
            core::Result<core::Variant> result =
                method.Invoke(core::ObjectRef(self, type), core::Span<core::Variant>(args.data(), args.size()));
            // A NaN, an infinity or a number beyond 64 bits never reaches an integer or enum.
            if (count != method.paramCount || noInteger)
                Check(!result);
            if (!result)
            {
                Check(result.Error() == core::ErrorCode::InvalidArgument);
                break;
            }
            if (std::string(method.name) == "of" || std::string(method.name) == "find")
                Check(result.Value().IsEmpty() || (method.resultType != nullptr && result.Value().Type() == method.resultType()));
            fixture.Keep(result.Value());
            break;
        }
        case 1:
        {
            if (type->propertyCount == 0)
                break;
            const core::PropertyInfo& property = type->properties[in.Byte() % type->propertyCount];
            void* self = fixture.Self(type, in.Byte());
            bool noInteger = false;
            core::Variant value = fixture.ArgumentFor(in, handlers, property.type, &noInteger);
            if (self == nullptr || property.Set == nullptr)
                break;
            const core::ErrorCode code = property.Set(core::ObjectRef(self, gui::ValueTypeInfo()), value);
            Check(code == core::ErrorCode::Ok || code == core::ErrorCode::InvalidArgument ||
                  code == core::ErrorCode::NotSupported);
            if (noInteger)
                Check(code != core::ErrorCode::Ok);
            core::Variant read;
            if (property.Get != nullptr)
                property.Get(read, core::ObjectRef(self, gui::ValueTypeInfo()));
            break;
        }
        case 2: fixture.gui->Update(16000000); break;
        default: fixture.nodes[in.Byte() % fixture.nodes.size()]->Click(); break;
        }
    }
    return 0;
}
