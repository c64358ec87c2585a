#pragma once
// The thirteen enumerations of the render components and settings (rtti::engine::render). Their
// numbers are what stored scenes and profiles hold. A field may hold a number outside its table
// (read from data written by a newer build, or damaged): the value is kept so that it round-trips,
// and readers treat it as the field's default; IsKnown tells the two apart.

#include "Core/Base.h"

namespace render
{
    enum class AaMode : u32
    {
        Off = 0,
        FXAA = 1,
        TAA = 2,
    };

    enum class AoMode : u32
    {
        Off = 0,
        GTAO = 1,
        SSAO = 2,
    };

    enum class CameraProjection : u32
    {
        Perspective = 0,
        Orthographic = 1,
    };

    enum class LightType : u32
    {
        Directional = 0,
        Point = 1,
        Spot = 2,
    };

    enum class PoseAssignment : u8
    {
        Hashed = 0,
        Sequential = 1,
        Explicit = 2,
        Unison = 3,
    };

    enum class ProbeUpdateMode : u32
    {
        Static = 0,
        Realtime = 1,
        Manual = 2,
    };

    enum class QualityTier : u8
    {
        Off = 0,
        Low = 1,
        Medium = 2,
        High = 3,
    };

    enum class ResolutionTier : u8
    {
        Low = 0,
        Medium = 1,
        High = 2,
    };

    enum class SettingsSource : u8
    {
        Scene = 0,
        Profile = 1,
    };

    // Not the order of ProbeUpdateMode: stored data depends on both as they stand.
    enum class ShadowUpdateMode : u32
    {
        Realtime = 0,
        Static = 1,
    };

    enum class SkyMode : u32
    {
        Procedural = 0,
        Analytic = 1,
        Color = 2,
        HDREquirect = 3,
        Cubemap = 4,
    };

    enum class SpriteOrientation : u32
    {
        CameraFacing = 0,
        CameraFacingY = 1,
        WorldAligned = 2,
        EntityOriented = 3,
    };

    enum class TonemapOperator : u32
    {
        Clamp = 0,
        AgX = 1,
    };

    // Whether the value is one of the enumeration's table.
    constexpr bool IsKnown(AaMode v) { return static_cast<u32>(v) <= 2; }
    constexpr bool IsKnown(AoMode v) { return static_cast<u32>(v) <= 2; }
    constexpr bool IsKnown(CameraProjection v) { return static_cast<u32>(v) <= 1; }
    constexpr bool IsKnown(LightType v) { return static_cast<u32>(v) <= 2; }
    constexpr bool IsKnown(PoseAssignment v) { return static_cast<u32>(v) <= 3; }
    constexpr bool IsKnown(ProbeUpdateMode v) { return static_cast<u32>(v) <= 2; }
    constexpr bool IsKnown(QualityTier v) { return static_cast<u32>(v) <= 3; }
    constexpr bool IsKnown(ResolutionTier v) { return static_cast<u32>(v) <= 2; }
    constexpr bool IsKnown(SettingsSource v) { return static_cast<u32>(v) <= 1; }
    constexpr bool IsKnown(ShadowUpdateMode v) { return static_cast<u32>(v) <= 1; }
    constexpr bool IsKnown(SkyMode v) { return static_cast<u32>(v) <= 4; }
    constexpr bool IsKnown(SpriteOrientation v) { return static_cast<u32>(v) <= 3; }
    constexpr bool IsKnown(TonemapOperator v) { return static_cast<u32>(v) <= 1; }

    // The value when it is in its table, else the fallback (the field's default).
    template <class E>
    constexpr E KnownOr(E value, E fallback)
    {
        return IsKnown(value) ? value : fallback;
    }
} // namespace render

namespace rtti::engine::render
{
    // The reflection namespace of every render type.
    inline constexpr const char* kNamespace = "rtti::engine::render";

    // Registers one enumeration's record (name, id, constants); once per process, later calls
    // return at once.
    void RegisterAaMode();
    void RegisterAoMode();
    void RegisterCameraProjection();
    void RegisterLightType();
    void RegisterPoseAssignment();
    void RegisterProbeUpdateMode();
    void RegisterQualityTier();
    void RegisterResolutionTier();
    void RegisterSettingsSource();
    void RegisterShadowUpdateMode();
    void RegisterSkyMode();
    void RegisterSpriteOrientation();
    void RegisterTonemapOperator();
    // All thirteen, in the order above.
    void RegisterRenderEnums();
} // namespace rtti::engine::render
