// Runs a byte script of operations on two text list models: appends, inserts, removals, moves,
// edits, drops of rows and of text between and inside them, key removals with raw and repeated
// keys, and the script methods. After every step each model holds one key per row, no key twice,
// and finds each row by its key. The same bytes are cut as an item-list text (every part trimmed,
// no bar inside, the count the bars give), and read as raw doubles for the cell values' text and
// ordering (-1, 0 or 1; antisymmetric unless a NaN is involved).
#include "FuzzSupport.h"
#include "Gui/NodeRecords.h"
#include "Gui/Widgets/Collections.h"
#include "Gui/Widgets/Models.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

namespace
{
    struct Reader
    {
        const u8* data;
        usize size;
        usize at = 0;

        bool Done() const { return at >= size; }
        u8 Byte() { return at < size ? data[at++] : 0; }
        u64 Wide()
        {
            u64 v = 0;
            for (int i = 0; i < 8; ++i)
                v = (v << 8) | Byte();
            return v;
        }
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
        if (model.GetKey(gui::ModelIndex{static_cast<i32>(rows), 0, -1}) >= 0)
            std::abort();
    }

    // A key of a row of the model, or a raw one.
    u64 PickKey(Reader& in, gui::ListItemModel& model)
    {
        const u8 how = in.Byte();
        const usize rows = model.GetRowCount();
        if ((how & 3) != 0 && rows > 0)
            return static_cast<u64>(model.GetKey(gui::ModelIndex{static_cast<i32>(in.Byte() % rows), 0, -1}));
        return (how & 4) != 0 ? in.Wide() : in.Byte();
    }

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
                m.Insert(row < 0 ? 0 : static_cast<usize>(row), in.Text());
                break;
            }
            case 2: m.RemoveAt(static_cast<usize>(static_cast<u32>(PickRow(in, rows)))); break;
            case 3:
            {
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
                const u8 how = in.Byte();
                request.position = static_cast<gui::DropPosition>(how % 3);
                request.effect = static_cast<gui::DropEffect>((how >> 2) % 4);
                if ((how & 16) != 0)
                    request.target = gui::ModelIndex{PickRow(in, rows), 0, -1};
                core::WideString reason;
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
                const bool removed = m.RemoveKeys(keys.AsSpan());
                if (removed != (m.GetRowCount() < before))
                    std::abort();
                break;
            }
            case 9:
            {
                core::Array<core::WideString> parts;
                for (core::StringView part : gui::SplitItemList(in.Text()))
                    parts.PushBack(core::WideString(part));
                m.SetRows(static_cast<core::Array<core::WideString>&&>(parts));
                break;
            }
            case 10:
            {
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
            CheckKeys(a);
            CheckKeys(b);
        }
    }

    bool IsBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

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
        if (parts.Size() != bars + 1 && parts.Size() != bars)
            std::abort();
    }

    void CheckValues(const u8* data, usize size)
    {
        for (usize at = 0; at + 16 <= size && at < 256; at += 16)
        {
            f64 x = 0.0, y = 0.0;
            std::memcpy(&x, data + at, 8);
            std::memcpy(&y, data + at + 8, 8);
            i64 n = 0;
            std::memcpy(&n, data + at + 8, 8);
            const gui::ModelValue values[] = {gui::ModelValue(x), gui::ModelValue(y), gui::ModelValue(n)};
            for (const gui::ModelValue& v : values)
            {
                if (v.ToText().IsEmpty())
                    std::abort();
                static_cast<void>(v.AsInteger());
                for (const gui::ModelValue& w : values)
                {
                    const i32 c = v.Compare(w);
                    if (c < -1 || c > 1)
                        std::abort();
                    const bool nan = std::isnan(v.AsNumber()) || std::isnan(w.AsNumber());
                    if (!nan && c != -w.Compare(v))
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

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    RunModels(data, size);
    CheckSplit(core::StringView(reinterpret_cast<const char*>(data), size));
    CheckValues(data, size);
    return 0;
}
