#pragma once
// Applying a node's resolved declarations to the node: opacity, direction, padding, the computed
// layout style, clipping, enabled and visible flags and the style transform. Code beats style: a
// property code set on the node is never touched, and a property without a declaration returns to
// the node's baseline (its values before the first application).

#include "Core/Text/String.h"
#include "Gui/BoxStyle.h"
#include "Gui/ComputedStyle.h"
#include "Gui/Style/StyleDeclarations.h"
#include "GuiValues/StyleLength.h"

namespace vg
{
    class ImageSourceCache;
}

namespace fonts
{
    class FontSet;
}

namespace gui
{
    class Node;
    class UINode;
    class StyleSnapshotTable;
    struct PartStyle;
    struct PartStyleBlock;

    // The logical property that lands on a physical side ("left" or "right"): "<prefix>inline-start"
    // when the side is the inline-start side, else "<prefix>inline-end"; a prefix other than
    // "margin-" and "padding-" gives the "inset-" names.
    core::StringView LogicalSideName(core::StringView inlineStartSide, core::StringView prefix, core::StringView side);
    // A percentage keeps its value (kind 2); any other unit resolves with base 0 (kind 1), and a calc
    // with a percentage term becomes kind 7.
    Length ToLength(const CssLength& length, const LengthContext& context);
    // "fit-content" 3, "min-content" 4, "max-content" 5, "none" 6, anything else auto.
    Length ParseSizeKeyword(core::StringView text);
    // A style number as a 32-bit integer: truncated toward zero, saturated at the type's range, NaN 0.
    i32 StyleNumberToInt(f32 value);

    // A box property is declared: a background, shadow, filter, blend or text-effect name, or a name
    // longer than seven bytes beginning with "border-".
    bool HasBoxDecorationDeclarations(const StyleDeclarationList& declarations);
    // The box decoration of the declarations, built from nothing; only the node's laid-out size is
    // read (the reference of percentage radii). images may be null: no image layers nor border image.
    BoxStyle BuildBoxStyle(const Node& node, const StyleDeclarationList& declarations, vg::ImageSourceCache* images,
                           const LengthContext& context);
    // A data:image/svg+xml source, or a text of more than four bytes ending in ".svg" or ".SVG".
    bool IsVectorImageSource(core::StringView source);

    // Sets the node's reflected properties named by their css attribute from the declarations that
    // are neither custom nor in the property table; restores the unstyled value when a declaration
    // goes away; releases a property for good once code changed it.
    void ApplyReflectedStyleProperties(UINode& node, const StyleDeclarationList& declarations,
                                       const LengthContext& context);

    // BuildPartStyle of a resolved list, shared between the nodes whose lists share one store when
    // what else it reads agrees (the length context and the node's smaller side, the reference of
    // percentage radii); a list naming an image is built every time.
    PartStyle SharedPartStyle(const Node& node, const StyleDeclarationList& declarations, vg::ImageSourceCache* images,
                              const LengthContext& context);
    // The same style in a block the alike nodes hold together (null when it could not be made).
    core::Ref<PartStyleBlock> SharedPartStyleBlock(const Node& node, const StyleDeclarationList& declarations,
                                                   vg::ImageSourceCache* images, const LengthContext& context);

    // Applies the list to the node; an unresolved list is resolved on a copy first. images and
    // fonts may be null; so may snapshots, the table sharing the node's first snapshot when the node
    // is in no tree.
    void ApplyDeclarations(UINode& node, const StyleDeclarationList& declarations, vg::ImageSourceCache* images,
                           fonts::FontSet* fonts, const LengthContext& context, StyleSnapshotTable* snapshots = nullptr);
    // Whether applying reads the property only in the opacity or the transform step, which read the
    // list itself: what a store keeps for the other steps holds for any value of it.
    bool IsKeptStepFreeStyleProperty(core::StringView name);
    // ApplyDeclarations of a list that differs from `shared` only in declarations of properties
    // IsKeptStepFreeStyleProperty accepts (a copy of shared with such values set): what shared's
    // store keeps for the other steps serves it, with the same result. A list rewritten every
    // frame keeps nothing of its own.
    void ApplyDeclarationsOver(UINode& node, const StyleDeclarationList& declarations, const StyleDeclarationList& shared,
                               vg::ImageSourceCache* images, fonts::FontSet* fonts, const LengthContext& context);
    // The opacity step of ApplyDeclarations alone, for a node whose last application was of the
    // same list but its opacity value: the other steps would give what the node holds. False,
    // applying nothing, for a node never styled or an unresolved list.
    bool ApplyDeclaredOpacity(UINode& node, const StyleDeclarationList& declarations);
    // The opacity and box decoration steps of ApplyDeclarations alone, for a node whose last
    // application was of `applied` in full (with this length context) and whose list now differs
    // from it only in declarations those steps alone read (opacity, backgrounds, box shadow,
    // border image and colours): the other steps would give what the node holds. Gives the
    // number of declarations that differ (0 still runs the two steps); -1, applying nothing, when another
    // declaration differs, a list names a property the stores do not index, a list is
    // unresolved, or the node was never styled.
    i32 ApplyChangedPaintDeclarations(UINode& node, const StyleDeclarationList& declarations,
                                      const StyleDeclarationList& applied, vg::ImageSourceCache* images,
                                      const LengthContext& context);
} // namespace gui
