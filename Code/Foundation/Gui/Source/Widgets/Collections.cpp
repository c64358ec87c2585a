/*
 * Answers which row a typed text leads to, and applies one change to every row widget of a view,
 * shown or spare. The type-ahead search pulls labels from the view row by row, and a row that
 * can't be selected offers an empty label. The bulk operations share one visitor, which gathers
 * the widgets before it acts on them, and differ just in the call they make on each row.
 */
#include "Gui/Widgets/Collections.h"

#include "Gui/GuiReflection.h"
#include "Gui/Widgets/Models.h"
#include "GuiTypeRecord.h"

namespace gui
{
    // ---- type-ahead and row visitors ----

    bool IsViewRowSelectable(ItemViewRows& view, i32 row)
    {
        if (row < 0 || row >= view.GetViewRowCount())
            return false;
        ListModel* model = view.GetViewModel();
        // A view without a model treats each row in range as selectable. With one, the view row is
        // first mapped to its model index.
        return model == nullptr || model->IsSelectable(view.GetRowModelIndex(row));
    }

    i32 ItemViewTypeAhead::Find(core::StringView text, f32 time, i32 rowCount, i32 currentRow, ItemViewRows& view)
    {
        // Declared outside the lambda because the view it returns points into this string, which
        // must outlive the call.
        core::WideString label;
        return m_buffer.Find(text, time, rowCount, currentRow, [&](i32 row) {
            label = IsViewRowSelectable(view, row) ? view.GetRowDisplayText(row) : core::WideString();
            return label.View();
        });
    }

    namespace
    {
        template <class Visit>
        void VisitRows(ItemViewRows& view, const Visit& visit)
        {
            // Copies of the lists: detaching may change what the view holds.
            core::Array<core::Ref<ItemRow>> rows;
            for (const core::Ref<ItemRow>& row : view.GetRowWidgets())
                rows.PushBack(row);
            for (usize kind = 0; kind < view.GetSpareRowKindCount(); ++kind)
                for (const core::Ref<ItemRow>& row : view.GetSpareRowWidgets(kind))
                    rows.PushBack(row);
            for (const core::Ref<ItemRow>& row : rows)
                if (row)
                    visit(row.Get());
        }
    } // namespace

    void InvalidateRowLayouts(ItemViewRows& view)
    {
        VisitRows(view, [](ItemRow* row) { row->InvalidateLayout(); });
    }

    void DetachRowWidgets(ItemViewRows& view)
    {
        VisitRows(view, [](ItemRow* row) { row->RemoveFromParent(); });
    }

    void MarkRowsForRebind(ItemViewRows& view)
    {
        VisitRows(view, [](ItemRow* row) { row->SetNeedsRebind(true); });
    }

    void ApplyTextStyleToRows(ItemViewRows& view, UINode* source, bool withColor)
    {
        if (source == nullptr)
            return;
        VisitRows(view, [&](ItemRow* row) { source->ApplyTextStyleTo(row, withColor); });
    }
} // namespace gui

namespace core
{
    GUI_TYPE_RECORD(ItemRow, gui::UIWidget)
} // namespace core
