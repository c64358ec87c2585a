#pragma once
// The resolved style of a node as layout and drawing read it. The style engine fills it; node code
// only reads it (and pins the position when code places a node).

#include "Core/Containers/Array.h"
#include "Gui/GuiTypes.h"

namespace gui
{
    // One grid track: min and max length and a flex factor.
    struct GridTrack
    {
        Length min;
        Length max;
        f32 flex = 0.0f;
    };

    // A grid line placement: start line (0: automatic) and span.
    struct GridPlacement
    {
        i32 start = 0;
        i32 span = 1;
    };

    // Resolved style values with the defaults of a fresh record. Sizes, margins, insets and the
    // flex values come first and the one-byte codes together after them (what measuring and flex
    // layout read, in the first cache lines, without padding between); grid values last.
    struct ComputedStyle
    {
        Length width, height, minWidth, minHeight;
        Length maxWidth = Length::None();
        Length maxHeight = Length::None();
        f32 aspectRatio = 0.0f; // width / height; 0 or less: none
        f32 marginPx[4] = {0, 0, 0, 0}; // left, top, right, bottom
        f32 marginPercent[4] = {0, 0, 0, 0};
        Length left, top, right, bottom;
        f32 rowGapPx = 0.0f, columnGapPx = 0.0f, rowGapPercent = 0.0f, columnGapPercent = 0.0f;
        f32 flexGrow = 0.0f, flexShrink = 1.0f;
        Length flexBasis;
        i32 order = 0;
        i32 zIndex = 0;
        u8 boxSizing = 0; // 0 border-box, 1 content-box
        u8 overflowX = 0, overflowY = 0; // 0 visible, 1 hidden, 2 scroll, 3 auto
        u8 scrollBehavior = 0, overscrollBehavior = 0, scrollbarWidth = 0, scrollbarVisibility = 0;
        u8 position = 0; // 0 static, 1 relative, 2 absolute
        u8 display = 0; // 0 flex, 1 grid, 2 stack, 3 dock, 4 none
        u8 flexDirection = 1; // 0 row, 1 column, 2 row-reverse, 3 column-reverse
        u8 flexWrap = 0; // 0 nowrap, 1 wrap, 2 wrap-reverse
        u8 justifyContent = 0, alignContent = 6;
        u8 alignItems = 4, justifyItems = 4;
        u8 alignSelf = 0, justifySelf = 0;
        u8 dock = 0;
        u8 gridAutoFlow = 0;
        i32 columnRepeatStart = 0;
        i32 columnRepeatCount = 0;
        GridTrack gridAutoRows, gridAutoColumns;
        GridPlacement gridColumn, gridRow;
        core::Array<GridTrack> gridTemplateColumns;
        core::Array<GridTrack> gridTemplateRows;

        static constexpr u8 kDisplayNone = 4;
        static constexpr u8 kPositionRelative = 1, kPositionAbsolute = 2;
    };

    // One bit per property group whose value differs between two styles (ordered float comparison).
    StylePropertyMask StyleChangeMask(const ComputedStyle& installed, const ComputedStyle& next);
} // namespace gui
