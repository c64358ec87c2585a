// Builds the input as a markup document with a problem list and a data context, then runs what a
// document's life runs over the tree: StyleEngine::Update under a fixed theme (with the row-template
// bindings collected by a second build), a layout, a recorded draw and a draw through a DrawContext
// over a VGContext (the widgets' vector paths); item views are scrolled to their end and selected
// in between, trees opened row by row and tables sorted by each column; toast hosts take keyed posts
// and a tick; menus are emptied last. Problems must carry a non-empty message; a built root must be
// a node without a parent.
#include "FuzzSupport.h"
#include "Gui/DrawContext.h"
#include "Gui/Gui.h"
#include "Gui/GuiReflection.h"
#include "Gui/Markup/MarkupBuilder.h"
#include "Gui/RecordingCanvas.h"
#include "Gui/SceneRoot.h"
#include "Gui/Style/StyleEngine.h"
#include "Gui/Widgets/Collections.h"
#include "Gui/Widgets/Menus.h"
#include "Gui/Widgets/TableView.h"
#include "Gui/Widgets/Toasts.h"
#include "Gui/Widgets/TreeView.h"
#include "VectorGraphics/VGContext.h"

#include <cstdio>
#include <cstdlib>

namespace
{
    void Check(bool condition, const char* what)
    {
        if (!condition)
        {
            std::fprintf(stderr, "MarkupFuzz: %s\n", what);
            std::abort();
        }
    }

    constexpr const char* kTheme =
        "panel { display: flex; padding: 2px; background-color: #202020; transition: opacity 0.2s }"
        "panel.toolbar { flex-direction: row } button { width: 40px; height: 20px; border-radius: 4px }"
        "label { height: 12px; color: red } .wide { width: 50% } panel:hover label { opacity: 0.5 }"
        "@keyframes pulse { 50% { opacity: 0 } } .pulse { animation: pulse 1s infinite }"
        ".x ~ label { opacity: 0.75 } .x + button { width: 30px } label:nth-of-type(2n) { height: 10px }"
        "label:nth-last-child(3) { width: 4px } button:first-of-type { height: 18px } label:last-of-type { height: 9px }"
        ".y .z panel panel panel { opacity: 0.5 } .y .z panel panel { width: 3px }";
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    gui::RegisterGuiElementTypes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    const core::StringView text(reinterpret_cast<const char*>(data), size);
    core::Ref<gui::Gui> g = core::MakeRef<gui::Gui>(core::DefaultAllocator());
    core::Ref<gui::Gui> handed = g;
    core::Ref<gui::SceneRoot> root = core::MakeRef<gui::SceneRoot>(core::DefaultAllocator(), static_cast<core::Ref<gui::Gui>&&>(handed));
    const gui::LengthContext lengths{16.0f, 16.0f, 0.0f, 0.0f, 0.0f, 0.0f};

    core::Array<gui::ParseProblem> problems;
    gui::MarkupBuilder builder(core::DefaultAllocator(), nullptr, nullptr, lengths);
    builder.SetProblems(&problems);
    builder.SetDataContext(core::Ref<gui::ValueStore>(&g->GetStore()));
    core::Ref<gui::Node> built = builder.Build(text);
    for (const gui::ParseProblem& p : problems)
        Check(!p.message.IsEmpty(), "an empty problem message");

    core::Array<gui::TemplateBinding> rows;
    gui::MarkupBuilder rowBuilder(core::DefaultAllocator(), nullptr, nullptr, lengths);
    rowBuilder.SetTemplateBindings(&rows);
    rowBuilder.SetProblems(&problems);
    core::Ref<gui::Node> row = rowBuilder.Build(text);
    for (const gui::TemplateBinding& b : rows)
        Check(b.node != nullptr && !b.segments.IsEmpty(), "an empty row-template binding");

    if (built)
    {
        Check(built->GetParent() == nullptr, "a built root with a parent");
        root->SetViewportSize(200, 120);
        root->AddChild(built.Get());
        gui::StyleEngine engine;
        engine.SetThemeSheet(gui::StyleSheet::Parse(kTheme, "theme", nullptr));
        gui::MediaEnvironment env = root->GetMediaEnvironment();
        engine.SetMediaEnvironment(env);
        engine.Update(*root);
        g->GetStore().Set("count", core::Variant(static_cast<i32>(3)));
        built->SetHovered(true);
        g->Update(16000000);
        engine.Update(*root);
        root->LayoutPass();
        // Item views scrolled to their last row and wholly selected, then laid out again.
        core::Array<gui::Node*> stack;
        core::Array<core::Ref<gui::Menu>> menus;
        stack.PushBack(built.Get());
        while (!stack.IsEmpty())
        {
            gui::Node* n = stack.Back();
            stack.PopBack();
            if (gui::ItemView* view = core::Cast<gui::ItemView>(static_cast<core::Object*>(n)))
            {
                view->ScrollToRow(view->GetRowCount() - 1, gui::ScrollAlign::Bottom);
                view->SelectAll();
                view->SetSelected(0);
                // Trees open their first rows; tables sort by each column and widen one.
                if (gui::TreeView* tree = core::Cast<gui::TreeView>(static_cast<core::Object*>(n)))
                    for (i32 r = 0; r < tree->GetRowCount() && r < 64; ++r)
                        tree->ExpandItem(r);
                if (gui::TableView* table = core::Cast<gui::TableView>(static_cast<core::Object*>(n)))
                {
                    for (i32 c = 0; c < table->ColumnCount() && c < 8; ++c)
                        table->OnHeaderClick(c);
                    table->SetColumnWidth(0, 1e30f);
                }
            }
            if (gui::ToastHost* host = core::Cast<gui::ToastHost>(static_cast<core::Object*>(n)))
            {
                // Keyed posts past what a host shows: they merge, wait or are refused.
                gui::ToastRequest request;
                for (int i = 0; i < 300; ++i)
                {
                    request.key = core::WideString(i % 3 == 0 ? core::StringView() : core::StringView(i % 2 == 0 ? "a" : "b"));
                    request.message = core::WideString("m");
                    static_cast<void>(host->Post(request));
                }
                host->Tick(0.1f);
                Check(host->GetShownCount() <= gui::ToastHost::kMaxShownToasts, "more toasts shown than a host may show");
            }
            if (gui::Menu* menu = core::Cast<gui::Menu>(static_cast<core::Object*>(n)))
                menus.PushBack(core::Ref<gui::Menu>(menu));
            for (u64 i = 0; i < n->GetChildCount(); ++i)
                stack.PushBack(n->GetChild(i));
        }
        root->LayoutPass();
        gui::RecordingCanvas canvas({0, 0, 200, 120});
        root->Draw(&canvas);
        vg::VGContext vector;
        vector.BeginFrame();
        gui::DrawContext context(&vector, 1.0f);
        root->Draw(&context);
        vector.FlushBatch();
        for (const core::Ref<gui::Menu>& menu : menus)
        {
            menu->Clear();
            Check(menu->GetRowCount() == 0, "a cleared menu kept rows");
        }
        root->RemoveChild(built.Get());
    }
    built.Reset();
    row.Reset();
    root.Reset();
    g.Reset();
    return 0;
}
