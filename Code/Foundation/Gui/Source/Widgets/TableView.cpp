#include "Gui/Widgets/TableView.h"

#include "Core/Text/NumberText.h"
#include "Gui/Widgets/Collections.h"

#include <cmath>

namespace gui
{
    namespace
    {
        // A finite number, or false; "nan" and "inf" read as numbers would turn names into values.
        bool ReadFiniteNumber(core::StringView text, f64& out)
        {
            const core::StringView stripped = text.TrimAsciiBlanks();
            f64 value = 0.0;
            if (stripped.IsEmpty() || !core::ParseDouble(stripped.begin(), stripped.end(), value) || !std::isfinite(value))
                return false;
            out = value;
            return true;
        }

        // The number of a width word, 0 when it does not read or leaves the float range.
        f32 WidthNumber(core::StringView text)
        {
            f64 value = 0.0;
            if (!ReadFiniteNumber(text, value))
                return 0.0f;
            const f32 narrowed = static_cast<f32>(value);
            return std::isfinite(narrowed) ? narrowed : 0.0f;
        }

        bool IsSpaceOrControlBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

        // All digits, with a leading '-' allowed when a digit follows.
        bool IsIntegerLike(core::StringView part)
        {
            if (part.IsEmpty())
                return false;
            usize i = part[0] == '-' && part.Size() >= 2 ? 1 : 0;
            for (; i < part.Size(); ++i)
                if (part[i] < '0' || part[i] > '9')
                    return false;
            return true;
        }

        // The exact value of an integer-like part; false when it leaves the i64 range.
        bool ReadExactInteger(core::StringView part, i64& out)
        {
            const bool negative = part[0] == '-';
            const u64 limit = negative ? u64(1) << 63 : (u64(1) << 63) - 1;
            u64 magnitude = 0;
            for (usize i = negative ? 1 : 0; i < part.Size(); ++i)
            {
                const u64 digit = static_cast<u64>(part[i] - '0');
                if (magnitude > (limit - digit) / 10)
                    return false;
                magnitude = magnitude * 10 + digit;
            }
            out = negative ? static_cast<i64>(0 - magnitude) : static_cast<i64>(magnitude);
            return true;
        }

        void AppendFloat(core::WideString& out, f32 value)
        {
            char buffer[32];
            const usize size = core::FormatFloat(buffer, sizeof(buffer), value);
            out.Append(buffer, size);
        }

        f32 ClampWidth(f32 width, f32 minWidth)
        {
            if (!(width >= minWidth))
                width = minWidth;
            return width < kMaxColumnWidth ? width : kMaxColumnWidth;
        }
    } // namespace

    core::Array<Length> ParseColumnWidths(core::StringView text)
    {
        core::Array<Length> specs;
        core::StringView rest = text.Trim();
        while (!rest.IsEmpty())
        {
            usize end = 0;
            while (end < rest.Size() && rest[end] != ' ')
                ++end;
            const core::StringView token = rest.SubStr(0, end);
            rest = end < rest.Size() ? rest.SubStr(end + 1, rest.Size() - end - 1) : core::StringView();
            usize lead = 0;
            while (lead < rest.Size() && IsSpaceOrControlBlank(rest[lead]))
                ++lead;
            rest = rest.SubStr(lead, rest.Size() - lead);

            if (token.Size() >= 2 && token[token.Size() - 1] == '%')
                specs.PushBack(Length::Percent(WidthNumber(token.SubStr(0, token.Size() - 1))));
            else if (token == core::StringView("auto"))
                specs.PushBack(Length::Auto());
            else
            {
                core::StringView number = token;
                if (number.Size() > 2 && number.EndsWith("px"))
                    number = number.SubStr(0, number.Size() - 2);
                specs.PushBack(Length::Px(WidthNumber(number)));
            }
        }
        return specs;
    }

    core::WideString FormatColumnWidths(core::Span<const Length> specs)
    {
        core::WideString out;
        for (usize i = 0; i < specs.Size(); ++i)
        {
            if (i != 0)
                out.AppendChar(' ');
            const Length& spec = specs[i];
            switch (spec.kind)
            {
            case Length::kPx:
                AppendFloat(out, spec.value);
                out.Append("px");
                break;
            case Length::kPercent:
                AppendFloat(out, spec.value);
                out.AppendChar('%');
                break;
            case Length::kPxPercent:
                out.Append("calc(");
                AppendFloat(out, spec.value);
                out.Append("px + ");
                AppendFloat(out, spec.percent);
                out.Append("%)");
                break;
            default:
                out.Append("auto");
                break;
            }
        }
        return out;
    }

    void ComputeColumnWidths(core::Span<const Length> specs, i32 columns, f32 available, f32 minWidth,
                             core::Array<f32>& out)
    {
        out.Clear();
        if (columns <= 0)
            return;
        f64 fixedSum = 0.0;
        i32 autoColumns = 0;
        for (i32 i = 0; i < columns; ++i)
        {
            const ResolvedLength resolved = usize(i) < specs.Size() ? specs[usize(i)].Resolve(available) : ResolvedLength{};
            if (resolved.resolved)
                fixedSum += ClampWidth(resolved.value, minWidth);
            else
                ++autoColumns;
        }
        // The share may be negative (the fixed columns overflow); the minimum then takes over.
        const f32 share = autoColumns > 0 ? static_cast<f32>((f64(available) - fixedSum) / autoColumns) : 0.0f;
        out.Reserve(usize(columns));
        for (i32 i = 0; i < columns; ++i)
        {
            const ResolvedLength resolved = usize(i) < specs.Size() ? specs[usize(i)].Resolve(available) : ResolvedLength{};
            out.PushBack(ClampWidth(resolved.resolved ? resolved.value : share, minWidth));
        }
    }

    core::Array<ModelValue> ParseTableCells(core::StringView text)
    {
        core::Array<ModelValue> cells;
        for (core::StringView part : SplitItemList(text))
        {
            i64 integer = 0;
            f64 number = 0.0;
            if (IsIntegerLike(part) && ReadExactInteger(part, integer))
                cells.PushBack(ModelValue(integer));
            else if (ReadFiniteNumber(part, number))
                cells.PushBack(ModelValue(number));
            else
                cells.PushBack(ModelValue(part));
        }
        return cells;
    }

    SortOrder NextSortOrder(i32 sortColumn, SortOrder order, i32 clicked)
    {
        return clicked == sortColumn && order == SortOrder::Ascending ? SortOrder::Descending : SortOrder::Ascending;
    }

    bool IsOnColumnGrip(f32 x, f32 width, bool rightToLeft)
    {
        return rightToLeft ? x <= kColumnGripWidth : x >= width - kColumnGripWidth;
    }

    f32 DraggedColumnWidth(f32 startWidth, f32 startX, f32 x, bool rightToLeft)
    {
        const f32 travel = x - startX;
        return startWidth + (rightToLeft ? -travel : travel);
    }
} // namespace gui
