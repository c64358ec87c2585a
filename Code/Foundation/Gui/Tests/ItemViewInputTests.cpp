// Item view interaction through the harness's input: pointer gestures with modifiers, a press on a
// multiple selection, double clicks, keys, type-ahead, drags between views and in-place editing.
// Each scenario writes what the view did into one golden log (Collections/Interaction.log).

#include "GuiHarness.h"

#include "Gui/GuiReflection.h"
#include "Gui/Widgets/Collections.h"

#include <string>
#include <vector>

using namespace gui;
using guitest::GuiHarness;

namespace
{
    // The two lists share values: 1 is both kShift and kEnter, 2 is both kCtrl and kEscape. Only
    // the argument's place tells them apart, so in Key(kDown, kShift) the key comes first and the
    // modifier second; swapped arguments still compile.
    constexpr u32 kShift = 1, kCtrl = 2;
    constexpr u32 kEscape = 2, kPageDown = 11, kPageUp = 10, kHome = 8, kEnd = 9, kUp = 14, kDown = 15, kF2 = 53,
                  kEnter = 1, kLetterA = 16;

    // Text rows; rows whose text starts with '-' cannot be selected, the text "bad" is refused as
    // an edit.
    class FruitModel final : public ListItemModel
    {
    public:
        explicit FruitModel(core::Array<core::WideString> rows) : ListItemModel(static_cast<core::Array<core::WideString>&&>(rows))
        {
            // A ListItemModel starts out not editable, and the editing section needs BeginEdit and
            // F2 to work.
            SetEditable(true);
        }
        bool IsSelectable(const ModelIndex& index) const override
        {
            // Row -1 reads row 0 here, so a negative row is never cast to a huge usize; the test
            // on the next line still makes it unselectable. An empty text is selectable, as the
            // size is checked before text[0].
            const core::StringView text = GetRowText(static_cast<usize>(index.row < 0 ? 0 : index.row));
            return index.row >= 0 && !(text.Size() > 0 && text[0] == '-');
        }
        bool SetData(const ModelIndex& index, const ModelValue& value) override
        {
            // The refusal comes before the base call, so a refused edit leaves the row's text as
            // it was.
            if (value.GetText() == core::StringView("bad"))
                return false;
            return ListItemModel::SetData(index, value);
        }
    };

    core::Array<core::WideString> TextRows(std::initializer_list<const char*> texts)
    {
        core::Array<core::WideString> rows;
        for (const char* t : texts)
            rows.PushBack(core::WideString(t));
        return rows;
    }

    // Numbered(100) gives "item 0" to "item 99".
    core::Array<core::WideString> Numbered(i32 count)
    {
        core::Array<core::WideString> rows;
        for (i32 i = 0; i < count; ++i)
            rows.PushBack(core::WideString(("item " + std::to_string(i)).c_str()));
        return rows;
    }

    struct InputFixture
    {
        InputFixture() : h(500, 300)
        {
            view = Add(10, 10);
            model = guitest::Make<FruitModel>(TextRows({"apple", "banana", "blueberry", "cherry", "-separator", "broccoli",
                                                    "date", "elder", "fig", "grape"}));
            view->AttachModel(model.Get());
            h.Layout();
        }
        ~InputFixture()
        {
            // Members are released in reverse order, so the models would go before the views;
            // detaching here ends each view's use of its model first. The second list exists only
            // once the drag section has made it.
            view->AttachModel(nullptr);
            if (other)
                other->AttachModel(nullptr);
        }

        core::Ref<ListView> Add(f32 x, f32 y)
        {
            core::Ref<ListView> v = guitest::Make<ListView>();
            guitest::Place(v.Get(), x, y, 200, 240);
            h.root->AddChild(v.Get());
            v->SetSelectionModeText("multi");
            // The listeners capture a plain pointer, since a captured Ref would make the view hold
            // a reference to itself.
            ListView* raw = v.Get();
            v->AddEventListener(event::kChange, [this, raw](GuiEvent&) { Log(raw, "change"); });
            v->AddEventListener(event::kActivate, [this, raw](GuiEvent& e) {
                Log(raw, "activate " + std::to_string(static_cast<ActivateEvent&>(e).index));
            });
            return v;
        }

        std::string Name(ItemView* v) const { return v == view.Get() ? "left" : "right"; }

        // Events are written as they happen and Step writes its line afterwards, so in the log the
        // indented events stand above the step that caused them.
        void Log(ItemView* v, const std::string& what) { log += "  " + Name(v) + " " + what + "\n"; }

        // The selection in row order, the current and the anchor row.
        std::string State(ItemView* v)
        {
            std::string s = "[";
            bool first = true;
            for (i32 r = 0; r < v->GetRowCount(); ++r)
                if (v->IsRowSelected(r))
                {
                    s += (first ? "" : " ") + std::to_string(r);
                    first = false;
                }
            // The anchor is stored as a key, which has to be looked up to give its present row.
            return s + "] current " + std::to_string(v->GetCurrentRow()) + " anchor " +
                   std::to_string(v->FindRowByKey(v->GetAnchorKey()));
        }

        void Step(const std::string& what, ItemView* v = nullptr)
        {
            if (v == nullptr)
                v = view.Get();
            // The layout comes first, so the state is read after pending changes are applied;
            // events it raises still land above this step's line.
            h.Layout();
            log += what + ": " + State(v) + "\n";
        }

        Float2 RowPoint(ItemView* v, i32 row, f32 fraction = 0.5f)
        {
            // The row's rectangle is in content coordinates, hence the scroll offset is taken off
            // before the change to screen coordinates. With a 24 px row, a fraction of 0.9 lies
            // 21.6 px below its top. Nothing is scrolled into view: the point of a row outside the
            // viewport lies outside it too.
            const Rect r = v->GetRowRect(row);
            const Float2 scroll = v->GetScrollOffset();
            return v->LocalToScreen({r.x + 20.0f - scroll.x, r.y + r.height * fraction - scroll.y});
        }

        void Click(ItemView* v, i32 row, u32 modifiers = 0)
        {
            const Float2 p = RowPoint(v, row);
            h.Context()->PointerMove(p, modifiers);
            h.Context()->PointerDown(p, 0, modifiers);
            h.Context()->PointerUp(p, 0, modifiers);
            // Half a second passes so that the next click does not pair with this one as a double
            // click.
            h.Step(0.5);
        }

        void Type(const char* text, f64 pause)
        {
            h.Context()->TextInput(text);
            // The pause follows the text, so it sets the gap before the next letter, not the one
            // before this.
            h.Step(pause);
        }

        std::string Joined(ListItemModel* m)
        {
            std::string s;
            for (usize i = 0; i < m->GetRowCount(); ++i)
                s += (i ? "|" : "") + guitest::Str(core::WideString(m->GetRowText(i)));
            return s;
        }

        GuiHarness h;
        core::Ref<ListView> view, other;
        core::Ref<FruitModel> model;
        core::Ref<ListItemModel> otherModel;
        std::string log;
    };
} // namespace

// One fixture runs through all sections, so selection, focus, row order and scroll carry over. A
// step added or moved changes the log lines after it.
TEST(ItemViewInput, GesturesKeysTypeAheadDragsAndEditsMatchTheGoldenLog)
{
    InputFixture f;
    ItemView* v = f.view.Get();

    f.log += "# pointer\n";
    f.Click(v, 2);
    f.Step("click 2");
    f.Click(v, 5, kShift);
    f.Step("shift+click 5");
    f.Click(v, 3, kCtrl);
    f.Step("ctrl+click 3");
    f.Click(v, 0, kShift);
    f.Step("shift+click 0");
    // A press on one of several selected rows keeps them while the button is down.
    const Float2 p1 = f.RowPoint(v, 1);
    f.h.Context()->PointerMove(p1, 0);
    f.h.Context()->PointerDown(p1, 0, 0);
    f.Step("press on selected 1");
    f.h.Context()->PointerUp(p1, 0, 0);
    f.h.Step(0.5);
    f.Step("release on 1");
    f.Click(v, 4);
    f.Step("click unselectable 4");
    // Two presses in quick succession: the second activates without selecting again.
    const Float2 p6 = f.RowPoint(v, 6);
    // Click would let 0.5 s pass between the presses, so the pair is sent by hand with 0.05 s.
    f.h.Context()->PointerMove(p6, 0);
    f.h.Context()->PointerDown(p6, 0, 0);
    f.h.Context()->PointerUp(p6, 0, 0);
    f.h.Step(0.05);
    f.h.Context()->PointerDown(p6, 0, 0);
    f.h.Context()->PointerUp(p6, 0, 0);
    f.h.Step(0.5);
    f.Step("double click 6");

    f.log += "# keys\n";
    f.h.Key(kUp);
    f.Step("up");
    f.h.Key(kUp);
    f.h.Key(kUp);
    f.Step("up up (skips 4)");
    f.h.Key(kDown, kShift);
    f.h.Key(kDown, kShift);
    f.Step("shift+down twice");
    f.h.Key(kHome);
    f.Step("home");
    // Key tells whether the press was handled. It runs while the line is being built, so an event
    // it raises is logged above this line.
    f.log += std::string("up on the selected first row is ") + (f.h.Key(kUp) ? "taken" : "left to the parents") + "\n";
    f.h.Key(kEnd);
    f.Step("end");
    f.h.Key(kDown, kCtrl);
    f.Step("ctrl+down moves only the current row");
    f.h.Key(kLetterA, kCtrl);
    f.Step("ctrl+a");

    f.log += "# type-ahead\n";
    f.h.Key(kHome);
    // Three rows start with b: 1, 2 and 5. Repeated presses step through them, so the fourth has
    // to wrap round.
    f.Type("b", 0.2);
    f.Step("b");
    f.Type("b", 0.2);
    f.Step("b");
    f.Type("b", 0.2);
    f.Step("b");
    f.Type("b", 1.5);
    f.Step("b again wraps");
    f.Type("b", 0.2);
    f.Step("after a pause b");
    // It comes 0.2 s after the last b, so the two letters join into "br", which only row 5,
    // "broccoli", starts with.
    f.Type("r", 0.2);
    f.Step("then r: br from the current row");
    f.Type("z", 1.5);
    f.Step("then z: brz matches nothing");
    f.Type("c", 0.2);
    f.Step("after a pause c starts anew");

    f.log += "# paging over 100 rows of 24 in 240 px\n";
    core::Ref<FruitModel> numbers = guitest::Make<FruitModel>(Numbered(100));
    v->AttachModel(numbers.Get());
    f.h.Layout();
    f.Click(v, 0);
    f.h.Key(kPageDown);
    f.Step("pagedown");
    f.h.Key(kPageDown);
    f.Step("pagedown");
    f.log += "  scroll " + std::to_string(static_cast<i32>(v->GetScrollOffset().y)) + "\n";
    f.h.Key(kPageUp);
    f.Step("pageup");
    // numbers is a local declared after f and is released before it, so the view goes back to the
    // fixture's model, which the next sections also need.
    v->AttachModel(f.model.Get());
    f.h.Layout();

    f.log += "# dragging two rows to another list\n";
    f.other = f.Add(260, 10);
    f.otherModel = guitest::Make<ListItemModel>(TextRows({"one", "two", "three", "four"}));
    f.other->AttachModel(f.otherModel.Get());
    f.view->SetDragType("row");
    f.other->SetDropTypes("row");
    // The left list takes its own type too, for the drag within the list further down.
    f.view->SetDropTypes("row");
    f.h.Layout();
    f.Click(v, 1);
    f.Click(v, 3, kCtrl);
    const Float2 from = f.RowPoint(v, 1);
    f.h.Context()->PointerMove(from, 0);
    f.h.Context()->PointerDown(from, 0, 0);
    // Row 1 is already selected, so the press keeps both rows, and this 10 px move with the button
    // down turns it into a drag of the two.
    f.h.Context()->PointerMove({from.x + 10.0f, from.y}, 0);
    f.log += "  dragging: \"" + guitest::Str(f.h.Context()->GetDragPayload().text) + "\" keys " +
             std::to_string(v->GetDraggedKeys().Size()) + "\n";
    // Indexed by the drop position's enum value, so the names must stay in the enum's order.
    const char* const positions[] = {"before", "on", "after"};
    for (f32 fraction : {0.1f, 0.5f, 0.6f, 0.9f})
    {
        f.h.Context()->PointerMove(f.RowPoint(f.other.Get(), 1, fraction), 0);
        f.h.Layout();
        f.log += "  over row 1 at " + std::to_string(static_cast<i32>(fraction * 100)) + "%: indicator row " +
                 std::to_string(f.other->GetDropIndicatorRow()) + " " +
                 positions[static_cast<i32>(f.other->GetDropIndicatorPosition())] + "\n";
    }
    f.h.Context()->PointerMove(f.RowPoint(f.other.Get(), 1, 0.9f), 0);
    f.h.Context()->PointerUp(f.RowPoint(f.other.Get(), 1, 0.9f), 0, 0);
    f.h.Step(0.1);
    // Both lists are written, which shows whether the rows were moved or copied.
    f.log += "  dropped: right " + f.Joined(f.otherModel.Get()) + "\n  left " + f.Joined(f.model.Get()) +
             "\n  indicator " + std::to_string(f.other->GetDropIndicatorRow()) + "\n";
    f.Click(v, 0);
    const Float2 self = f.RowPoint(v, 0);
    f.h.Context()->PointerMove(self, 0);
    f.h.Context()->PointerDown(self, 0, 0);
    f.h.Context()->PointerMove({self.x + 10.0f, self.y}, 0);
    // The source lies above the target, so taking row 0 out shifts the target row up by one, a
    // case the drop between two lists does not have.
    f.h.Context()->PointerMove(f.RowPoint(v, 3, 0.9f), 0);
    f.h.Context()->PointerUp(f.RowPoint(v, 3, 0.9f), 0, 0);
    f.h.Step(0.1);
    f.log += "  within the list: left " + f.Joined(f.model.Get()) + "\n";

    f.log += "# editing\n";
    f.Click(v, 2);
    f.h.Key(kF2);
    f.log += std::string("  f2: editing ") + (v->IsEditing() ? "yes" : "no") + ", editor \"" +
             guitest::Str(core::WideString(v->GetEditor()->GetText())) + "\" focused " +
             (v->GetEditor()->IsFocused() ? "yes" : "no") + "\n";
    // The text is set directly and Enter then tries to commit it. FruitModel refuses "bad", and
    // the editor is read again below to see whether it stayed open and marked.
    v->GetEditor()->SetText("bad");
    f.h.Key(kEnter);
    f.log += std::string("  enter on bad: editing ") + (v->IsEditing() ? "yes" : "no") + ", invalid " +
             (v->GetEditor()->HasClass("invalid") ? "yes" : "no") + "\n";
    f.h.Key(kEscape);
    f.log += std::string("  escape: editing ") + (v->IsEditing() ? "yes" : "no") + ", view focused " +
             (v->IsFocused() ? "yes" : "no") + ", row \"" + guitest::Str(core::WideString(f.model->GetRowText(2))) + "\"\n";
    // No click comes first, so this F2 relies on Escape having given the focus back to the view.
    f.h.Key(kF2);
    v->GetEditor()->SetText("kiwi");
    f.h.Key(kEnter);
    f.log += "  enter on kiwi: row \"" + guitest::Str(core::WideString(f.model->GetRowText(2))) + "\"\n";
    // An assertion, because the next line uses the editor and a refused edit would leave none to
    // use.
    ASSERT_TRUE(v->BeginEdit(1, 0));
    v->GetEditor()->SetText("mango");
    v->SetScrollOffset({0.0f, 0.0f});
    // The extra rows give the view something to scroll. Even with the two dragged rows gone, 8 + 6
    // = 14 rows of 24 px make 336 px in a 240 px view: 96 px of scrolling, enough to pass row 1,
    // which ends at 48 px.
    f.model->Append("x1");
    f.model->Append("x2");
    f.model->Append("x3");
    f.model->Append("x4");
    f.model->Append("x5");
    f.model->Append("x6");
    f.h.Layout();
    v->SetScrollOffset({0.0f, 200.0f});
    f.h.Layout();
    f.log += std::string("  scrolled the edited row out: editing ") + (v->IsEditing() ? "yes" : "no") + ", row \"" +
             guitest::Str(core::WideString(f.model->GetRowText(1))) + "\"\n";
    ASSERT_TRUE(v->BeginEdit(9, 0));
    v->GetEditor()->SetText("bad");
    // The click takes the focus from the editor while it holds a text the model refuses; the row's
    // text in the log shows what became of it.
    f.Click(f.other.Get(), 0);
    f.log += std::string("  a bad text then focus elsewhere: editing ") + (v->IsEditing() ? "yes" : "no") +
             ", row \"" + guitest::Str(core::WideString(f.model->GetRowText(9))) + "\"\n";

    // The log is compared once at the end, so a failed assertion above leaves the test before any
    // comparison.
    EXPECT_TRUE(GuiHarness::MatchesGoldenText("Collections/Interaction.log", f.log));
}
