#pragma once
// The WebGPU library's entry points, resolved by name at run time, and the two bounded event pumps
// with which the backend waits for the library's callbacks.

#include "Core/Containers/Array.h"
#include "Core/Platform/DynamicLibrary.h"
#include "Core/Text/String.h"
#include "Rhi/Types.h"
#include "Rhi/PipelineTypes.h"
#include "WebGpuApi.h"

namespace rhi::webgpu
{
    // A library string view made safe to print with "%.*s": null data is empty, the all-ones length
    // is the NUL-terminated length, and the length is clamped to INT_MAX.
    struct PrintableText
    {
        int length = 0;
        const char* data = "";
    };
    PrintableText Printable(WGPUStringView text);

    // A label view for the library: the text, or null with the all-ones length when there is none.
    WGPUStringView LabelView(StringView label);

    // Where a library is looked for: the caller's path, the build tree's library (development builds
    // only, when one was configured), the file beside the executable, then the plain name.
    struct LibrarySearch
    {
        StringView given;
        StringView buildTree;
        StringView executableFolder;
        bool developmentBuild = true;
    };
    // The paths Load tries, in order, skipping empty ones.
    core::Array<core::WideString> LibraryCandidates(const LibrarySearch& search);

    // The library file name on this system.
    inline constexpr const char* kLibraryFileName = "libwgpu_native.so";

    // The entry-point table, the loaded library and the SPIR-V flag; owned by the backend, read-only
    // after Load. Every object of the backend calls the library through a pointer to it.
    struct WebGpuProcs
    {
#define WEBGPU_DECLARE_MEMBER(name, result, parameters) PFN_wgpu##name wgpu##name = nullptr;
        WEBGPU_ENTRY_POINTS(WEBGPU_DECLARE_MEMBER)
#undef WEBGPU_DECLARE_MEMBER

        core::DynamicLibrary library;
        // The instance was made with the SPIR-V shader-source feature.
        bool m_spirvInstance = false;

        // Loads the first library of the search and resolves every entry point: Ok; NotFound when no
        // library loads; NotSupported (and unloaded again) when any entry point is missing.
        ErrorCode Load(StringView libraryPath);
        ErrorCode Load(const LibrarySearch& search);
        // Resolves every entry point from an already opened library (taken over): Ok or NotSupported.
        ErrorCode Resolve(core::DynamicLibrary opened);
        // Frees the library when one is loaded and clears the table.
        void Unload();

        // Processes instance events until *done is set, at most kInstancePumpBound calls.
        void PumpEvents(WGPUInstance instance, const volatile u8* done) const;
        // As PumpEvents, also polling `device` (when not null) without waiting, at most kDevicePumpBound passes.
        void PumpDeviceEvents(WGPUInstance instance, WGPUDevice device, const volatile u8* done) const;
    };

    // Adds a signed amount to one device statistics counter atomically; nothing without statistics.
    void AddStatistic(DeviceStatistics* statistics, u64 DeviceStatistics::* counter, i64 delta);

    inline constexpr u32 kInstancePumpBound = 100000;
    inline constexpr u32 kDevicePumpBound = 1000000;
} // namespace rhi::webgpu
