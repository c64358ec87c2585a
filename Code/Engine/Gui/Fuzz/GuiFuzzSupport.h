#pragma once
// What the GUI asset fuzz target and its seed writer share: the selector byte that leads every
// input, and the fixture catalog's assets that references resolve against.

#include "Core/Math/Guid.h"
#include "Core/Text/String.h"

namespace guifuzz
{
    // The first byte: which reader the rest goes to.
    enum Selector : u8
    {
        // A scene document (text or binary) with the three GUI components.
        kScene = 0,
        // A stored GUI document; kTextBit picks the text encoding.
        kDocument = 1,
        // A stored style sheet.
        kSheet = 2,
        // An asset reference, resolved by the resolver and the markup source.
        kReference = 3,
        // A screen presentation: a PresentationInput (zero-filled when short).
        kPresentation = 4,
        kSelectorCount = 5,
    };

    // The sizes a screen presentation is computed from, read raw from the input's bytes.
    struct PresentationInput
    {
        u32 renderWidth = 0;
        u32 renderHeight = 0;
        i32 fit = 0;
        i32 orientation = 0;
        u32 targetWidth = 0;
        u32 targetHeight = 0;
        f32 viewport[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        i32 preRotation = 0;
        f32 point[2] = {0.0f, 0.0f};
    };
    inline constexpr u8 kTextBit = 0x80;

    // The fixture catalog: a document, a style sheet and a vector image.
    inline constexpr core::Guid kFixtureDocument{0x6a1f00d1e0c0ffeeull, 0x0000000000000001ull};
    inline constexpr core::Guid kFixtureSheet{0x6a1f00d1e0c0ffeeull, 0x0000000000000002ull};
    inline constexpr core::Guid kFixtureImage{0x6a1f00d1e0c0ffeeull, 0x0000000000000003ull};
    inline constexpr const char* kFixtureMarkup = "<Panel><Label text=\"fixture\"/></Panel>";
    inline constexpr const char* kFixtureCss = "label { opacity: 0.5; }";
    inline constexpr const char* kFixtureSvg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 8 8\"><rect width=\"8\" height=\"8\"/></svg>";
} // namespace guifuzz
