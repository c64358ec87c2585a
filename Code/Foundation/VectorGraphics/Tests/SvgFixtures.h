/*
 * Holds a compile-time table of small SVG documents, each paired with a name. A user walks the
 * array, compares names by content and hands the matching text to the SVG parser. The array is
 * inline, so several test sources can include it and share one definition.
 */
#pragma once
// Fixture SVG icons shared by the golden tests, the fuzz seeds and the benchmark: arcs, gradients
// defined after their use, joins, group opacity, transforms, text and the skipped parts of SVG.

namespace vgtest
{
    // Both pointers refer to string literals, which live as long as the program, so nothing here
    // is owned or freed.
    struct SvgFixture
    {
        // Lookup key. The icon sheet test takes the first entry that matches, so a repeated name
        // would hide the later entry.
        const char* name;
        const char* text;
    };

    // The raw strings need their svg delimiter: attributes such as fill="url(#sky)" contain a
    // closing bracket followed by a quote, which would end a plain raw string early. In "opacity"
    // the nested factors multiply: red is drawn at 0.5, blue at 0.5 x 0.5 = 0.25, and the green
    // ellipse at 0 leaves no mark.
    inline constexpr SvgFixture kSvgFixtures[] = {
        {"arcs", R"svg(<?xml version="1.0"?>
<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
  <!-- a pie slice, a ring of arcs and a rounded frame -->
  <path d="M12 12 L12 3 A9 9 0 0 1 20.5 15 Z" fill="#e04030"/>
  <path d="M4 20 a4 4 0 1 1 8 0 a4 4 0 1 1 -8 0z" fill="none" stroke="#2050c0" stroke-width="1.5"/>
  <rect x="1.5" y="1.5" width="21" height="21" rx="3" fill="none" stroke="#333" stroke-width="1"/>
</svg>)svg"},
        {"gradients", R"svg(<svg width="24" height="24">
  <rect x="2" y="2" width="20" height="9" fill="url(#sky)"/>
  <circle cx="12" cy="17" r="5.5" fill="url(#sun)" stroke="rgb(120, 60, 0)" stroke-width="0.75"/>
  <defs>
    <linearGradient id="sky" x2="0%" y2="100%">
      <stop offset="0" stop-color="navy"/>
      <stop offset="100%" style="stop-color: #87ceeb; stop-opacity: 0.9"/>
    </linearGradient>
    <radialGradient id="sun" cx="40%" cy="40%" r="60%" spreadMethod="reflect">
      <stop offset="0" stop-color="yellow"></stop>
      <stop offset="1" stop-color="orange"/>
    </radialGradient>
  </defs>
</svg>)svg"},
        {"joins", R"svg(<svg width="24" height="24">
  <polyline points="3,8 8,3 13,8" fill="none" stroke="black" stroke-width="2.5" stroke-linejoin="miter"/>
  <polyline points="3,15 8,10 13,15" fill="none" stroke="black" stroke-width="2.5" stroke-linejoin="round" stroke-linecap="round"/>
  <polyline points="3,22 8,17 13,22" fill="none" stroke="black" stroke-width="2.5" stroke-linejoin="bevel" stroke-linecap="square"/>
  <line x1="17" y1="3" x2="17" y2="21" stroke="teal" stroke-width="3" stroke-linecap="round"/>
  <polygon points="19,4 23,12 19,20" fill="gold" stroke="maroon"/>
</svg>)svg"},
        {"opacity", R"svg(<svg width="24" height="24">
  <g opacity="0.5">
    <rect x="2" y="2" width="14" height="14" fill="red"/>
    <rect x="8" y="8" width="14" height="14" fill="blue" opacity="0.5"/>
  </g>
  <ellipse cx="12" cy="12" rx="10" ry="4" fill="green" opacity="0"/>
  <title>hidden</title>
</svg>)svg"},
        {"transforms", R"svg(<svg width="24" height="24">
  <g transform="translate(12 12)">
    <rect x="-2" y="-9" width="4" height="6" fill="purple"/>
    <rect x="-2" y="-9" width="4" height="6" fill="purple" transform="rotate(90)"/>
    <rect x="-2" y="-9" width="4" height="6" fill="purple" transform="rotate(180)"/>
    <rect x="-2" y="-9" width="4" height="6" fill="purple" transform="rotate(270) scale(1 0.5)"/>
  </g>
  <path transform="matrix(1 0 0.3 1 0 0) skewY(5)" d="M2 20 h6 v3 h-6 z" fill="coral"/>
</svg>)svg"},
        {"text", R"svg(<svg width="48" height="24">
  <text x="24" y="16" font-size="12" text-anchor="middle" fill="#202020">Icon
  text</text>
</svg>)svg"},
    };
} // namespace vgtest
