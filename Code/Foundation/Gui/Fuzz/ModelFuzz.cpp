// Runs a byte script of operations on two text list models: appends, inserts, removals, moves,
// edits, drops of rows and of text between and inside them, key removals with raw and repeated
// keys, and the script methods. After every step each model holds one key per row, no key twice,
// and finds each row by its key. The same bytes are cut as an item-list text (every part trimmed,
// no bar inside, the count the bars give), and read as raw doubles for the cell values' text and
// ordering (-1, 0 or 1; antisymmetric unless a NaN is involved). The bytes also drive a table, a
// tree and a sorting proxy over either: keys stay unique, number cells stay numbers, every live
// node is listed once under its parent, and the proxy shows each source row once, stably sorted.
#include "FuzzSupport.h"
#include "Gui/NodeRecords.h"
#include "Gui/Widgets/Collections.h"
#include "Gui/Widgets/Models.h"

#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace
{
    // A cursor over the input that supplies every choice a script makes. Its reads never fail:
    // past the end they give zeros or empty text, so a script cut off in the middle of an
    // operation still finishes that operation. `at` never passes `size`, which the pointer
    // arithmetic in Text relies on.
    struct Reader
    {
        const u8* data;
        usize size;
        usize at = 0;

        bool Done() const { return at >= size; }
        u8 Byte() { return at < size ? data[at++] : 0; }
        // Takes eight bytes, high byte first; bytes missing at the end count as zero. With only 01
        // 02 left the result is 0x0102000000000000.
        u64 Wide()
        {
            u64 v = 0;
            for (int i = 0; i < 8; ++i)
                v = (v << 8) | Byte();
            return v;
        }
        // A length byte, then up to 23 bytes of text, cut to what is left: a length of 20 with 3
        // bytes remaining gives those 3. The result is a view into the input, not a copy, and may
        // hold any bytes, zeros and broken UTF-8 included.
        core::StringView Text()
        {
            const usize n = Byte() % 24;
            const usize left = at < size ? size - at : 0;
            const usize take = n < left ? n : left;
            core::StringView text(reinterpret_cast<const char*>(data + (size - left)), take);
            at += take;
            return text;
        }
    };

    // Aborts unless keys and rows map one to one: each key is non-negative and unique, and FindKey
    // leads back to the row it came from. A stale key-to-row lookup after an insert or a move is
    // caught here.
    void CheckKeys(gui::ListItemModel& model)
    {
        const u64 rows = model.RowCount(gui::ModelIndex());
        if (rows != model.GetRowCount())
            std::abort();
        std::unordered_set<i64> seen;
        for (u64 r = 0; r < rows; ++r)
        {
            const gui::ModelIndex index{static_cast<i32>(r), 0, -1};
            const i64 key = model.GetKey(index);
            if (key < 0 || !seen.insert(key).second)
                std::abort();
            if (model.FindKey(key).row != static_cast<i32>(r))
                std::abort();
        }
        // The row just past the last must have no key, which a negative value signals.
        if (model.GetKey(gui::ModelIndex{static_cast<i32>(rows), 0, -1}) >= 0)
            std::abort();
    }

    // A key of a row of the model, or a raw one.
    u64 PickKey(Reader& in, gui::ListItemModel& model)
    {
        // With either low bit set and rows present, a second byte picks an existing row, so 1 then
        // 5 on three rows gives the key of row 2. Otherwise bit 2 chooses between a 64-bit raw key
        // and a one-byte one, whose small value can also hit a real key.
        const u8 how = in.Byte();
        const usize rows = model.GetRowCount();
        if ((how & 3) != 0 && rows > 0)
            return static_cast<u64>(model.GetKey(gui::ModelIndex{static_cast<i32>(in.Byte() % rows), 0, -1}));
        return (how & 4) != 0 ? in.Wide() : in.Byte();
    }

    // A row index that is mostly valid but reaches just outside both ends. For three rows the
    // modulo gives 0 to 4, and bit 3 shifts that to -1 to 3. When the low three bits are all set,
    // the index is instead the low 32 bits of a wide read, so it can be any i32.
    i32 PickRow(Reader& in, usize rows)
    {
        const u8 how = in.Byte();
        if ((how & 7) == 7)
            return static_cast<i32>(in.Wide());
        return static_cast<i32>(rows > 0 ? in.Byte() % (rows + 2) : in.Byte() % 3) - ((how & 8) != 0 ? 1 : 0);
    }

    void RunModels(const u8* data, usize size)
    {
        Reader in{data, size};
        gui::ListItemModel a;
        gui::ListItemModel b;
        gui::ListItemModel* models[2] = {&a, &b};
        for (int step = 0; step < 256 && !in.Done(); ++step)
        {
            // Bits 0 and 1 choose the changed and the other model, and the upper six bits choose
            // the operation. 22 is binary 010110: model a changes, b is the other, and 22 >> 2 = 5
            // is a drop. Both bits may name the same model, which makes the drop one within a
            // single list.
            const u8 op = in.Byte();
            gui::ListItemModel& m = *models[op & 1];
            gui::ListItemModel& other = *models[(op >> 1) & 1];
            const usize rows = m.GetRowCount();
            switch ((op >> 2) % 12)
            {
            case 0: m.Append(in.Text()); break;
            case 1:
            {
                const i32 row = PickRow(in, rows);
                // A negative row is turned into 0 here, while rows past the end go to Insert
                // unchanged.
                m.Insert(row < 0 ? 0 : static_cast<usize>(row), in.Text());
                break;
            }
            // Going through u32 turns -1 into 4294967295, so a negative pick reaches the model as
            // an index far past the end.
            case 2: m.RemoveAt(static_cast<usize>(static_cast<u32>(PickRow(in, rows)))); break;
            case 3:
            {
                // Both rows are read in statements of their own because C++ leaves the evaluation
                // order of call arguments open, and the same bytes must always give the same move.
                const i32 from = PickRow(in, rows);
                const i32 to = PickRow(in, rows);
                m.MoveRow(static_cast<usize>(static_cast<u32>(from)), static_cast<usize>(static_cast<u32>(to)));
                break;
            }
            case 4:
            {
                const i32 row = PickRow(in, rows);
                m.SetRowText(static_cast<usize>(static_cast<u32>(row)), in.Text());
                break;
            }
            case 5:
            case 6:
            {
                // Rows of `other` dropped on `m`: keys of its rows, repeated ones and raw ones.
                gui::ModelDropRequest request;
                request.sourceModel = &other;
                const usize count = in.Byte() % 8;
                for (usize i = 0; i < count; ++i)
                    request.sourceKeys.PushBack(PickKey(in, other));
                // One byte sets position, effect and whether a target is given. 26 gives position
                // 26 % 3 = 2, effect (26 >> 2) % 4 = 2, and a target because bit 4 is set. Without
                // that bit the target stays at its default.
                const u8 how = in.Byte();
                request.position = static_cast<gui::DropPosition>(how % 3);
                request.effect = static_cast<gui::DropEffect>((how >> 2) % 4);
                if ((how & 16) != 0)
                    request.target = gui::ModelIndex{PickRow(in, rows), 0, -1};
                core::WideString reason;
                // CanDrop is asked first, since Drop may change the rows its answer depends on.
                // The two must agree in both directions: a drop that was allowed has to succeed,
                // and one answered with None has to fail.
                const gui::DropEffect can = m.CanDrop(request, reason);
                const bool dropped = m.Drop(request);
                if (dropped != (can != gui::DropEffect::None))
                    std::abort();
                break;
            }
            case 7:
            {
                gui::DragData payload;
                payload.type = (in.Byte() & 1) != 0 ? core::StringView("text") : core::StringView("other");
                payload.text = in.Text();
                // A drop with a payload and no source model or keys. The request points at
                // `payload`, which therefore has to outlive the call. Its result is not compared
                // with CanDrop; only the key checks after the step apply.
                gui::ModelDropRequest request;
                request.payload = &payload;
                request.position = static_cast<gui::DropPosition>(in.Byte() % 3);
                request.target = gui::ModelIndex{PickRow(in, rows), 0, -1};
                m.Drop(request);
                break;
            }
            case 8:
            {
                core::Array<u64> keys;
                const usize count = in.Byte() % 8;
                for (usize i = 0; i < count; ++i)
                    keys.PushBack(PickKey(in, m));
                const usize before = m.GetRowCount();
                // The result must tell whether rows really went away. A list of only unknown keys,
                // or an empty one, has to return false, and a key given twice must not confuse the
                // answer.
                const bool removed = m.RemoveKeys(keys.AsSpan());
                if (removed != (m.GetRowCount() < before))
                    std::abort();
                break;
            }
            case 9:
            {
                core::Array<core::WideString> parts;
                // The parts are copied into strings before SetRows because SplitItemList returns
                // views into the input bytes.
                for (core::StringView part : gui::SplitItemList(in.Text()))
                    parts.PushBack(core::WideString(part));
                m.SetRows(static_cast<core::Array<core::WideString>&&>(parts));
                break;
            }
            case 10:
            {
                // The index is read for all five script methods, even for ScriptAdd, which takes
                // none. It is passed on signed, so the methods meet negative indices directly.
                const i32 index = PickRow(in, rows);
                switch (in.Byte() % 5)
                {
                case 0: m.ScriptInsert(index, core::WideString(in.Text())); break;
                case 1: m.ScriptRemove(index); break;
                case 2: m.ScriptSet(index, core::WideString(in.Text())); break;
                case 3: static_cast<void>(m.ScriptGet(index)); break;
                default: m.ScriptAdd(core::WideString(in.Text())); break;
                }
                break;
            }
            default: m.Clear(); break;
            }
            // Both models are checked whichever one the step named, because a drop can involve the
            // rows of its source as well as those of its target.
            CheckKeys(a);
            CheckKeys(b);
        }
    }

    // One key per table row, never twice, each found again; nothing past the last row.
    void CheckTable(gui::TableModel& table)
    {
        const u64 rows = table.RowCount(gui::ModelIndex());
        std::unordered_set<i64> seen;
        for (u64 r = 0; r < rows; ++r)
        {
            const i64 key = table.GetKey(gui::ModelIndex{static_cast<i32>(r), 0, -1});
            if (key < 0 || !seen.insert(key).second || table.FindKey(key).row != static_cast<i32>(r))
                std::abort();
        }
        if (table.GetKey(gui::ModelIndex{static_cast<i32>(rows), 0, -1}) >= 0)
            std::abort();
    }

    // Every live node is listed exactly once, under its own parent, at the row RowOfNode gives;
    // only live nodes are listed; no parent chain loops.
    void CheckTree(const gui::TreeModel& tree)
    {
        const usize count = tree.GetNodeCount();
        // The walk starts from -1, which stands for the top level, and marks each node it reaches.
        // Node ids run below `count`, which includes dead nodes, so the living ones are counted
        // separately.
        std::vector<u8> listed(count, 0);
        std::vector<i32> pending{-1};
        usize alive = 0;
        for (usize id = 0; id < count; ++id)
            alive += tree.IsAlive(static_cast<i32>(id)) ? 1 : 0;
        usize visited = 0;
        while (!pending.empty())
        {
            const i32 parent = pending.back();
            pending.pop_back();
            const gui::ModelIndex index = parent < 0 ? gui::ModelIndex() : tree.IndexOfNode(parent);
            const u64 rows = tree.RowCount(index);
            for (u64 r = 0; r < rows; ++r)
            {
                const i32 child = tree.ChildAt(index, static_cast<i32>(r));
                // IsAlive comes first so that `listed` is indexed only with an id the tree
                // accepts. Aborting on a second listing also bounds the walk, as no node can be
                // queued twice.
                if (!tree.IsAlive(child) || listed[static_cast<usize>(child)] != 0)
                    std::abort();
                listed[static_cast<usize>(child)] = 1;
                if (tree.RowOfNode(child) != static_cast<i32>(r) || tree.Parent(tree.IndexOfNode(child)).id != parent)
                    std::abort();
                // A node counts as inside itself, and the check on MoveNode below depends on that
                // to cover a move of a node under itself.
                if (!tree.IsInside(child, child) || (parent >= 0 && !tree.IsInside(child, parent)))
                    std::abort();
                pending.push_back(child);
                ++visited;
            }
        }
        // Nodes cut off from the top level show up only here. If two nodes were each other's
        // parent, the walk would never reach them and `visited` would be two short of `alive`.
        if (visited != alive)
            std::abort();
    }

    // The proxy shows each source row once, in order: no row must precede the one before it, and
    // equal rows keep their source order.
    void CheckProxy(const gui::SortProxyModel& proxy)
    {
        const gui::ListModel* source = proxy.GetSource();
        const u64 rows = proxy.RowCount(gui::ModelIndex());
        if (source == nullptr)
        {
            if (rows != 0)
                std::abort();
            return;
        }
        if (rows != source->RowCount(gui::ModelIndex()))
            std::abort();
        std::vector<u8> seen(static_cast<usize>(rows), 0);
        const bool sorted = proxy.GetSortColumn() >= 0 && proxy.GetSortOrder() != gui::SortOrder::None;
        const i32 sign = proxy.GetSortOrder() == gui::SortOrder::Descending ? -1 : 1;
        for (u64 r = 0; r < rows; ++r)
        {
            const i32 row = proxy.SourceRow(static_cast<i32>(r));
            if (row < 0 || static_cast<u64>(row) >= rows || seen[static_cast<usize>(row)] != 0)
                std::abort();
            seen[static_cast<usize>(row)] = 1;
            if (r == 0)
                continue;
            const i32 previous = proxy.SourceRow(static_cast<i32>(r - 1));
            if (!sorted)
            {
                // Unsorted rows must be the identity mapping. Testing neighbours is enough:
                // starting at source row 1 of three would need 1, 2, 3, and the range check above
                // rejects 3.
                if (row != previous + 1)
                    std::abort();
                continue;
            }
            const gui::ModelValue a = source->Data(gui::ModelIndex{previous, proxy.GetSortColumn(), -1}, gui::modelrole::kSort);
            const gui::ModelValue b = source->Data(gui::ModelIndex{row, proxy.GetSortColumn(), -1}, gui::modelrole::kSort);
            // Negative means the later row belongs before the earlier one. The sign reverses the
            // values but not the tie rule, so values 5, 9, 5 give source rows 0, 2, 1 ascending
            // and 1, 0, 2 descending. Comparing neighbours proves the whole order only because
            // SortCompare is transitive, which CheckValues tests.
            const i32 c = b.SortCompare(a) * sign;
            if (c < 0 || (c == 0 && row < previous))
                std::abort();
        }
    }

    // A cell value: small integers and quarters (many equal), empty values and short texts, and
    // now and then any 64-bit integer or any double's bits (NaN, infinities, integers past 2^53),
    // which Compare must still order totally.
    gui::ModelValue PickValue(Reader& in)
    {
        // Three bytes are read for every kind, even where the last two go unused, so each value
        // has the same head. The bytes 1, 0, 38 give 38 / 4 = 9.5; quarters are exact in binary,
        // so equal picks are truly equal.
        const u8 how = in.Byte();
        const u8 high = in.Byte();
        const u8 low = in.Byte();
        const i16 n = static_cast<i16>((high << 8) | low);
        switch (how % 8)
        {
        case 0:
        case 4: return gui::ModelValue(static_cast<i64>(n));
        case 1:
        case 5: return gui::ModelValue(static_cast<f64>(n) / 4.0);
        case 2: return gui::ModelValue(in.Text());
        case 6: return gui::ModelValue(static_cast<i64>(in.Wide()));
        case 7:
        {
            const u64 bits = in.Wide();
            f64 x = 0.0;
            std::memcpy(&x, &bits, sizeof x);
            return gui::ModelValue(x);
        }
        default: return gui::ModelValue();
        }
    }

    // Gives -1 for the top level, an id in use, or `count`, one past the last id. With four nodes,
    // byte 1 gives node 0 and byte 41 gives 41 % 6 - 1 = 4, which no node has. Dead ids are picked
    // too, and low bits of 7 give any i32.
    i32 PickNode(Reader& in, const gui::TreeModel& tree)
    {
        const u8 how = in.Byte();
        if ((how & 7) == 7)
            return static_cast<i32>(in.Wide());
        const usize count = tree.GetNodeCount();
        return static_cast<i32>(in.Byte() % (count + 2)) - 1;
    }

    // Byte scripts of table edits, tree growth, moves, drops and removals, and sorts of a proxy
    // over either; every step is followed by the invariants of all three.
    void RunTableTreeProxy(const u8* data, usize size)
    {
        Reader in{data, size};
        gui::TableModel table;
        gui::TreeModel tree;
        gui::SortProxyModel proxy(&table);
        for (int step = 0; step < 256 && !in.Done(); ++step)
        {
            const u8 op = in.Byte();
            const usize rows = table.GetRowCount();
            switch (op % 16)
            {
            case 0:
            {
                core::Array<core::WideString> titles;
                const usize count = in.Byte() % 6;
                for (usize i = 0; i < count; ++i)
                    titles.PushBack(core::WideString(in.Text()));
                table.SetColumns(static_cast<core::Array<core::WideString>&&>(titles));
                break;
            }
            case 1:
            case 2:
            {
                core::Array<gui::ModelValue> cells;
                // The cell count is independent of the column count, so rows may be shorter or
                // longer than the header. The cells come before the row number in the script, an
                // order that seeds have to follow.
                const usize count = in.Byte() % 6;
                for (usize i = 0; i < count; ++i)
                    cells.PushBack(PickValue(in));
                if (op % 16 == 1)
                    table.AppendRow(static_cast<core::Array<gui::ModelValue>&&>(cells));
                else
                    table.InsertRow(PickRow(in, rows), static_cast<core::Array<gui::ModelValue>&&>(cells));
                break;
            }
            case 3: table.RemoveRow(PickRow(in, rows)); break;
            case 4:
            {
                const i32 row = PickRow(in, rows);
                // SetColumns gets at most five titles, so picking from -1 to 7 also tries columns
                // on both sides of the table.
                const i32 column = PickRow(in, 6);
                table.SetCell(row, column, PickValue(in));
                break;
            }
            case 5:
            {
                // Edits keep a number cell a number of the same kind.
                table.SetEditable((in.Byte() & 7) != 0);
                // Inside braces the two picks run left to right, row first, which the language
                // guarantees, unlike for call arguments.
                const gui::ModelIndex index{PickRow(in, rows), PickRow(in, 6), -1};
                const gui::ModelValue before = table.GetCell(index.row, index.column);
                const gui::ModelValue edit = (in.Byte() & 1) != 0 ? gui::ModelValue(in.Text()) : PickValue(in);
                const bool accepted = table.SetData(index, edit);
                const gui::ModelValue after = table.GetCell(index.row, index.column);
                const bool numeric =
                    before.GetKind() == gui::ModelValueKind::Integer || before.GetKind() == gui::ModelValueKind::Number;
                if (numeric && after.GetKind() != before.GetKind())
                    std::abort();
                // A refused edit must leave the cell as it was. SortCompare is used because it
                // gives 0 for a NaN against itself, where an ordinary comparison would report a
                // change.
                if (!accepted && (after.GetKind() != before.GetKind() || after.SortCompare(before) != 0))
                    std::abort();
                break;
            }
            case 6: table.Clear(); break;
            case 7:
            case 8:
            {
                const i32 parent = PickNode(in, tree);
                const usize before = tree.GetNodeCount();
                const i32 id = tree.AddNode(parent, in.Text());
                // Adding succeeds exactly when the parent is -1 or alive, so other negative ids
                // are refused. Success must raise the node count by one, and failure must leave it
                // alone.
                if ((id >= 0) != (parent == -1 || tree.IsAlive(parent)) ||
                    tree.GetNodeCount() != before + (id >= 0 ? 1 : 0))
                    std::abort();
                break;
            }
            case 9:
            {
                const i32 id = PickNode(in, tree);
                const i32 parent = PickNode(in, tree);
                const i64 position = static_cast<i64>(static_cast<i8>(in.Byte()));
                // Asked before the move, since moving changes the ancestry. Only one direction is
                // tested: a move into the node's own subtree must fail, but other moves may be
                // refused as well.
                const bool inside = tree.IsInside(parent, id);
                if (tree.MoveNode(id, parent, position) && inside)
                    std::abort();
                break;
            }
            case 10: tree.RemoveNode(PickNode(in, tree)); break;
            case 11:
            {
                const i32 id = PickNode(in, tree);
                if ((in.Byte() & 1) != 0)
                    tree.SetNodeText(id, in.Text());
                else
                    tree.SetNodeIcon(id, in.Text(), in.Text());
                break;
            }
            case 12:
            {
                // Drops of the tree's own nodes (raw keys too) or of text from elsewhere.
                gui::DragData payload;
                payload.type = (in.Byte() & 1) != 0 ? core::StringView("text") : core::StringView("file");
                payload.text = in.Text();
                gui::ModelDropRequest request;
                const u8 how = in.Byte();
                // Bit 0 makes the tree its own source, and bit 1 then selects raw keys. Without
                // bit 0, bit 1 names the table as a foreign source, and with neither there is no
                // source model. Bit 2 adds the payload independently, so a request can carry both
                // or nothing.
                if ((how & 1) != 0)
                {
                    request.sourceModel = &tree;
                    const usize count = in.Byte() % 6;
                    for (usize i = 0; i < count; ++i)
                        request.sourceKeys.PushBack((how & 2) != 0 ? in.Wide() : static_cast<u64>(static_cast<u32>(PickNode(in, tree))));
                }
                else if ((how & 2) != 0)
                    request.sourceModel = &table;
                if ((how & 4) != 0)
                    request.payload = &payload;
                // The shift keeps bit 5 as well, so asking for a target also affects the position:
                // 41 gives 5 % 3 = 2, while 9 gives 1.
                request.position = static_cast<gui::DropPosition>((how >> 3) % 3);
                if ((how & 32) != 0)
                {
                    const i32 target = PickNode(in, tree);
                    // A node without a row gets row 0 but keeps its id, so the tree sees a
                    // plausible index that names a dead or unknown node.
                    request.target = gui::ModelIndex{tree.RowOfNode(target) < 0 ? 0 : tree.RowOfNode(target), 0, target};
                }
                core::WideString reason;
                const gui::DropEffect can = tree.CanDrop(request, reason);
                // Weaker than the check on the list models: a drop answered with None must fail,
                // but an allowed one may still do nothing.
                if (tree.Drop(request) && can == gui::DropEffect::None)
                    std::abort();
                break;
            }
            case 13:
                // Clears for only one byte value in sixteen, which lets trees grow over several
                // steps.
                if ((in.Byte() & 15) == 0)
                    tree.Clear();
                break;
            case 14: proxy.ToggleSort(PickRow(in, 4)); break;
            default:
            {
                // The low two bits choose: 0 switches to the tree or, without bit 2, to no source;
                // 1 switches to the table; 2 and 3 sort. So 4 selects the tree and 0 detaches the
                // proxy.
                const u8 how = in.Byte();
                if ((how & 3) == 0)
                    proxy.SetSource((how & 4) != 0 ? static_cast<gui::ListModel*>(&tree) : nullptr);
                else if ((how & 3) == 1)
                    proxy.SetSource(&table);
                else
                    proxy.Sort(PickRow(in, 4), static_cast<i32>(in.Byte() % 4));
                break;
            }
            }
            // All three are checked after each step, whichever one it changed. An edit of the
            // table or tree that the proxy currently shows must already be reflected in its
            // mapping.
            CheckTable(table);
            CheckTree(tree);
            CheckProxy(proxy);
        }
        // Detaches the proxy while both models still exist.
        proxy.SetSource(nullptr);
    }

    bool IsBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

    // Takes the whole input as one list. The parts must be views inside `text`, even empty ones,
    // so a caller may rely on them only while the text lives.
    void CheckSplit(core::StringView text)
    {
        const core::Array<core::StringView> parts = gui::SplitItemList(text);
        usize bars = 0;
        for (usize i = 0; i < text.Size(); ++i)
            bars += text[i] == '|' ? 1 : 0;
        for (core::StringView part : parts)
        {
            if (part.Data() < text.Data() || part.Data() + part.Size() > text.Data() + text.Size())
                std::abort();
            if (!part.IsEmpty() && (IsBlank(part[0]) || IsBlank(part[part.Size() - 1])))
                std::abort();
            for (usize i = 0; i < part.Size(); ++i)
                if (part[i] == '|')
                    std::abort();
        }
        // One part fewer than the bars suggest is accepted, so "a|b|" may give three parts or two.
        if (parts.Size() != bars + 1 && parts.Size() != bars)
            std::abort();
    }

    // Goes through at most sixteen blocks of 16 bytes and ignores a shorter rest. The bytes are
    // copied with memcpy because the input has no particular alignment.
    void CheckValues(const u8* data, usize size)
    {
        for (usize at = 0; at + 16 <= size && at < 256; at += 16)
        {
            f64 x = 0.0, y = 0.0;
            std::memcpy(&x, data + at, 8);
            std::memcpy(&y, data + at + 8, 8);
            i64 n = 0;
            // The integer shares its bytes with `y`, so one block tests the same bit pattern as a
            // double and as an i64.
            std::memcpy(&n, data + at + 8, 8);
            const gui::ModelValue values[] = {gui::ModelValue(x), gui::ModelValue(y), gui::ModelValue(n)};
            for (const gui::ModelValue& v : values)
            {
                if (v.ToText().IsEmpty())
                    std::abort();
                // Called only to see that it copes: the value may be NaN or 1e300, which a plain
                // cast to i64 could not convert without undefined behaviour.
                static_cast<void>(v.AsInteger());
                for (const gui::ModelValue& w : values)
                {
                    const i32 c = v.Compare(w);
                    if (c < -1 || c > 1)
                        std::abort();
                    const bool nan = v.AsNumber() != v.AsNumber() || w.AsNumber() != w.AsNumber();
                    if (!nan && c != -w.Compare(v))
                        std::abort();
                    // The sorting order is total, NaN and integers past 2^53 against doubles
                    // included: sorting and the sort proxy's one-row placing rely on it.
                    const i32 s = v.SortCompare(w);
                    // Comparing a value with itself must give 0, since only 0 equals its own
                    // negation. Without NaN, SortCompare must also agree with Compare.
                    if (s != -w.SortCompare(v) || (!nan && s != c))
                        std::abort();
                    // Tests transitivity over every triple. If NaN counted as equal to all
                    // numbers, 2 <= NaN and NaN <= 1 would both hold while 2 > 1, and this would
                    // abort.
                    for (const gui::ModelValue& u : values)
                        if (s <= 0 && w.SortCompare(u) <= 0 && v.SortCompare(u) > 0)
                            std::abort();
                }
            }
        }
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    return 0;
}

// Each of the four runs reads the same bytes from the start and keeps no state for the next input,
// so a failing input reproduces alone. Failures abort, so returning means that every check held.
extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    RunModels(data, size);
    RunTableTreeProxy(data, size);
    CheckSplit(core::StringView(reinterpret_cast<const char*>(data), size));
    CheckValues(data, size);
    return 0;
}
