// Input routing over a 10,000-node tree (100 rows of 99 cells, a listener on every node):
// NodeAt at 1,000 points against a reference hit test that visits every child without the bounds
// index, and routed move, press, release and click along the same points against a reference
// router (that hit test, the hover chain rebuilt on every move, std::function listeners copied
// for every dispatch). The answers of both hit tests are checked equal once. And keys typed into a
// text area of 25k, 100k or 400k lines, the whole widget path (state, undo, block, layout, caret),
// after the first letter and line break (each gives its arrays their gap once; the line break's
// time is its own counter). And the caret of an edit state moved one cluster at a time from the
// end to the start of a line of n flags: per key.

#include "Gui/Gui.h"
#include "Gui/GuiContext.h"
#include "Gui/GuiEvent.h"
#include "Gui/SceneRoot.h"
#include "Gui/Widgets/TextEditing.h"
#include "Gui/Widgets/TextWidgets.h"
#include "Fonts/FontSet.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
    constexpr int kRows = 100, kCells = 99;
    constexpr f32 kCell = 10.0f;

    void Place(gui::Node* n, f32 x, f32 y, f32 w, f32 h)
    {
        gui::ScopedStyleApply apply(n);
        gui::ComputedStyle s = *n->GetComputedStyle();
        s.position = 2;
        s.left = gui::Length::Px(x);
        s.top = gui::Length::Px(y);
        s.width = gui::Length::Px(w);
        s.height = gui::Length::Px(h);
        n->SetComputedStyle(s);
        n->SetSize({w, h});
        n->SetPosition({x, y});
    }

    struct Fixture
    {
        core::Ref<gui::Gui> gui;
        core::Ref<gui::SceneRoot> root;
        std::vector<gui::Float2> points;
        u64 events = 0;

        Fixture()
        {
            gui = core::MakeRef<gui::Gui>(core::DefaultAllocator());
            core::Ref<gui::Gui> handed = gui;
            root = core::MakeRef<gui::SceneRoot>(core::DefaultAllocator(), static_cast<core::Ref<gui::Gui>&&>(handed));
            Place(root.Get(), 0, 0, kCells * kCell, kRows * kCell);
            auto listen = [this](gui::Node* n) {
                for (gui::GuiEventType t : {gui::event::kMouseMove, gui::event::kMouseDown, gui::event::kMouseUp,
                                            gui::event::kClick})
                    n->AddEventListener(t, [this](gui::GuiEvent&) { ++events; });
            };
            listen(root.Get());
            for (int r = 0; r < kRows; ++r)
            {
                core::Ref<gui::Node> row = core::MakeRef<gui::Node>(core::DefaultAllocator());
                Place(row.Get(), 0, r * kCell, kCells * kCell, kCell);
                root->AddChild(row.Get());
                listen(row.Get());
                for (int c = 0; c < kCells; ++c)
                {
                    core::Ref<gui::Node> cell = core::MakeRef<gui::Node>(core::DefaultAllocator());
                    Place(cell.Get(), c * kCell + 1.0f, 1.0f, kCell - 2.0f, kCell - 2.0f);
                    row->AddChild(cell.Get());
                    listen(cell.Get());
                }
            }
            u32 seed = 12345;
            for (int i = 0; i < 1000; ++i)
            {
                seed = seed * 1664525u + 1013904223u;
                f32 x = static_cast<f32>(seed % 9900u) / 10.0f;
                seed = seed * 1664525u + 1013904223u;
                f32 y = static_cast<f32>(seed % 10000u) / 10.0f;
                points.push_back({x, y});
            }
            root->LayoutPass();
            root->GetContext()->NodeAt({0, 0});
        }
    };

    Fixture& Shared()
    {
        static Fixture fixture;
        return fixture;
    }

    // Every child, topmost first, no index.
    gui::Node* ReferenceHit(gui::Node* n, gui::Float2 p)
    {
        if (!n->IsVisible() || !n->IsDisplayed())
            return nullptr;
        for (u64 i = n->GetChildCount(); i-- > 0;)
            if (gui::Node* hit = ReferenceHit(n->GetChild(i), p))
                return hit;
        return n->ContainsScreenPoint(p) ? n : nullptr;
    }

    struct ReferenceEvent
    {
        int type;
        gui::Node* target;
    };

    // The reference router: its own listener table, copied per dispatch, and hover chains rebuilt.
    struct ReferenceRouter
    {
        std::unordered_map<gui::Node*, std::vector<std::function<void(ReferenceEvent&)>>> listeners;
        std::vector<gui::Node*> hover;
        gui::Node* pressed = nullptr;
        u64 events = 0;

        explicit ReferenceRouter(gui::Node* root)
        {
            std::vector<gui::Node*> stack{root};
            while (!stack.empty())
            {
                gui::Node* n = stack.back();
                stack.pop_back();
                for (int t = 0; t < 4; ++t)
                    listeners[n].push_back([this](ReferenceEvent&) { ++events; });
                for (u64 i = 0; i < n->GetChildCount(); ++i)
                    stack.push_back(n->GetChild(i));
            }
        }

        void Dispatch(gui::Node* target, int type)
        {
            ReferenceEvent e{type, target};
            for (gui::Node* n = target; n != nullptr; n = n->GetParent())
            {
                std::vector<std::function<void(ReferenceEvent&)>> copy = listeners[n];
                for (auto& f : copy)
                    f(e);
            }
        }

        void Move(gui::Node* root, gui::Float2 p)
        {
            gui::Node* hit = ReferenceHit(root, p);
            std::vector<gui::Node*> chain;
            for (gui::Node* n = hit; n != nullptr; n = n->GetParent())
                chain.insert(chain.begin(), n);
            hover = chain;
            if (hit != nullptr)
                Dispatch(pressed != nullptr ? pressed : hit, 0);
        }
    };

    void BM_NodeAt(benchmark::State& state)
    {
        Fixture& f = Shared();
        gui::GuiContext* ctx = f.root->GetContext();
        static bool checked = false;
        if (!checked)
        {
            for (const gui::Float2& p : f.points)
                if (ctx->NodeAt(p) != ReferenceHit(f.root.Get(), p))
                {
                    std::fprintf(stderr, "hit tests disagree at %g %g\n", static_cast<double>(p.x), static_cast<double>(p.y));
                    std::abort();
                }
            checked = true;
        }
        for (auto _ : state)
            for (const gui::Float2& p : f.points)
                benchmark::DoNotOptimize(ctx->NodeAt(p));
        state.SetItemsProcessed(state.iterations() * static_cast<i64>(f.points.size()));
    }
    BENCHMARK(BM_NodeAt);

    void BM_ReferenceHitTest(benchmark::State& state)
    {
        Fixture& f = Shared();
        for (auto _ : state)
            for (const gui::Float2& p : f.points)
                benchmark::DoNotOptimize(ReferenceHit(f.root.Get(), p));
        state.SetItemsProcessed(state.iterations() * static_cast<i64>(f.points.size()));
    }
    BENCHMARK(BM_ReferenceHitTest);

    void BM_RoutedClicks(benchmark::State& state)
    {
        Fixture& f = Shared();
        gui::GuiContext* ctx = f.root->GetContext();
        for (auto _ : state)
            for (const gui::Float2& p : f.points)
            {
                ctx->PointerMove(p, 0);
                ctx->PointerDown(p, 0, 0);
                ctx->PointerUp(p, 0, 0);
                ctx->Update(1.0f); // no multi-click runs
            }
        state.SetItemsProcessed(state.iterations() * static_cast<i64>(f.points.size()));
    }
    BENCHMARK(BM_RoutedClicks);

    void BM_ReferenceRoutedClicks(benchmark::State& state)
    {
        Fixture& f = Shared();
        static ReferenceRouter router(f.root.Get());
        for (auto _ : state)
            for (const gui::Float2& p : f.points)
            {
                router.Move(f.root.Get(), p);
                gui::Node* hit = ReferenceHit(f.root.Get(), p);
                if (hit == nullptr)
                    continue;
                router.pressed = hit;
                router.Dispatch(hit, 1);
                gui::Node* release = ReferenceHit(f.root.Get(), p);
                router.Dispatch(hit, 2);
                gui::Node* common = hit;
                while (common != nullptr && !common->IsInclusiveAncestorOf(release))
                    common = common->GetParent();
                if (common != nullptr)
                    router.Dispatch(common, 3);
                router.pressed = nullptr;
            }
        state.SetItemsProcessed(state.iterations() * static_cast<i64>(f.points.size()));
    }
    BENCHMARK(BM_ReferenceRoutedClicks);

    // A focused text area of state.range(0) lines "line N of the text" (220 px wide, DejaVu Sans
    // 15 px) in a root of its own.
    struct LongTextArea
    {
        fonts::TrueTypeFontSet set;
        core::Ref<gui::Gui> gui;
        core::Ref<gui::SceneRoot> root;
        core::Ref<gui::TextArea> area;
        std::string text;
        u32 backspace = 0;

        bool Open(benchmark::State& state)
        {
            std::ifstream file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
            const std::vector<u8> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
            if (bytes.empty() || set.AddFontData("DejaVu Sans", core::Span<const u8>(bytes.data(), bytes.size()),
                                                 fonts::FontBakeSettings()) != core::ErrorCode::Ok)
            {
                state.SkipWithError("DejaVu Sans is not installed");
                return false;
            }
            gui = core::MakeRef<gui::Gui>(core::DefaultAllocator());
            core::Ref<gui::Gui> handed = gui;
            root = core::MakeRef<gui::SceneRoot>(core::DefaultAllocator(), static_cast<core::Ref<gui::Gui>&&>(handed));
            Place(root.Get(), 0, 0, 400, 300);
            area = core::MakeRef<gui::TextArea>(core::DefaultAllocator());
            Place(area.Get(), 10, 10, 220, 160);
            root->AddChild(area.Get());
            area->SetFont(set.FindFont("DejaVu Sans", 15.0f));
            for (int64_t i = 0; i < state.range(0); ++i)
                text += "line " + std::to_string(i) + " of the text\n";
            area->SetText(core::StringView(text.data(), text.size()));
            root->GetContext()->SetFocus(area.Get());
            gui::TextEditState::FindTextCommand("text.delete-backward", &backspace);
            return true;
        }

        ~LongTextArea()
        {
            if (area)
                area->RemoveFromParent();
            area.Reset();
            root.Reset();
            gui.Reset();
        }
    };

    // A key typed in the middle of a text area of "line N of the text" lines (220 px wide, DejaVu
    // Sans 15 px), as the context delivers it, then a frame's layout and the caret found: letters
    // and backspaces take turns (no key adds a line); with `breakEvery` every such key is a line
    // break instead. The area's undo records every key. The rows run a fixed count of keys: each
    // run of the function lays the whole text out first, which a search for an iteration count
    // would repeat.
    void TypeInLongTextArea(benchmark::State& state, u64 breakEvery)
    {
        LongTextArea opened;
        if (!opened.Open(state))
            return;
        gui::SceneRoot* root = opened.root.Get();
        gui::TextArea* area = opened.area.Get();
        const u32 backspace = opened.backspace;
        area->SetCaret(opened.text.size() / 2, true);
        root->LayoutPass();
        // The first key gives the state's text its gap (a copy of the whole text, once), and the
        // first line break gives the layout's lines and runs theirs (their arrays moved once, as
        // big as the text): one-time costs, timed apart from the keys that follow.
        root->GetContext()->TextInput("w");
        root->LayoutPass();
        const auto firstBreak = std::chrono::steady_clock::now();
        root->GetContext()->TextInput("\n");
        root->LayoutPass();
        const double firstBreakMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - firstBreak).count();
        area->ExecuteCommand(backspace);
        root->LayoutPass();
        u64 keys = 0;
        const u64 movedBefore = area->GetState().BytesMoved();
        for (auto _ : state)
        {
            ++keys;
            if (breakEvery != 0 && keys % breakEvery == 0)
                root->GetContext()->TextInput("\n");
            else if (keys % 2 == 0)
                area->ExecuteCommand(backspace);
            else
                root->GetContext()->TextInput("x");
            root->LayoutPass();
            gui::Rect caret;
            area->GetCaretRect(&caret);
            benchmark::DoNotOptimize(caret.y);
        }
        // Bytes the area's edit state moved or copied a key.
        state.counters["first_line_break_ms"] = firstBreakMs;
        state.counters["state_bytes_per_key"] = benchmark::Counter(
            static_cast<double>(area->GetState().BytesMoved() - movedBefore), benchmark::Counter::kAvgIterations);
    }
    void BM_LetterInLongTextArea(benchmark::State& state) { TypeInLongTextArea(state, 0); }
    BENCHMARK(BM_LetterInLongTextArea)->Arg(25000)->Arg(100000)->Arg(400000)->Iterations(4000)->Unit(benchmark::kMillisecond);
    void BM_KeyInLongTextArea(benchmark::State& state) { TypeInLongTextArea(state, 8); }
    BENCHMARK(BM_KeyInLongTextArea)->Arg(25000)->Arg(100000)->Arg(400000)->Iterations(400)->Unit(benchmark::kMillisecond);

    // Keys typed into the text area above (25k or 400k lines) after the caret jumped `jump` lines,
    // each key a jump between two places in the middle: a line break at the first, one at the
    // second, a backspace after each (so the text and the places stay as they were), then a
    // frame's layout and the caret found. Jumps of 1,000 lines (the reference) and of about half
    // the text: a key should cost what it edits, not how far the caret went.
    void BM_KeyAfterJumpInLongTextArea(benchmark::State& state)
    {
        LongTextArea opened;
        if (!opened.Open(state))
            return;
        const std::string& text = opened.text;
        const u64 first = text.rfind('\n', text.size() / 2) + 1;
        u64 second = first;
        for (int64_t i = 0; i < state.range(1); ++i)
            second = text.find('\n', second) + 1;
        gui::SceneRoot* root = opened.root.Get();
        gui::TextArea* area = opened.area.Get();
        const u32 backspace = opened.backspace;
        root->LayoutPass();
        // One round: the first round's copies (the state's text and the layout's arrays given
        // their gaps) are timed apart.
        auto round = [&]() {
            area->SetCaret(first, true);
            root->GetContext()->TextInput("\n");
            root->LayoutPass();
            area->SetCaret(second + 1, true);
            root->GetContext()->TextInput("\n");
            root->LayoutPass();
            area->SetCaret(first + 1, true);
            area->ExecuteCommand(backspace);
            root->LayoutPass();
            area->SetCaret(second + 1, true);
            area->ExecuteCommand(backspace);
            root->LayoutPass();
            gui::Rect caret;
            area->GetCaretRect(&caret);
            benchmark::DoNotOptimize(caret.y);
        };
        round();
        const u64 movedBefore = area->GetState().BytesMoved();
        for (auto _ : state)
            round();
        if (area->GetState().Text() != core::StringView(text.data(), text.size()))
            state.SkipWithError("a round of keys left the text changed");
        // The time is a round's (four keys); the bytes the area's edit state moved or copied, a key's.
        state.counters["state_bytes_per_key"] = benchmark::Counter(
            static_cast<double>(area->GetState().BytesMoved() - movedBefore) / 4.0, benchmark::Counter::kAvgIterations);
    }
    BENCHMARK(BM_KeyAfterJumpInLongTextArea)
        ->Args({25000, 1000})
        ->Args({400000, 1000})
        ->Args({25000, 12000})
        ->Args({400000, 190000})
        ->Iterations(100)
        ->Unit(benchmark::kMillisecond);

    std::string Flags(i64 n)
    {
        std::string text;
        for (i64 i = 0; i < n; ++i)
            text += "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
        return text;
    }

    void BM_CaretBackOverFlags(benchmark::State& state)
    {
        const std::string text = Flags(state.range(0));
        for (auto _ : state)
        {
            gui::TextEditState edit;
            edit.SetText(core::StringView(text.data(), text.size()));
            for (i64 i = 0; i < state.range(0); ++i)
                edit.MoveHorizontal(-1, false);
            benchmark::DoNotOptimize(edit.Caret());
        }
        state.counters["per_key_us"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                          benchmark::Counter::kIs1000);
    }
    BENCHMARK(BM_CaretBackOverFlags)->Arg(5000)->Arg(20000)->Iterations(3)->Unit(benchmark::kMillisecond);

    // A word move left and a double click over one line holding a run of n flags: each walks the
    // whole run, so both should grow with n, not with its square.
    void BM_WordStopsOverFlags(benchmark::State& state)
    {
        std::string text = "go, ";
        for (i64 i = 0; i < 2 * state.range(0); ++i)
            text += "\xF0\x9F\x87\xA6";
        const core::StringView view(text.data(), text.size());
        u64 start = 0;
        u64 end = 0;
        for (auto _ : state)
        {
            benchmark::DoNotOptimize(gui::PrevWordStart(view, view.Size()));
            gui::WordRangeAt(view, view.Size() / 2, &start, &end);
            benchmark::DoNotOptimize(start + end);
        }
    }
    BENCHMARK(BM_WordStopsOverFlags)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);
} // namespace
