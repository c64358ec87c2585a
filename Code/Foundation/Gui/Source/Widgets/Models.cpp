/*
 * Provides the data side of list widgets: gradients, a cell value of several kinds with text and
 * ordering, keys that stay with a row while it moves, and a list model of plain texts.
 * ListItemModel keeps its texts and its RowKeys in step: a change edits both, brings the byte
 * total and script ledgers up to date where they are affected, and only then tells the observers,
 * who may read the model from inside the call. Script calls enter through the Script methods of
 * ListModel, which check the row and byte caps and then forward to m_itemModel. Edits of one row
 * are reported exactly, while drops, key removals and wholesale changes are reported as a reset.
 */
#include "Gui/Widgets/Models.h"
#include "Gui/Gui.h"
#include "Gui/GuiReflection.h"
#include "Gui/SceneRoot.h"

#include "Core/Log.h"
#include "Core/Math/ColorGradient.h"
#include "Core/Reflection/Variant.h"
#include "Core/Text/Format.h"
#include "Gui/NodeRecords.h"
#include "GuiTypeRecord.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace gui
{
    // ---- ColorGradient ----

    ColorGradient::ColorGradient(ColorGradient&& other) noexcept
        : colorStops(std::move(other.colorStops)), alphaStops(std::move(other.alphaStops)), interpolation(other.interpolation)
    {
        // The source is left empty and back at Srgb, a state ModelValue's moves count on when they
        // reset only the other fields.
        other.colorStops.Clear();
        other.alphaStops.Clear();
        other.interpolation = core::GradientInterpolation::Srgb;
    }

    ColorGradient& ColorGradient::operator=(ColorGradient&& other) noexcept
    {
        // Without this test a self-assignment would clear the stops it has just moved onto
        // themselves.
        if (this != &other)
        {
            colorStops = std::move(other.colorStops);
            alphaStops = std::move(other.alphaStops);
            interpolation = other.interpolation;
            other.colorStops.Clear();
            other.alphaStops.Clear();
            other.interpolation = core::GradientInterpolation::Srgb;
        }
        return *this;
    }

    core::Float4 ColorGradient::Evaluate(core::Span<const core::GradientColorStop> colors,
                                         core::Span<const core::GradientAlphaStop> alphas,
                                         core::GradientInterpolation interpolation, f32 t)
    {
        return core::EvaluateColorGradient(colors, alphas, interpolation, t);
    }

    core::Float4 ColorGradient::Evaluate(f32 t) const
    {
        return core::EvaluateColorGradient(colorStops.AsSpan(), alphaStops.AsSpan(), interpolation, t);
    }

    // Stops are compared in stored order, so the same stops in another order are unequal. The
    // sizes are compared first because the loops index both sides. A NaN in a time or alpha makes
    // a gradient unequal even to itself.
    bool ColorGradient::operator==(const ColorGradient& other) const
    {
        if (interpolation != other.interpolation || colorStops.Size() != other.colorStops.Size() ||
            alphaStops.Size() != other.alphaStops.Size())
            return false;
        for (usize i = 0; i < colorStops.Size(); ++i)
        {
            const core::GradientColorStop& a = colorStops[i];
            const core::GradientColorStop& b = other.colorStops[i];
            if (!(a.time == b.time) || !core::Color::Equals(a.color, b.color))
                return false;
        }
        for (usize i = 0; i < alphaStops.Size(); ++i)
        {
            if (!(alphaStops[i].time == other.alphaStops[i].time) || !(alphaStops[i].alpha == other.alphaStops[i].alpha))
                return false;
        }
        return true;
    }

    // ---- ModelValue ----

    namespace
    {
        // -1 when a is less, 0 when equal, 1 otherwise (a NaN on either side included).
        template <class N>
        i32 CompareNumbers(N a, N b)
        {
            if (a == b)
                return 0;
            return a < b ? -1 : 1;
        }

        // Doubles in a total order, so that sorting and the sort proxy's single-row placing agree:
        // NaN equals NaN and sorts after every other number.
        i32 CompareDoubles(f64 a, f64 b)
        {
            const bool nanA = a != a, nanB = b != b;
            if (nanA || nanB)
                return nanA == nanB ? 0 : (nanA ? 1 : -1);
            return CompareNumbers(a, b);
        }

        // Exactly representable as a double, unlike INT64_MAX, which would round up to this value.
        // Range tests therefore use it with >= at the upper end.
        constexpr f64 kTwoTo63 = 9223372036854775808.0;

        // An integer against a double by their exact values: converting the integer to a double
        // rounds past 2^53, which would make two integers both equal to one double and so no order.
        i32 CompareIntegerToDouble(i64 a, f64 b)
        {
            // NaN goes after every integer, in agreement with CompareDoubles.
            if (b != b)
                return -1;
            if (b >= kTwoTo63)
                return -1;
            // Strictly less, because -2^63 is itself a valid i64. With the test above, it keeps
            // the cast below within range, infinities included.
            if (b < -kTwoTo63)
                return 1;
            // The whole parts decide first, then the fraction. 3 against 3.5 has equal whole parts
            // and a rest of 0.5, so the integer is less; -3 against -3.5 leaves -0.5, so the
            // integer is greater.
            const f64 whole = std::trunc(b);
            const i64 w = static_cast<i64>(whole);
            if (a != w)
                return a < w ? -1 : 1;
            const f64 rest = b - whole;
            return rest > 0.0 ? -1 : (rest < 0.0 ? 1 : 0);
        }

        // The first unequal pair decides: -1 when this side's is less, else 1 (a NaN included), or
        // in the total order of CompareDoubles.
        i32 CompareSeries(std::initializer_list<f64> a, std::initializer_list<f64> b, bool total)
        {
            // Both lists must have the same length: the loop ends with the first one and reads the
            // second alongside.
            const f64* x = a.begin();
            const f64* y = b.begin();
            for (; x != a.end(); ++x, ++y)
            {
                if (total)
                {
                    const i32 c = CompareDoubles(*x, *y);
                    if (c != 0)
                        return c;
                }
                else if (!(*x == *y))
                    return *x < *y ? -1 : 1;
            }
            return 0;
        }

        void AppendUnsigned(core::WideString& out, u64 value)
        {
            char digits[24];
            usize count = 0;
            // Runs at least once, so zero gives "0". The digits arrive lowest first, 120 as 0, 2,
            // 1, and are written out backwards; the largest u64 has 20 digits and fits the buffer.
            do
            {
                digits[count++] = static_cast<char>('0' + value % 10);
                value /= 10;
            } while (value != 0);
            while (count > 0)
                out.AppendChar(digits[--count]);
        }
    } // namespace

    ModelValue::ModelValue(core::Span<const core::CurveKey> keys) : m_kind(ModelValueKind::Curve)
    {
        for (usize i = 0; i < keys.Size(); ++i)
            m_curveKeys.PushBack(keys[i]);
    }

    // The plain fields are copied whatever the kind. Text, keys and gradient are copied only when
    // they hold something, because the new value starts with empty ones; a gradient without stops
    // but with another interpolation counts as holding something.
    ModelValue::ModelValue(const ModelValue& other)
        : m_kind(other.m_kind), m_bool(other.m_bool), m_integer(other.m_integer), m_number(other.m_number),
          m_color(other.m_color)
    {
        if (!other.m_text.IsEmpty())
            m_text = other.m_text;
        if (!other.m_curveKeys.IsEmpty())
            m_curveKeys = other.m_curveKeys;
        if (!other.m_gradient.colorStops.IsEmpty() || !other.m_gradient.alphaStops.IsEmpty() ||
            other.m_gradient.interpolation != m_gradient.interpolation)
            m_gradient = other.m_gradient;
    }

    // Unlike the copy constructor, this must also copy an empty member over a filled one.
    // Assigning a number to a value that held "abc" has to clear the text, or the old one would
    // stay behind.
    ModelValue& ModelValue::operator=(const ModelValue& other)
    {
        if (this == &other)
            return *this;
        m_kind = other.m_kind;
        m_bool = other.m_bool;
        m_integer = other.m_integer;
        m_number = other.m_number;
        m_color = other.m_color;
        if (!other.m_text.IsEmpty() || !m_text.IsEmpty())
            m_text = other.m_text;
        if (!other.m_curveKeys.IsEmpty() || !m_curveKeys.IsEmpty())
            m_curveKeys = other.m_curveKeys;
        if (!other.m_gradient.colorStops.IsEmpty() || !other.m_gradient.alphaStops.IsEmpty() ||
            !m_gradient.colorStops.IsEmpty() || !m_gradient.alphaStops.IsEmpty() ||
            other.m_gradient.interpolation != m_gradient.interpolation)
            m_gradient = other.m_gradient;
        return *this;
    }

    ModelValue::ModelValue(ModelValue&& other) noexcept
        : m_kind(other.m_kind), m_bool(other.m_bool), m_integer(other.m_integer), m_number(other.m_number),
          m_text(std::move(other.m_text)), m_color(other.m_color), m_curveKeys(std::move(other.m_curveKeys)),
          m_gradient(std::move(other.m_gradient))
    {
        // The moved members are left empty by their own moves; only the plain fields remain.
        other.m_kind = ModelValueKind::None;
        other.m_bool = false;
        other.m_integer = 0;
        other.m_number = 0.0;
        other.m_color = core::Color();
    }

    ModelValue& ModelValue::operator=(ModelValue&& other) noexcept
    {
        if (this != &other)
        {
            m_kind = other.m_kind;
            m_bool = other.m_bool;
            m_integer = other.m_integer;
            m_number = other.m_number;
            m_text = std::move(other.m_text);
            m_color = other.m_color;
            m_curveKeys = std::move(other.m_curveKeys);
            m_gradient = std::move(other.m_gradient);
            other.m_kind = ModelValueKind::None;
            other.m_bool = false;
            other.m_integer = 0;
            other.m_number = 0.0;
            // Text and keys are emptied here by hand; m_gradient was already emptied by its own
            // move assignment.
            other.m_text.Clear();
            other.m_color = core::Color();
            other.m_curveKeys.Clear();
        }
        return *this;
    }

    // Only Bool and Integer can be true: a Number of 1.0 or the text "true" gives false.
    bool ModelValue::AsBool() const
    {
        if (m_kind == ModelValueKind::Bool)
            return m_bool;
        return m_kind == ModelValueKind::Integer && m_integer != 0;
    }

    // Numbers are cut towards zero, 2.9 to 2 and -2.9 to -2. NaN and the remaining kinds, Bool
    // included, give 0.
    i64 ModelValue::AsInteger() const
    {
        if (m_kind == ModelValueKind::Integer)
            return m_integer;
        if (m_kind != ModelValueKind::Number || std::isnan(m_number))
            return 0;
        // Saturates at the ends of the range instead of overflowing.
        if (m_number >= kTwoTo63)
            return INT64_MAX;
        if (m_number <= -kTwoTo63)
            return INT64_MIN;
        return static_cast<i64>(m_number);
    }

    // Integers past 2^53 may be rounded here, which is why the total order compares them without
    // this conversion.
    f64 ModelValue::AsNumber() const
    {
        if (m_kind == ModelValueKind::Number)
            return m_number;
        return m_kind == ModelValueKind::Integer ? static_cast<f64>(m_integer) : 0.0;
    }

    // Also the way values become row texts: ListItemModel's SetData and Drop store what this
    // returns. None gives an empty text.
    core::WideString ModelValue::ToText() const
    {
        core::WideString out;
        switch (m_kind)
        {
        case ModelValueKind::None:
            break;
        case ModelValueKind::Bool:
            out = core::StringView(m_bool ? "true" : "false");
            break;
        case ModelValueKind::Integer:
            if (m_integer < 0)
                out.AppendChar('-');
            // The magnitude as unsigned, so the smallest value keeps all its digits.
            AppendUnsigned(out, m_integer < 0 ? 0 - static_cast<u64>(m_integer) : static_cast<u64>(m_integer));
            break;
        case ModelValueKind::Number:
        {
            // Numbers get up to three decimals, cut and not rounded, without trailing zeros: 2.0
            // gives "2" and 0.0625 gives "0.062".
            f64 magnitude = std::fabs(m_number);
            // Not finite, or too large for the integer part: the general number text.
            if (!std::isfinite(m_number) || magnitude >= kTwoTo63)
            {
                out.AppendFormat("{}", m_number);
                break;
            }
            if (m_number < 0.0)
                out.AppendChar('-');
            f64 whole = std::trunc(magnitude);
            AppendUnsigned(out, static_cast<u64>(whole));
            f64 rest = magnitude - whole;
            char digits[3];
            usize count = 0;
            // Takes one decimal per step, and count remembers the last one that is not zero. For
            // 0.25 the digits are 2, 5, 0 and count ends at 2, so ".25" is written; a count of
            // zero leaves out the point as well.
            for (usize i = 0; i < 3; ++i)
            {
                rest *= 10.0;
                f64 digit = std::trunc(rest);
                rest -= digit;
                digits[i] = static_cast<char>('0' + static_cast<i32>(digit));
                if (digit != 0.0)
                    count = i + 1;
            }
            if (count > 0)
            {
                out.AppendChar('.');
                for (usize i = 0; i < count; ++i)
                    out.AppendChar(digits[i]);
            }
            break;
        }
        case ModelValueKind::Text:
            out = m_text;
            break;
        case ModelValueKind::Color:
        {
            static const char kHex[] = "0123456789ABCDEF";
            u32 packed = m_color.ToRGBA8();
            out.AppendChar('#');
            // Eight hex digits, highest four bits first, so leading zeros are kept and the text
            // has a fixed length.
            for (i32 shift = 28; shift >= 0; shift -= 4)
                out.AppendChar(kHex[(packed >> shift) & 15u]);
            break;
        }
        case ModelValueKind::Curve:
            out.AppendFormat("{} keys", static_cast<u64>(m_curveKeys.Size()));
            break;
        case ModelValueKind::Gradient:
            out.AppendFormat("{} colours, {} alphas", static_cast<u64>(m_gradient.colorStops.Size()),
                             static_cast<u64>(m_gradient.alphaStops.Size()));
            break;
        }
        return out;
    }

    // Not an order to sort by: a NaN gives 1 from whichever side the comparison is made.
    // SortCompare uses the total order instead.
    i32 ModelValue::Compare(const ModelValue& other) const { return CompareAs(other, false); }

    i32 ModelValue::SortCompare(const ModelValue& other) const { return CompareAs(other, true); }

    // Integer and Number compare with each other by value; other pairs of different kinds are
    // ordered by kind alone. With total set, NaN has a fixed place and integers are never rounded.
    i32 ModelValue::CompareAs(const ModelValue& other, bool total) const
    {
        bool numeric = (m_kind == ModelValueKind::Integer || m_kind == ModelValueKind::Number) &&
                       (other.m_kind == ModelValueKind::Integer || other.m_kind == ModelValueKind::Number);
        if (numeric && m_kind != other.m_kind)
        {
            // For a Number on the left the sides are swapped and the sign turned: 2.5 against 2
            // asks for 2 against 2.5, gets -1 and returns 1.
            if (total)
                return m_kind == ModelValueKind::Integer ? CompareIntegerToDouble(m_integer, other.m_number)
                                                         : -CompareIntegerToDouble(other.m_integer, m_number);
            // Here the integer is converted, so 2^53 + 1 and the double 2^53 compare as equal.
            f64 a = AsNumber();
            f64 b = other.AsNumber();
            if (a < b)
                return -1;
            return a == b ? 0 : 1;
        }
        // The place in the enumeration decides, so a column of mixed values sorts into groups by
        // kind.
        if (m_kind != other.m_kind)
            return static_cast<i32>(m_kind) < static_cast<i32>(other.m_kind) ? -1 : 1;
        switch (m_kind)
        {
        case ModelValueKind::None:
            return 0;
        case ModelValueKind::Bool:
            // False comes before true.
            return m_bool == other.m_bool ? 0 : (other.m_bool ? -1 : 1);
        case ModelValueKind::Integer:
            return CompareNumbers(m_integer, other.m_integer);
        case ModelValueKind::Number:
            return total ? CompareDoubles(m_number, other.m_number) : CompareNumbers(m_number, other.m_number);
        case ModelValueKind::Text:
        {
            core::StringView a = m_text.View();
            core::StringView b = other.m_text.View();
            // Byte by byte over the shared length, then the shorter text first: "ab" comes before
            // "abc", and "Z" (90) before "a" (97). Bytes are taken as unsigned, otherwise those
            // from 0x80 up could sort ahead of plain letters.
            usize n = a.Size() < b.Size() ? a.Size() : b.Size();
            for (usize i = 0; i < n; ++i)
            {
                u8 x = static_cast<u8>(a.Data()[i]);
                u8 y = static_cast<u8>(b.Data()[i]);
                if (x != y)
                    return x < y ? -1 : 1;
            }
            return CompareNumbers(a.Size(), b.Size());
        }
        case ModelValueKind::Color:
        {
            const core::Color& a = m_color;
            const core::Color& b = other.m_color;
            // Red decides first, then green, blue and alpha.
            return CompareSeries({a.r, a.g, a.b, a.a}, {b.r, b.g, b.b, b.a}, total);
        }
        case ModelValueKind::Curve:
        {
            // Fewer keys come first whatever they hold; past this test both arrays can share one
            // index.
            if (m_curveKeys.Size() != other.m_curveKeys.Size())
                return m_curveKeys.Size() < other.m_curveKeys.Size() ? -1 : 1;
            for (usize i = 0; i < m_curveKeys.Size(); ++i)
            {
                const core::CurveKey& a = m_curveKeys[i];
                const core::CurveKey& b = other.m_curveKeys[i];
                i32 order = CompareSeries({a.time, a.value, a.tangentIn, a.tangentOut, static_cast<f64>(a.interpolation),
                                           static_cast<f64>(a.tangentMode)},
                                          {b.time, b.value, b.tangentIn, b.tangentOut, static_cast<f64>(b.interpolation),
                                           static_cast<f64>(b.tangentMode)},
                                          total);
                if (order != 0)
                    return order;
            }
            return 0;
        }
        case ModelValueKind::Gradient:
        {
            const ColorGradient& a = m_gradient;
            const ColorGradient& b = other.m_gradient;
            // The interpolation and the numbers of stops are compared first. The loops below run
            // only while the order is still 0, so both sides have equally many stops by then.
            i32 order = CompareSeries({static_cast<f64>(a.interpolation), static_cast<f64>(a.colorStops.Size()),
                                       static_cast<f64>(a.alphaStops.Size())},
                                      {static_cast<f64>(b.interpolation), static_cast<f64>(b.colorStops.Size()),
                                       static_cast<f64>(b.alphaStops.Size())},
                                      total);
            for (usize i = 0; order == 0 && i < a.colorStops.Size(); ++i)
            {
                const core::GradientColorStop& x = a.colorStops[i];
                const core::GradientColorStop& y = b.colorStops[i];
                order = CompareSeries({x.time, x.color.r, x.color.g, x.color.b, x.color.a},
                                      {y.time, y.color.r, y.color.g, y.color.b, y.color.a}, total);
            }
            for (usize i = 0; order == 0 && i < a.alphaStops.Size(); ++i)
                order = CompareSeries({a.alphaStops[i].time, a.alphaStops[i].alpha},
                                      {b.alphaStops[i].time, b.alphaStops[i].alpha}, total);
            return order;
        }
        }
        return 0;
    }

    // ---- RowKeys ----

    // The map holds every live key; its rows are right for the rows below m_validBelow and are
    // entered again from there when a key past it is looked for. Inserts and removals lower the
    // mark to where they happened and touch the map for their own keys only.

    void RowKeys::Reset(usize n)
    {
        // m_nextKey carries on instead of starting again, so a key handed out before the reset
        // finds no row afterwards and cannot name a new one by accident.
        m_keys.Clear();
        m_rowOfKey.Clear();
        // Sized once for every key (under three quarters full), not grown step by step.
        usize capacity = 16;
        // Doubles until the keys fill less than three quarters. For 12 keys, 16 * 3 = 48 is not
        // above 12 * 4 + 4 = 52, so the capacity becomes 32; for 10 keys, 48 is above 44 and 16 is
        // enough.
        while (capacity * 3 <= n * 4 + 4)
            capacity <<= 1;
        if (m_rowOfKey.Capacity() < capacity)
            m_rowOfKey.Rehash(capacity);
        for (usize i = 0; i < n; ++i)
        {
            m_rowOfKey.InsertOrAssign(m_nextKey, static_cast<u32>(i));
            m_keys.PushBack(u64(m_nextKey++));
        }
        m_validBelow = n;
        // m_entered counts the row entries written into the map, a measure of the work the lazy
        // scheme does.
        m_entered += n;
    }

    void RowKeys::InsertNew(usize row)
    {
        Insert(row, m_nextKey++);
    }

    // The mark only goes down here; FindRow raises it again after renumbering, and Reset sets it
    // anew.
    void RowKeys::Lower(usize row)
    {
        if (row < m_validBelow)
            m_validBelow = row;
    }

    // The key must not be live already, as the map holds one row for each key. A row past the end
    // is taken as the end. The rows behind it keep their old map entries until FindRow needs them.
    void RowKeys::Insert(usize row, u64 key)
    {
        if (row > m_keys.Size())
            row = m_keys.Size();
        m_keys.Insert(row, u64(key));
        m_rowOfKey.InsertOrAssign(key, static_cast<u32>(row));
        ++m_entered;
        Lower(row);
    }

    // Hands out a key that has no row yet; the caller places it with InsertKeys, as
    // ListItemModel::Drop does.
    u64 RowKeys::TakeFreshKey() { return m_nextKey++; }

    void RowKeys::InsertKeys(usize row, core::Span<const u64> keys)
    {
        if (row > m_keys.Size())
            row = m_keys.Size();
        const usize before = m_keys.Size();
        m_keys.Resize(before + keys.Size());
        // Goes from the back so that no key is overwritten before it has moved. Two keys put in at
        // row 1 of three rows send row 2 to 4 and row 1 to 3, and then fill rows 1 and 2.
        for (usize i = before; i > row; --i)
            m_keys[i - 1 + keys.Size()] = m_keys[i - 1];
        for (usize i = 0; i < keys.Size(); ++i)
        {
            m_keys[row + i] = keys[i];
            m_rowOfKey.InsertOrAssign(keys[i], static_cast<u32>(row + i));
        }
        m_entered += keys.Size();
        Lower(row);
    }

    // The destination counts after the removal: moving row 0 to 2 in A, B, C gives B, C, A. The
    // key stays live, so the map is left alone apart from the lowered mark.
    void RowKeys::Move(usize from, usize to)
    {
        if (from >= m_keys.Size())
            return;
        const u64 key = m_keys[from];
        m_keys.RemoveAt(from);
        if (to > m_keys.Size())
            to = m_keys.Size();
        m_keys.Insert(to, u64(key));
        // Every row between the two places moved by one.
        Lower(from < to ? from : to);
    }

    void RowKeys::Remove(usize row)
    {
        if (row >= m_keys.Size())
            return;
        // Erased from the map first, since the key is read from the row that the next line
        // removes.
        m_rowOfKey.Erase(m_keys[row]);
        m_keys.RemoveAt(row);
        Lower(row);
    }

    // The rows must be ascending and without repeats, because next advances only on a match: with
    // 1, 1, 3 it would stay at the second 1 and row 3 would be kept.
    void RowKeys::RemoveRows(core::Span<const u32> rows)
    {
        usize write = 0;
        usize next = 0;
        for (usize read = 0; read < m_keys.Size(); ++read)
        {
            if (next < rows.Size() && rows[next] == read)
            {
                m_rowOfKey.Erase(m_keys[read]);
                ++next;
                continue;
            }
            m_keys[write++] = m_keys[read];
        }
        m_keys.Resize(write);
        // Rows before the first removed one have not moved, so their entries stay right.
        if (!rows.IsEmpty())
            Lower(rows[0]);
    }

    i64 RowKeys::KeyAt(usize row) const
    {
        return row < m_keys.Size() ? static_cast<i64>(m_keys[row]) : -1;
    }

    bool RowKeys::Contains(u64 key) const { return m_rowOfKey.Contains(key); }

    // A stored row below the mark is right and is returned at once; one at or past it may be out
    // of date. After an insert at row 2 of five, a key in row 1 is answered directly, while one
    // behind the insert makes rows 2 to 5 be entered again and raises the mark to 6.
    i32 RowKeys::FindRow(u64 key)
    {
        const u32* row = m_rowOfKey.Find(key);
        if (row == nullptr)
            return -1;
        if (*row >= m_validBelow)
        {
            for (usize r = m_validBelow; r < m_keys.Size(); ++r)
                m_rowOfKey.InsertOrAssign(m_keys[r], static_cast<u32>(r));
            m_entered += m_keys.Size() - m_validBelow;
            m_validBelow = m_keys.Size();
            // Looked up again, because the assignments above have changed the stored row and may
            // have moved the map's entries.
            row = m_rowOfKey.Find(key);
        }
        return row != nullptr ? static_cast<i32>(*row) : -1;
    }

    // ---- ListModelObserver ----

    void ListModelObserver::OnRowsInserted(const ModelIndex&, i32, i32) { OnModelReset(); }
    // As with inserted rows, a change the observer does not handle in detail arrives as a reset,
    // so an observer that implements OnModelReset alone still hears about each of them.
    void ListModelObserver::OnRowsRemoved(const ModelIndex&, i32, i32) { OnModelReset(); }
    void ListModelObserver::OnRowsMoved(const ModelIndex&, i32, i32, i32) { OnModelReset(); }
    void ListModelObserver::OnDataChanged(const ModelIndex&, i32, i32) { OnModelReset(); }

    // ---- ListModel defaults ----

    core::WideString ListModel::HeaderText(i32) const { return core::WideString(); }

    // Without an id from the model the row number serves as key. Such a key belongs to the place
    // and not the row, so after an insert it names a different row.
    i64 ListModel::GetKey(const ModelIndex& index) const
    {
        if (!index.IsValid())
            return -1;
        return index.id >= 0 ? index.id : index.row;
    }

    // Looks through the top-level rows one by one and does not go into children. The bound on row
    // is there because Index takes an i32.
    ModelIndex ListModel::FindKey(i64 key)
    {
        const ModelIndex root;
        for (u64 row = 0; row < RowCount(root) && row <= static_cast<u64>(INT32_MAX); ++row)
        {
            ModelIndex index = Index(static_cast<i32>(row), 0, root);
            if (GetKey(index) == key)
                return index;
        }
        return ModelIndex();
    }

    // Together these defaults make a flat, read-only list: rows can be selected but not edited,
    // sorted, dropped on or removed, and none has a parent.
    bool ListModel::IsEditable(const ModelIndex&) const { return false; }
    bool ListModel::IsSelectable(const ModelIndex&) const { return true; }
    bool ListModel::SetData(const ModelIndex&, const ModelValue&) { return false; }
    bool ListModel::Sort(i32, i32) { return false; }
    DropEffect ListModel::CanDrop(const ModelDropRequest&, core::WideString&) { return DropEffect::None; }
    bool ListModel::Drop(const ModelDropRequest&) { return false; }
    bool ListModel::RemoveKeys(core::Span<const u64>) { return false; }
    ModelIndex ListModel::Index(i32 row, i32 column, const ModelIndex&) const { return ModelIndex{row, column, -1}; }
    ModelIndex ListModel::Parent(const ModelIndex&) const { return ModelIndex(); }
    bool ListModel::HasChildren(const ModelIndex& index) const { return RowCount(index) != 0; }

    // Holds a plain pointer, so an observer must be removed before it is destroyed. One added
    // twice is told twice and has to be removed twice.
    void ListModel::AddObserver(ListModelObserver* observer)
    {
        if (observer != nullptr)
            m_observers.PushBack(observer);
    }

    // Takes out the first match only; an observer that is not registered is ignored.
    void ListModel::RemoveObserver(ListModelObserver* observer)
    {
        for (usize i = 0; i < m_observers.Size(); ++i)
        {
            if (m_observers[i] == observer)
            {
                m_observers.RemoveAt(i);
                return;
            }
        }
    }

    // The count is taken afresh before each call: an observer may unregister from inside.
    void ListModel::NotifyModelReset()
    {
        for (usize i = 0; i < m_observers.Size(); ++i)
            m_observers[i]->OnModelReset();
    }

    void ListModel::NotifyRowsInserted(const ModelIndex& parent, i32 first, i32 count)
    {
        for (usize i = 0; i < m_observers.Size(); ++i)
            m_observers[i]->OnRowsInserted(parent, first, count);
    }

    void ListModel::NotifyRowsRemoved(const ModelIndex& parent, i32 first, i32 count)
    {
        for (usize i = 0; i < m_observers.Size(); ++i)
            m_observers[i]->OnRowsRemoved(parent, first, count);
    }

    // The keys are a view of the caller's storage, so observers can use them only during this
    // call. The known flag tells a removal with keys from one sent through the other overload.
    void ListModel::NotifyRowsRemoved(const ModelIndex& parent, i32 first, i32 count, core::Span<const i64> removedKeys)
    {
        // An observer may remove more rows while it hears: the outer removal's keys come back after.
        const core::Span<const i64> outerKeys = m_removedKeys;
        const bool outerKnown = m_removedKeysKnown;
        m_removedKeys = removedKeys;
        m_removedKeysKnown = true;
        for (usize i = 0; i < m_observers.Size(); ++i)
            m_observers[i]->OnRowsRemoved(parent, first, count);
        m_removedKeys = outerKeys;
        m_removedKeysKnown = outerKnown;
    }

    void ListModel::NotifyRowsMoved(const ModelIndex& parent, i32 first, i32 count, i32 destination)
    {
        for (usize i = 0; i < m_observers.Size(); ++i)
            m_observers[i]->OnRowsMoved(parent, first, count, destination);
    }

    void ListModel::NotifyDataChanged(const ModelIndex& parent, i32 first, i32 count)
    {
        for (usize i = 0; i < m_observers.Size(); ++i)
            m_observers[i]->OnDataChanged(parent, first, count);
    }

    // Tests against the top level only. The sign is checked before the cast, as a negative row
    // would turn into a huge unsigned number.
    bool ListModel::IsValidCell(const ModelIndex& index) const
    {
        return index.row >= 0 && static_cast<u64>(index.row) < RowCount(ModelIndex()) && index.column >= 0 &&
               static_cast<u64>(index.column) < ColumnCount();
    }

    // ---- script methods ----

    ListModel::~ListModel()
    {
        // Gives the rows this model was charged for back to the ledger that other models may
        // share.
        if (m_scriptRows)
            m_scriptRows->rows -= m_chargedRows;
    }

    void ListModel::AttachScriptRowLedger(core::Ref<ScriptRowLedger> ledger)
    {
        // The old ledger gets its rows back first. m_chargedRows then has to be 0, so that the
        // sync adds the full row count to the new ledger and not just a difference.
        if (m_scriptRows)
            m_scriptRows->rows -= m_chargedRows;
        m_chargedRows = 0;
        m_scriptRows = static_cast<core::Ref<ScriptRowLedger>&&>(ledger);
        SyncScriptRows();
    }

    // Replaces this model's earlier share instead of adding to it, so extra calls do no harm: with
    // 50 rows in the ledger, 10 of them charged here and 12 now present, it becomes 52. It has to
    // run after a change of the row count or the texts.
    void ListModel::SyncScriptRows()
    {
        const u64 now = m_itemModel != nullptr ? m_itemModel->GetRowCount() : 0;
        if (m_scriptRows)
            m_scriptRows->rows = m_scriptRows->rows - m_chargedRows + now;
        m_chargedRows = now;
        // A script-made model's row texts are all its GUI's script texts, however they came.
        if (m_itemModel != nullptr)
            m_scriptModel.SetBytes(m_itemModel->GetTextBytes());
    }

    // Says whether the given rows and bytes may be added while the replaced bytes go away. Zero
    // rows skips the row cap, which suits callers that replace a text or have already asked
    // ScriptRowsFit. It adds nothing to the model.
    bool ListModel::ScriptCopyFits(u64 rows, u64 replaced, u64 bytes)
    {
        if (rows > 0 && m_scriptRows && !ScriptRowsFit(rows))
        {
            ScriptRowLedger* ledger = m_scriptRows.Get();
            // Only the first refusal is logged, so a script that keeps trying does not fill the
            // log.
            if (ledger != nullptr && ledger->FirstRefusal(ScriptCap::Rows))
                core::Log(core::LogLevel::Warning, "GUI", "script-made models may hold at most {} rows", Gui::kMaxScriptModelRows);
            return false;
        }
        const u64 held = m_scriptModel.bytes;
        // With 100 bytes held, 30 replaced and 50 new, 120 is asked for. Limiting replaced to held
        // keeps the unsigned subtraction from wrapping below zero.
        return Gui::ScriptTextFits(m_scriptModel.ledger.Get(), held, held - (replaced < held ? replaced : held) + bytes);
    }

    bool ListModel::ScriptRowsFit(u64 extra)
    {
        // Brings the ledger up to date before it is read. Without a ledger the cap applies to this
        // model's own rows; reaching the maximum exactly is allowed.
        SyncScriptRows();
        const u64 held = m_scriptRows ? m_scriptRows->rows : m_chargedRows;
        return held + extra <= Gui::kMaxScriptModelRows;
    }

    // A script-made model's row texts count in bytes against its GUI's script texts: the model
    // counts the bytes of its rows however they arrive, and the ledger follows each change.
    core::ErrorCode ListModel::ScriptAdd(core::StringView text)
    {
        // m_itemModel is set by ListItemModel's constructor. On a model without it the script
        // methods do nothing, and the ones returning a code report Ok.
        if (m_itemModel == nullptr)
            return core::ErrorCode::Ok;
        // Both caps are checked before the row is added, so a refused call leaves the model
        // unchanged. Append does not check them, and rows added by native code are not held back.
        if (!ScriptRowsFit(1) || !ScriptCopyFits(0, 0, text.Size()))
            return core::ErrorCode::OutOfMemory;
        m_itemModel->Append(text);
        return core::ErrorCode::Ok;
    }

    core::ErrorCode ListModel::ScriptInsert(i32 index, core::StringView text)
    {
        if (m_itemModel == nullptr)
            return core::ErrorCode::Ok;
        if (!ScriptRowsFit(1) || !ScriptCopyFits(0, 0, text.Size()))
            return core::ErrorCode::OutOfMemory;
        // A negative index means the front; one past the end is brought back to the end by Insert.
        m_itemModel->Insert(index < 0 ? 0 : static_cast<usize>(index), text);
        return core::ErrorCode::Ok;
    }

    void ListModel::ScriptRemove(i32 index)
    {
        if (m_itemModel != nullptr && index >= 0 && static_cast<usize>(index) < m_itemModel->GetRowCount())
            m_itemModel->RemoveAt(static_cast<usize>(index));
        SyncScriptRows();
    }

    core::ErrorCode ListModel::ScriptSet(i32 index, core::StringView text)
    {
        // An index outside the rows is ignored and still reports Ok, so a script sees an error
        // only when a cap is reached.
        if (m_itemModel == nullptr || index < 0 || static_cast<usize>(index) >= m_itemModel->GetRowCount())
            return core::ErrorCode::Ok;
        // The old text's bytes are credited: putting 12 bytes in place of 10 needs room for 2
        // more.
        const u64 before = m_itemModel->GetRowText(static_cast<usize>(index)).Size();
        if (!ScriptCopyFits(0, before, text.Size()))
            return core::ErrorCode::OutOfMemory;
        m_itemModel->SetRowText(static_cast<usize>(index), text);
        return core::ErrorCode::Ok;
    }

    core::WideString ListModel::ScriptGet(i32 index) const
    {
        if (m_itemModel == nullptr || index < 0)
            return core::WideString();
        // An index past the end gives an empty text through GetRowText.
        return core::WideString(m_itemModel->GetRowText(static_cast<usize>(index)));
    }

    i32 ListModel::ScriptCount() const
    {
        if (m_itemModel == nullptr)
            return 0;
        u64 count = m_itemModel->RowCount(ModelIndex());
        // Held at INT32_MAX, since a larger count would not fit the signed result.
        return count > static_cast<u64>(INT32_MAX) ? INT32_MAX : static_cast<i32>(count);
    }

    void ListModel::ScriptClear()
    {
        if (m_itemModel != nullptr)
            m_itemModel->Clear();
        SyncScriptRows();
    }

    namespace
    {
        // The script constructor: no arguments, a text list answering as "ListModel"; none past
        // the GUI's Gui::kMaxScriptModels live ones (OutOfMemory).
        core::Result<core::Variant> MakeScriptListModel(core::Span<core::Variant> args)
        {
            if (args.Size() != 0)
                return core::ErrorCode::InvalidArgument;
            // The ledger belongs to the script that is calling right now, so it has to be fetched
            // here; without one the model is made but not charged.
            ScriptRowLedger* ledger = Gui::CurrentScriptLedger();
            if (!Gui::ScriptMayHoldAnother(ledger, &ScriptRowLedger::models, Gui::kMaxScriptModels, ScriptCap::Models, "list models"))
                return core::ErrorCode::OutOfMemory;
            core::Ref<ListModel> model(core::MakeRef<ListItemModel>(core::DefaultAllocator()));
            // It and its rows count against the calling script's GUI.
            if (model && ledger != nullptr)
            {
                model->ChargeScriptModel(ledger);
                model->AttachScriptRowLedger(core::Ref<ScriptRowLedger>(ledger));
            }
            // The reference is typed as ListModel to match the type information given beside it.
            return core::Variant(model, core::TypeInfoOf<ListModel>());
        }
    } // namespace

    void ListModel::DescribeType(core::TypeBuilder<ListModel>& type)
    {
        type.Base<core::Object>();
        ScriptMethod<&ListModel::ScriptAdd>(type, "add");
        ScriptMethod<&ListModel::ScriptInsert>(type, "insert");
        ScriptMethod<&ListModel::ScriptRemove>(type, "remove");
        ScriptMethod<&ListModel::ScriptSet>(type, "set");
        // get and count change nothing, so they are registered as queries.
        ScriptMethod<&ListModel::ScriptGet>(type, "get", kScriptQuery);
        ScriptMethod<&ListModel::ScriptCount>(type, "count", kScriptQuery);
        ScriptMethod<&ListModel::ScriptClear>(type, "clear");
        type            .ConstructorEntry(core::ConstructorInfo{nullptr, 0, &MakeScriptListModel});
    }

    // ---- ListItemModel ----

    namespace
    {
        // Adds up all rows again, for use where many change at once; edits of a single row adjust
        // m_textBytes by the difference.
        template <class Rows>
        u64 BytesOf(const Rows& rows)
        {
            u64 bytes = 0;
            for (usize i = 0; i < rows.Size(); ++i)
                bytes += rows[i].Size();
            return bytes;
        }
    } // namespace

    ListItemModel::ListItemModel(core::Array<core::WideString> rows) : m_rows(std::move(rows))
    {
        // This opens the script methods of the base class, which reach the rows through
        // m_itemModel.
        m_itemModel = this;
        m_rowKeys.Reset(m_rows.Size());
        m_textBytes = BytesOf(m_rows);
    }

    // The list is flat: only the invalid root index has rows, and asking for the children of a row
    // gives 0.
    u64 ListItemModel::RowCount(const ModelIndex& parent) const
    {
        return parent.IsValid() ? 0 : m_rows.Size();
    }

    // Sorting uses the displayed text. Other roles and cells outside the list give a value of kind
    // None.
    ModelValue ListItemModel::Data(const ModelIndex& index, u32 role) const
    {
        if (!IsValidCell(index) || (role != modelrole::kDisplay && role != modelrole::kSort))
            return ModelValue();
        return ModelValue(m_rows[static_cast<usize>(index.row)].View());
    }

    // Overrides the row-number key of the base class with one that stays with the row through
    // inserts and moves.
    i64 ListItemModel::GetKey(const ModelIndex& index) const
    {
        return index.IsValid() ? m_rowKeys.KeyAt(static_cast<usize>(index.row)) : -1;
    }

    ModelIndex ListItemModel::FindKey(i64 key)
    {
        // Negative keys mean no row, and the cast would turn them into large unsigned ones.
        i32 row = key < 0 ? -1 : m_rowKeys.FindRow(static_cast<u64>(key));
        return row < 0 ? ModelIndex() : ModelIndex{row, 0, -1};
    }

    bool ListItemModel::IsEditable(const ModelIndex& index) const
    {
        return m_editable && IsValidCell(index);
    }

    // A value of any kind is stored as its text, so the number 2.50 becomes "2.5". The row keeps
    // its key, and SetRowText tells the observers.
    bool ListItemModel::SetData(const ModelIndex& index, const ModelValue& value)
    {
        if (!IsEditable(index))
            return false;
        core::WideString text = value.ToText();
        // An edit of a script-made model's row replaces its text within the GUI's script texts.
        if (!ScriptCopyFits(0, m_rows[static_cast<usize>(index.row)].Size(), text.Size()))
            return false;
        SetRowText(static_cast<usize>(index.row), text.View());
        return true;
    }

    // Accepts rows from a model or a text payload, placed between rows; dropping onto a row is
    // refused, as rows have no children. The reason is filled in only for a refused link.
    DropEffect ListItemModel::CanDrop(const ModelDropRequest& request, core::WideString& reason)
    {
        if (request.position == DropPosition::On)
            return DropEffect::None;
        bool rows = request.sourceModel != nullptr && request.sourceKeys.Size() > 0;
        bool text = request.payload != nullptr && request.payload->type.View() == core::StringView("text");
        if (!rows && !text)
            return DropEffect::None;
        if (request.effect == DropEffect::Link)
        {
            reason = core::StringView("A list cannot link its rows");
            return DropEffect::None;
        }
        return text ? DropEffect::Copy : request.effect;
    }

    // Rows from this model with the Move effect are taken out and put back with their keys; in
    // other cases the texts are copied in under fresh keys and the source loses nothing here. The
    // work runs in stages: find the rows, read their texts, check the caps, and only then change
    // the list.
    bool ListItemModel::Drop(const ModelDropRequest& request)
    {
        core::WideString reason;
        if (CanDrop(request, reason) == DropEffect::None)
            return false;
        // Without a target the rows go to the end. Before row 2 means 2, and after it means 3.
        usize at = m_rows.Size();
        if (request.target.IsValid())
            at = static_cast<usize>(request.target.row) + (request.position == DropPosition::Before ? 0 : 1);

        if (request.sourceModel != nullptr && request.sourceKeys.Size() > 0)
        {
            ListModel* source = request.sourceModel;
            bool inside = source == this && request.effect == DropEffect::Move;
            // Every key is looked up before anything changes, so the source's key map is
            // rebuilt at most once.
            core::Array<u32> rows;
            for (usize i = 0; i < request.sourceKeys.Size(); ++i)
            {
                u64 key = request.sourceKeys[i];
                // FindKey takes a signed key, and a larger one would turn negative. Such keys, and
                // those the source does not know, are left out.
                if (key > static_cast<u64>(INT64_MAX))
                    continue;
                ModelIndex found = source->FindKey(static_cast<i64>(key));
                if (found.IsValid())
                    rows.PushBack(static_cast<u32>(found.row));
            }
            // Ascending, and a row named twice (a repeated key) taken once: it must not delete a
            // neighbour or copy a text twice. One sort whatever order the keys came in.
            // The sort's compares count as the drop's work, so a sort that grows past n log n shows.
            std::sort(rows.begin(), rows.end(), [this](u32 a, u32 b) {
                ++m_dropWork;
                return a < b;
            });
            // Sorting has put repeats side by side, so comparing with the last kept row is enough:
            // 1, 1, 4 becomes 1, 4. RemoveRows depends on this form.
            usize unique = 0;
            for (usize i = 0; i < rows.Size(); ++i)
            {
                if (unique == 0 || rows[unique - 1] != rows[i])
                    rows[unique++] = rows[i];
            }
            rows.Resize(unique);

            // Texts and keys are read before anything is removed, because the source may be this
            // very model.
            core::Array<core::WideString> texts;
            core::Array<i64> keys;
            u64 bytes = 0;
            for (usize i = 0; i < rows.Size(); ++i)
            {
                ModelIndex index{static_cast<i32>(rows[i]), 0, -1};
                texts.PushBack(source->Data(index, modelrole::kDisplay).ToText());
                keys.PushBack(source->GetKey(index));
                bytes += texts.Back().Size();
            }
            // Rows copied in count against the caps of the model's ledgers; a move inside keeps
            // what it holds. A refused drop changes nothing.
            if (!inside && !ScriptCopyFits(texts.Size(), 0, bytes))
                return false;
            // Only rows copied in add bytes; a move inside takes out and puts back the same texts.
            if (!inside)
                m_textBytes += bytes;
            if (inside)
            {
                // Removed in one pass; each removed row before the insertion point moves it up.
                usize before = 0;
                for (usize i = 0; i < rows.Size(); ++i)
                {
                    // Moving rows 0 and 1 to place 4 of 0, 1, 2, 3, 4 counts two rows before it,
                    // so the place becomes 2 in the remaining 2, 3, 4 and the result is 2, 3, 0,
                    // 1, 4.
                    if (rows[i] < at)
                        ++before;
                }
                usize write = 0;
                usize next = 0;
                for (usize read = 0; read < m_rows.Size(); ++read)
                {
                    if (next < rows.Size() && rows[next] == read)
                    {
                        ++next;
                        continue;
                    }
                    // Rows ahead of the first removed one are already in place, and a text must
                    // not be moved onto itself.
                    if (write != read)
                        m_rows[write] = std::move(m_rows[read]);
                    ++write;
                }
                m_rows.Resize(write);
                m_rowKeys.RemoveRows(rows.AsSpan());
                at -= before;
            }
            // A target past the last row is brought back to the end before the splice uses it.
            if (at > m_rows.Size())
                at = m_rows.Size();
            // One splice of texts and keys: a row-by-row insert would shift the tail once per row.
            core::Array<u64> newKeys;
            newKeys.Reserve(keys.Size());
            // A moved row keeps its key, so whatever remembers rows by key can still find it.
            // RemoveRows has taken these keys out of the map, and InsertKeys enters them again.
            for (usize i = 0; i < keys.Size(); ++i)
                newKeys.PushBack(inside && keys[i] >= 0 ? static_cast<u64>(keys[i]) : m_rowKeys.TakeFreshKey());
            // The tail moves back once to open the gap the texts fill.
            const usize before = m_rows.Size();
            m_rows.Resize(before + texts.Size());
            // From the back, as in RowKeys::InsertKeys, so that no text is overwritten before it
            // has moved.
            for (usize i = before; i > at; --i)
                m_rows[i - 1 + texts.Size()] = std::move(m_rows[i - 1]);
            for (usize i = 0; i < texts.Size(); ++i)
                m_rows[at + i] = std::move(texts[i]);
            // The work grows with the tail behind the insertion point plus the texts put in.
            m_dropWork += (before - at) + texts.Size();
            m_rowKeys.InsertKeys(at, newKeys.AsSpan());
        }
        else
        {
            core::WideString text;
            // CanDrop has accepted the request and there are no rows, so the payload is present. A
            // text held in its value wins over its plain text field.
            const core::WideString* held = request.payload->value.TryGet<core::WideString>();
            text = held != nullptr ? *held : request.payload->text;
            if (!ScriptCopyFits(1, 0, text.Size()))
                return false;
            if (at > m_rows.Size())
                at = m_rows.Size();
            // Counted before the next line, which moves the text away and with it its size.
            m_textBytes += text.Size();
            m_rows.Insert(at, std::move(text));
            m_rowKeys.InsertNew(at);
        }
        // Rows, keys and byte total agree by now, so the ledger takes the final numbers and
        // observers called next can read the model.
        SyncScriptRows();
        NotifyModelReset();
        return true;
    }

    bool ListItemModel::RemoveKeys(core::Span<const u64> keys)
    {
        // The keys go into a set of their own, then one pass over the rows picks the rows that
        // hold one: no key map of every row is built for a few keys.
        core::HashMap<u64, u8> gone;
        for (usize i = 0; i < keys.Size(); ++i)
            gone.InsertOrAssign(keys[i], u8(1));
        core::Array<u32> rows;
        for (usize row = 0; row < m_rows.Size(); ++row)
        {
            if (gone.Contains(static_cast<u64>(m_rowKeys.KeyAt(row))))
                rows.PushBack(static_cast<u32>(row));
        }
        // When no row holds one of the keys, nothing changes and observers hear nothing.
        if (rows.Size() == 0)
            return false;
        usize write = 0;
        usize next = 0;
        for (usize read = 0; read < m_rows.Size(); ++read)
        {
            if (next < rows.Size() && rows[next] == read)
            {
                ++next;
                continue;
            }
            if (write != read)
                m_rows[write] = std::move(m_rows[read]);
            ++write;
        }
        m_rows.Resize(write);
        // The keys go the same way as the texts above, with the same ascending list of rows, so
        // that row and key stay paired.
        m_rowKeys.RemoveRows(rows.AsSpan());
        m_textBytes = BytesOf(m_rows);
        SyncScriptRows();
        // The removed rows may lie scattered, so one reset is sent instead of a notice for each
        // run.
        NotifyModelReset();
        return true;
    }

    void ListItemModel::Append(core::StringView text)
    {
        Insert(m_rows.Size(), text);
    }

    // The row is clamped before use, so that texts and keys get their new entry at the same place
    // and the observers hear the real row.
    void ListItemModel::Insert(usize row, core::StringView text)
    {
        if (row > m_rows.Size())
            row = m_rows.Size();
        m_rows.Insert(row, core::WideString(text));
        m_rowKeys.InsertNew(row);
        m_textBytes += text.Size();
        SyncScriptRows();
        NotifyRowsInserted(ModelIndex(), static_cast<i32>(row), 1);
    }

    void ListItemModel::RemoveAt(usize row)
    {
        if (row >= m_rows.Size())
            return;
        // Read before the row goes, as observers are told afterwards and could no longer ask the
        // model for it.
        const i64 key = m_rowKeys.KeyAt(row);
        m_textBytes -= m_rows[row].Size();
        m_rows.RemoveAt(row);
        m_rowKeys.Remove(row);
        SyncScriptRows();
        NotifyRowsRemoved(ModelIndex(), static_cast<i32>(row), 1, core::Span<const i64>(&key, 1));
    }

    // The row keeps its key and place, so observers hear of a data change only. A row past the end
    // is ignored.
    void ListItemModel::SetRowText(usize row, core::StringView text)
    {
        if (row >= m_rows.Size())
            return;
        // Taken before the assignment, while the old text's size can still be read.
        m_textBytes = m_textBytes - m_rows[row].Size() + text.Size();
        m_rows[row] = text;
        SyncScriptRows();
        NotifyDataChanged(ModelIndex(), static_cast<i32>(row), 1);
    }

    // The result views the stored text and is good only until that row or the list changes. A row
    // past the end gives an empty view.
    core::StringView ListItemModel::GetRowText(usize row) const
    {
        return row < m_rows.Size() ? m_rows[row].View() : core::StringView();
    }

    void ListItemModel::Clear()
    {
        m_rows.Clear();
        // Resetting to zero rows forgets the old keys without making them available again.
        m_rowKeys.Reset(0);
        m_textBytes = 0;
        SyncScriptRows();
        NotifyModelReset();
    }

    // All rows get new keys, even where the texts are the same as before, so keys remembered from
    // the old rows find nothing.
    void ListItemModel::SetRows(core::Array<core::WideString> rows)
    {
        m_rows = std::move(rows);
        m_rowKeys.Reset(m_rows.Size());
        m_textBytes = BytesOf(m_rows);
        SyncScriptRows();
        NotifyModelReset();
    }

    // Both places must be existing rows, and the destination is where the row ends up: moving 0 to
    // 2 in A, B, C gives B, C, A. Row count and bytes stay the same, so no ledger needs an update.
    void ListItemModel::MoveRow(usize from, usize to)
    {
        if (from >= m_rows.Size() || to >= m_rows.Size() || from == to)
            return;
        core::WideString text = std::move(m_rows[from]);
        m_rows.RemoveAt(from);
        m_rows.Insert(to, std::move(text));
        // RowKeys::Move also removes first and then inserts, so the same two numbers keep texts
        // and keys paired.
        m_rowKeys.Move(from, to);
        NotifyRowsMoved(ModelIndex(), static_cast<i32>(from), 1, static_cast<i32>(to));
    }
} // namespace gui
