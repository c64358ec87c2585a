// The grid layout mode: auto-repeated columns, explicit and automatic placement over an
// occupancy grid, and track sizing from fixed lengths, item contributions and fr factors.
// Track counts and line numbers come from style sheets, so they are capped: a hostile style lays
// out coarsely instead of exhausting memory.

#include "LayoutEngine.h"

namespace gui
{
    namespace
    {
        // Lays out the children of a grid container, or just measures the space they need. RunGrid
        // turns the flow children into GridItems, ExpandColumns writes out the repeated columns,
        // PlaceItems settles the cells, and SizeTracks runs for the columns and then for the rows.
        // Columns must come first, because a row's height depends on how wide its items may be. An
        // item's column and row hold 1-based style lines until PlaceItems runs and 0-based cells
        // after it. Sizes measured for the row heights stay on the items and may be used again at
        // placement.
        bool Unbounded(f32 v) { return v >= kUnboundedLimit; }
        // Zero on the item means it has no alignment of its own and takes the container's.
        u8 EffectiveAlign(u8 self, u8 container) { return self != 0 ? self : container; }

        // The largest line number or span a style may ask for, and the most tracks an axis gets.
        constexpr i32 kMaxLine = 10000;
        constexpr usize kMaxTracks = 10000;
        // Cells the occupancy grid tracks; explicit items beyond them are placed without
        // reserving their cells.
        constexpr usize kMaxOccupancyCells = usize(1) << 22;

        // Caps the upper end alone: 50000 becomes 10000, while zero and negative values pass
        // through, which PlaceItems reads as automatic placement.
        i32 ClampLine(i32 v) { return v > kMaxLine ? kMaxLine : v; }

        struct GridItem
        {
            Node* node = nullptr;
            i32 column = 0, row = 0, columnSpan = 1, rowSpan = 1;
            // The size measured for the row contribution (in the column span's width), reused
            // when the item is placed without stretching and fits its cell.
            Float2 measured;
            Insets margins;
            // Stays false when SizeTracks had no need of the item's height, as for a one-row item
            // in a fixed row; RunGrid then fetches margins and size while arranging.
            bool hasMeasured = false;
        };

        bool IsFlexible(const GridTrack& t) { return t.flex > 0.0f; }

        // The length a track counts for when ExpandColumns works out how many repetitions fit. A
        // pixel max wins over a pixel min, so 50 to 200 px counts as 200; a flexible track with a
        // 100 px min counts as 100. Any other unit counts as zero.
        f32 FixedSize(const GridTrack& t)
        {
            if (!IsFlexible(t) && t.max.kind == Length::kPx)
                return t.max.value;
            if (t.min.kind == Length::kPx)
                return t.min.value;
            return 0.0f;
        }

        // A min that does not resolve against the base gives zero, so such a track starts empty
        // and relies on its items or its flex share.
        f32 MinSize(const GridTrack& t, f32 base)
        {
            ResolvedLength r = t.min.Resolve(base);
            return r.resolved ? r.value : 0.0f;
        }

        // A track whose min and max resolve to the same value.
        bool IsFixed(const GridTrack& t, f32 base)
        {
            if (IsFlexible(t))
                return false;
            ResolvedLength a = t.min.Resolve(base), b = t.max.Resolve(base);
            return a.resolved && b.resolved && a.value == b.value;
        }

        // Marks and tests cells of a grid `across` cells wide that grows downwards.
        class Occupancy
        {
        public:
            explicit Occupancy(usize across) : m_across(across > 0 ? across : 1) {}
            usize Lines() const { return m_lines; }
            bool IsFree(usize line, usize cell) const
            {
                // Cells are stored line after line. A line past the last one taken, or a cell past
                // the stored block, reads as free, so a downward search ends at the latest just
                // below the taken lines.
                const usize at = line * m_across + cell;
                return line >= m_lines || at >= m_cells.Size() || m_cells[at] == 0;
            }
            // Cells beyond the right edge are ignored rather than refused, so the caller has to
            // check that a span fits the line if that matters.
            bool AreaFree(usize line, usize lineSpan, usize cell, usize cellSpan) const
            {
                for (usize l = line; l < line + lineSpan; ++l)
                    for (usize c = cell; c < cell + cellSpan && c < m_across; ++c)
                        if (!IsFree(l, c))
                            return false;
                return true;
            }
            void Take(usize line, usize lineSpan, usize cell, usize cellSpan)
            {
                // The line count grows before the storage cap is tested, so an item too far down
                // to be recorded still adds its lines to the grid.
                if (line + lineSpan > m_lines)
                    m_lines = line + lineSpan;
                for (usize l = line; l < line + lineSpan; ++l)
                {
                    if ((l + 1) * m_across > kMaxOccupancyCells)
                        return;
                    if (m_cells.Size() < (l + 1) * m_across)
                        m_cells.Resize((l + 1) * m_across, 0);
                    for (usize c = cell; c < cell + cellSpan && c < m_across; ++c)
                        m_cells[l * m_across + c] = 1;
                }
            }

        private:
            usize m_across;
            usize m_lines = 0;
            core::Array<u8> m_cells;
        };

        // Copies the column template to `out`, with the run that starts at columnRepeatStart
        // repeated as often as the available width allows, and at least once.
        void ExpandColumns(const ComputedStyle& s, f32 available, f32 gap, core::Array<GridTrack>* out)
        {
            const core::Array<GridTrack>& t = s.gridTemplateColumns;
            const usize n = t.Size() < kMaxTracks ? t.Size() : kMaxTracks;
            const i32 start = s.columnRepeatStart, count = s.columnRepeatCount;
            // Without a usable run the template is copied as it stands, up to the track cap.
            if (start < 0 || count <= 0 || usize(start) >= n)
            {
                for (usize i = 0; i < n; ++i)
                    out->PushBack(t[i]);
                return;
            }
            // A run that reaches past the end of the template is cut there. Since start lies
            // inside the list and count is positive, r is at least 1 and can be divided by below.
            const usize r = usize(start) + usize(count) <= n ? usize(count) : n - usize(start);
            f32 c = 0.0f, d = 0.0f;
            for (usize i = 0; i < n; ++i)
                (i >= usize(start) && i < usize(start) + r ? c : d) += FixedSize(t[i]);
            f64 reps = 1.0;
            // Each repetition costs its own tracks plus one gap per track.
            const f32 h = f32(r) * gap + c;
            if (!Unbounded(available) && h > 0.0f)
            {
                // The tracks outside the run bring one gap fewer than their number, which is where
                // the -1 comes from. With 500 available, a gap of 10 and a lone repeated 90 px
                // column, this is (500 + 10) / 100 = 5.1, so five columns fill 490.
                const f64 q = (f64(available) - f64(d) - (f64(n) - f64(r) - 1.0) * f64(gap)) / f64(h);
                reps = q >= 1.0 ? q : 1.0;
            }
            // At most kMaxTracks tracks in all, whatever the sizes ask for.
            const f64 room = f64(kMaxTracks - (n - r)) / f64(r);
            // Written as a negated test so that a NaN is replaced by the cap as well. A template
            // of three tracks with a run of two has room for (10000 - 1) / 2 = 4999.5 repetitions.
            if (!(reps <= room))
                reps = room >= 1.0 ? room : 1.0;
            // The cast drops a partial repetition. It comes after the cap, which keeps the value
            // within the integer's range.
            const usize repeats = usize(reps);
            for (usize i = 0; i < usize(start); ++i)
                out->PushBack(t[i]);
            for (usize k = 0; k < repeats; ++k)
                for (usize i = 0; i < r; ++i)
                    out->PushBack(t[usize(start) + i]);
            for (usize i = usize(start) + r; i < n; ++i)
                out->PushBack(t[i]);
        }

        // Fills in every item's 0-based cell; returns (columns, rows).
        void PlaceItems(core::Array<GridItem>& items, usize templateColumns, usize templateRows, bool columnFlow,
                        usize* columnsOut, usize* rowsOut)
        {
            // Work in "across" (cells in a line of the flow) and "along" (lines) terms.
            auto acrossStart = [&](GridItem& it) -> i32& { return columnFlow ? it.row : it.column; };
            // These return references, so the same code both reads the style's lines and writes
            // the final cells for either flow direction.
            auto alongStart = [&](GridItem& it) -> i32& { return columnFlow ? it.column : it.row; };
            auto acrossSpan = [&](GridItem& it) -> i32& { return columnFlow ? it.rowSpan : it.columnSpan; };
            auto alongSpan = [&](GridItem& it) -> i32& { return columnFlow ? it.columnSpan : it.rowSpan; };

            usize columns = templateColumns > 0 ? templateColumns : 1;
            usize rows = templateRows;
            for (GridItem& it : items)
            {
                // A line plus its span, less one, is the last track covered: column 3 with span 2
                // needs four columns.
                if (it.column >= 1 && usize(it.column) + usize(it.columnSpan) - 1 > columns)
                    columns = usize(it.column) + usize(it.columnSpan) - 1;
                if (it.row >= 1 && usize(it.row) + usize(it.rowSpan) - 1 > rows)
                    rows = usize(it.row) + usize(it.rowSpan) - 1;
                // An item without a line in this axis still needs room for its span, so the flow's
                // cross axis widens to the largest span.
                usize& acrossCount = columnFlow ? rows : columns;
                if (usize(acrossSpan(it)) > acrossCount)
                    acrossCount = usize(acrossSpan(it));
            }
            // In column flow the rows are the cells across, and the code below divides by that
            // number, so it must not be zero.
            if (columnFlow && rows == 0)
                rows = 1;
            // Line and span are capped separately, so their sum can still reach 19999 and the
            // totals need a cap of their own.
            columns = columns < kMaxTracks ? columns : kMaxTracks;
            rows = rows < kMaxTracks ? rows : kMaxTracks;
            const usize across = columnFlow ? rows : columns;
            // Only automatic single cells: the cursor fills line after line, nothing to look up.
            bool simple = true;
            for (const GridItem& it : items)
                if (it.column >= 1 || it.row >= 1 || it.columnSpan != 1 || it.rowSpan != 1)
                {
                    simple = false;
                    break;
                }
            if (simple)
            {
                for (usize i = 0; i < items.Size(); ++i)
                {
                    acrossStart(items[i]) = i32(i % across);
                    alongStart(items[i]) = i32(i / across);
                }
                // Rounds up, so seven items over three cells take three lines.
                const usize lines = (items.Size() + across - 1) / across;
                usize& alongCount = columnFlow ? columns : rows;
                if (lines > alongCount)
                    alongCount = lines;
                *columnsOut = columns < kMaxTracks ? columns : kMaxTracks;
                *rowsOut = rows < kMaxTracks ? rows : kMaxTracks;
                return;
            }
            Occupancy grid(across);
            usize cursorLine = 0, cursorCell = 0;
            for (GridItem& it : items)
            {
                // A span wider than the grid is cut to it. Without this the automatic search below
                // would wrap to a new line for ever.
                const usize s = usize(acrossSpan(it)) < across ? usize(acrossSpan(it)) : across;
                const usize lineSpan = usize(alongSpan(it));
                const bool crossExplicit = acrossStart(it) >= 1, lineExplicit = alongStart(it) >= 1;
                usize line = 0, cell = 0;
                if (crossExplicit && lineExplicit)
                {
                    // With both lines given the item goes exactly there, taken cells or not, so
                    // items may overlap on purpose.
                    line = usize(alongStart(it) - 1);
                    cell = usize(acrossStart(it) - 1);
                }
                else if (crossExplicit)
                {
                    // Searches down from the first line, not from the cursor, and leaves the
                    // cursor alone, so it may fill a hole above items already placed.
                    cell = usize(acrossStart(it) - 1);
                    while (!grid.AreaFree(line, lineSpan, cell, s))
                        ++line;
                }
                else if (lineExplicit)
                {
                    // Takes the leftmost free stretch in the given line. If there is none, the
                    // item goes to the end of the line and overlaps what is there.
                    line = usize(alongStart(it) - 1);
                    bool found = false;
                    for (cell = 0; cell + s <= across; ++cell)
                        if (grid.AreaFree(line, lineSpan, cell, s))
                        {
                            found = true;
                            break;
                        }
                    if (!found)
                        cell = across - s;
                }
                else
                {
                    line = cursorLine;
                    cell = cursorCell;
                    for (;;)
                    {
                        if (cell + s > across)
                        {
                            cell = 0;
                            ++line;
                            continue;
                        }
                        if (grid.AreaFree(line, lineSpan, cell, s))
                            break;
                        ++cell;
                    }
                    cursorLine = line;
                    // May equal the width of the line; the next automatic item then wraps on its
                    // first test.
                    cursorCell = cell + s;
                }
                grid.Take(line, lineSpan, cell, s);
                acrossStart(it) = i32(cell);
                alongStart(it) = i32(line);
            }
            if (columnFlow)
            {
                if (grid.Lines() > columns)
                    columns = grid.Lines();
            }
            else if (grid.Lines() > rows)
                rows = grid.Lines();
            *columnsOut = columns < kMaxTracks ? columns : kMaxTracks;
            *rowsOut = rows < kMaxTracks ? rows : kMaxTracks;
        }

        // Sizes one axis in four steps: minimums, then items of span 1, then flexible shares of
        // what is left, then items of larger spans. Tracks past the template use autoTrack. The
        // order matters, since flexible tracks share only what the others leave, and a spanning
        // item is compared with the sizes reached by then.
        template <class Contribution>
        void SizeTracks(const core::Array<GridTrack>& tracks, const GridTrack& autoTrack, usize n, f32 available, f32 gap,
                        core::Array<GridItem>& items, bool columns, Contribution&& contribution, core::Array<f32>* sizes)
        {
            const f32 base = PercentBase(available);
            const bool bounded = !Unbounded(available);
            auto track = [&](usize i) -> const GridTrack& { return i < tracks.Size() ? tracks[i] : autoTrack; };
            // Whether each track grows with its items, decided once per track.
            core::Array<u8> grows;
            grows.Resize(n, 0);
            // A flexible track grows with its items only when the space is unbounded, as there is
            // then nothing to share out. Other tracks grow unless min and max resolve to one
            // value.
            const u8 autoGrows = IsFlexible(autoTrack) ? !bounded : !IsFixed(autoTrack, base);
            for (usize i = 0; i < n; ++i)
                grows[i] = i < tracks.Size() ? (IsFlexible(tracks[i]) ? !bounded : !IsFixed(tracks[i], base)) : autoGrows;
            auto contentSized = [&](usize i) { return grows[i] != 0; };
            sizes->Resize(n, 0.0f);
            for (usize i = 0; i < n; ++i)
                (*sizes)[i] = IsFlexible(track(i)) ? 0.0f : MinSize(track(i), base);
            for (GridItem& it : items)
            {
                const i32 start = columns ? it.column : it.row;
                const i32 span = columns ? it.columnSpan : it.rowSpan;
                // Leaving here also saves measuring an item that could not change its track.
                if (span != 1 || start < 0 || usize(start) >= n || !contentSized(usize(start)))
                    continue;
                const f32 c = contribution(it);
                if (c > (*sizes)[usize(start)])
                    (*sizes)[usize(start)] = c;
            }
            if (bounded)
            {
                // Gaps count as used space, one fewer than there are tracks.
                f32 used = n > 0 ? f32(n - 1) * gap : 0.0f, flex = 0.0f;
                for (usize i = 0; i < n; ++i)
                {
                    if (IsFlexible(track(i)))
                        flex += track(i).flex;
                    else
                        used += (*sizes)[i];
                }
                if (flex > 0.0f)
                {
                    const f32 free = available - used > 0.0f ? available - used : 0.0f;
                    for (usize i = 0; i < n; ++i)
                        if (IsFlexible(track(i)))
                        {
                            // With 420 available, a gap of 10 and tracks of 100 px, 1fr and 2fr,
                            // 120 is used and 300 is free, so the shares are 100 and 200. A share
                            // below the track's min is raised to it.
                            const f32 share = free * track(i).flex / flex;
                            const f32 min = MinSize(track(i), base);
                            (*sizes)[i] = share > min ? share : min;
                        }
                }
            }
            for (GridItem& it : items)
            {
                const i32 start = columns ? it.column : it.row;
                const i32 span = columns ? it.columnSpan : it.rowSpan;
                if (span < 2 || start < 0 || usize(start) >= n)
                    continue;
                const usize end = usize(start) + usize(span) < n ? usize(start) + usize(span) : n;
                // The gaps inside the span also carry the item, so they count towards what it
                // already has.
                f32 covered = f32(end - usize(start) - 1) * gap;
                usize k = 0;
                for (usize i = usize(start); i < end; ++i)
                {
                    covered += (*sizes)[i];
                    if (contentSized(i))
                        ++k;
                }
                // What the tracks lack is split evenly over those that may grow. An item of 150
                // across tracks of 40 and 60 with a gap of 10 lacks 40, so they become 60 and 80.
                // If none may grow, the sizes stay and the item is larger than its area.
                const f32 need = contribution(it) - covered;
                if (need > 0.0f && k > 0)
                    for (usize i = usize(start); i < end; ++i)
                        if (contentSized(i))
                            (*sizes)[i] += need / f32(k);
            }
        }

        // Expects a span of at least 1, which RunGrid ensures. Tracks of 100 and 50 with a gap of
        // 10 give 160 for a span of two.
        f32 SpanSize(const core::Array<f32>& sizes, i32 start, i32 span, f32 gap)
        {
            f32 size = f32(span - 1) * gap;
            for (i32 i = start; i < start + span && i >= 0 && usize(i) < sizes.Size(); ++i)
                size += sizes[usize(i)];
            return size;
        }

        // Start of every track: sizes 100, 50 and 80 with a gap of 10 give 0, 110 and 170.
        core::Array<f32> Offsets(const core::Array<f32>& sizes, f32 gap)
        {
            core::Array<f32> offsets;
            f32 at = 0.0f;
            for (usize i = 0; i < sizes.Size(); ++i)
            {
                offsets.PushBack(at);
                at += sizes[i] + gap;
            }
            return offsets;
        }
    } // namespace

    // Returns the size of the tracks with their gaps, and also places the children when
    // ctx.arrange is set.
    Float2 LayoutEngine::RunGrid(const LayoutContext& ctx)
    {
        const ComputedStyle& s = *ctx.style;
        const f32 columnGap = ColumnGap(ctx), rowGap = RowGap(ctx);
        const Float2 bases{PercentBase(ctx.availableWidth), PercentBase(ctx.availableHeight)};

        core::Array<Node*> children;
        CollectFlowChildren(ctx.node, &children);
        core::Array<GridItem> items;
        items.Reserve(children.Size());
        for (Node* child : children)
        {
            const ComputedStyle& cs = *child->GetComputedStyle();
            GridItem it;
            it.node = child;
            it.column = ClampLine(cs.gridColumn.start);
            it.row = ClampLine(cs.gridRow.start);
            it.columnSpan = cs.gridColumn.span < 2 ? 1 : ClampLine(cs.gridColumn.span);
            it.rowSpan = cs.gridRow.span < 2 ? 1 : ClampLine(cs.gridRow.span);
            items.PushBack(it);
        }

        core::Array<GridTrack> columnTracks;
        ExpandColumns(s, ctx.availableWidth, columnGap, &columnTracks);
        const usize templateRows = s.gridTemplateRows.Size() < kMaxTracks ? s.gridTemplateRows.Size() : kMaxTracks;
        usize columns = 0, rows = 0;
        PlaceItems(items, columnTracks.Size(), templateRows, s.gridAutoFlow == 1, &columns, &rows);

        core::Array<f32> columnSizes, rowSizes;
        SizeTracks(columnTracks, s.gridAutoColumns, columns, ctx.availableWidth, columnGap, items, true,
                   [&](GridItem& it) { return ctx.node->MeasureOuter(it.node, kUnbounded, kUnbounded, bases).x; },
                   &columnSizes);
        SizeTracks(s.gridTemplateRows, s.gridAutoRows, rows, ctx.availableHeight, rowGap, items, false,
                   [&](GridItem& it) {
                       // Reads columnSizes, so the column pass must be complete. The item is
                       // measured in the width of its columns less its margins, with no limit on
                       // height, and size and margins are kept for placement.
                       const f32 w = SpanSize(columnSizes, it.column, it.columnSpan, columnGap);
                       const Insets m = it.node->ResolveMargins(bases.x);
                       it.measured = it.node->MeasureWith(nullptr, nullptr, ContentAvailable(w, m.left + m.right),
                                                          kUnbounded, bases);
                       it.margins = m;
                       it.hasMeasured = true;
                       return it.measured.y + m.top + m.bottom;
                   },
                   &rowSizes);

        Float2 content{0.0f, 0.0f};
        for (f32 v : columnSizes)
            content.x += v;
        for (f32 v : rowSizes)
            content.y += v;
        if (columns > 0)
            content.x += f32(columns - 1) * columnGap;
        if (rows > 0)
            content.y += f32(rows - 1) * rowGap;
        if (!ctx.arrange)
            return content;

        const core::Array<f32> columnOffsets = Offsets(columnSizes, columnGap);
        const core::Array<f32> rowOffsets = Offsets(rowSizes, rowGap);
        for (GridItem& it : items)
        {
            const ComputedStyle& cs = *it.node->GetComputedStyle();
            Insets m = it.hasMeasured ? it.margins : ItemMargins(ctx, it.node);
            // Margins kept from the row pass are not mirrored yet, so left and right change places
            // here; those from ItemMargins are used as returned.
            if (it.hasMeasured && ctx.rightToLeft)
            {
                const f32 swap = m.left;
                m.left = m.right;
                m.right = swap;
            }
            const f32 cellW = SpanSize(columnSizes, it.column, it.columnSpan, columnGap);
            const f32 cellH = SpanSize(rowSizes, it.row, it.rowSpan, rowGap);
            // Margins wider than the cell leave no room rather than a negative one.
            const f32 roomW = cellW - m.left - m.right > 0.0f ? cellW - m.left - m.right : 0.0f;
            const f32 roomH = cellH - m.top - m.bottom > 0.0f ? cellH - m.top - m.bottom : 0.0f;
            const u8 h = EffectiveAlign(cs.justifySelf, s.justifyItems);
            const u8 v = EffectiveAlign(cs.alignSelf, s.alignItems);
            // Alignment 4 stretches, but only where the style leaves that dimension automatic; a
            // set width or height wins.
            const bool fillW = h == 4 && cs.width.kind == Length::kAuto;
            const bool fillH = v == 4 && cs.height.kind == Length::kAuto;
            // The row contribution was measured under the same width; a size that fits the cell
            // is what the bounded measurement would give.
            const bool reuse = !fillW && !fillH && it.hasMeasured && !ctx.rightToLeft && it.measured.x <= roomW &&
                               it.measured.y <= roomH;
            const Float2 size = reuse ? it.measured
                                      : it.node->MeasureWith(fillW ? &roomW : nullptr, fillH ? &roomH : nullptr, roomW,
                                                             roomH, bases);
            // Alignment 2 moves the item to the far edge, 3 to the middle, and any other value
            // leaves it at the start. In a room of 200, an item of 120 moves by 80 or 40.
            auto offset = [](u8 align, f32 room, f32 measured) {
                return align == 2 ? room - measured : align == 3 ? (room - measured) * 0.5f : 0.0f;
            };
            // A start beyond the last track has no offset and falls back to the origin.
            const f32 cx = it.column >= 0 && usize(it.column) < columnOffsets.Size() ? columnOffsets[usize(it.column)] : 0.0f;
            const f32 cy = it.row >= 0 && usize(it.row) < rowOffsets.Size() ? rowOffsets[usize(it.row)] : 0.0f;
            PlaceChild(ctx, it.node, m.left + cx + offset(h, roomW, size.x), m.top + cy + offset(v, roomH, size.y), size.x,
                       size.y);
        }
        return content;
    }
} // namespace gui
