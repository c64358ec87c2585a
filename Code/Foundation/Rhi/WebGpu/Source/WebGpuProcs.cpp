/*
 * Finds the WebGPU library at run time, fills the table of function pointers from it and pumps its
 * events while a caller waits. Loading runs from a search description to an ordered path list, to
 * the first file that opens, to the resolving of its symbols. A table is either complete or
 * cleared, so after a failed load no entry point may be called.
 */
#include "WebGpuProcs.h"

#include "Core/Platform/Platform.h"

#include <atomic>
#include <climits>
#include <cstring>

#ifndef ENGINE_WEBGPU_BUILD_TREE_LIBRARY
#define ENGINE_WEBGPU_BUILD_TREE_LIBRARY ""
#endif

namespace rhi::webgpu
{
    PrintableText Printable(WGPUStringView text)
    {
        PrintableText out;
        if (text.data == nullptr)
            return out;
        size_t length = text.length == WGPU_STRLEN ? std::strlen(text.data) : text.length;
        out.length = length > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
        out.data = text.data;
        return out;
    }

    // The view points into the caller's text and copies nothing, so the label must outlive the
    // library call that reads it.
    WGPUStringView LabelView(StringView label)
    {
        if (label.IsEmpty())
            return WGPUStringView{nullptr, WGPU_STRLEN};
        return WGPUStringView{label.Data(), label.Size()};
    }

    core::Array<core::WideString> LibraryCandidates(const LibrarySearch& search)
    {
        core::Array<core::WideString> paths;
        if (!search.given.IsEmpty())
            paths.PushBack(core::WideString(search.given));
        // Release builds never look into a build tree: a shipped player loads only what it ships with
        // or what the system provides.
        if (search.developmentBuild && !search.buildTree.IsEmpty())
            paths.PushBack(core::WideString(search.buildTree));
        // The separator is added only when missing: "/opt/app" and "/opt/app/" both give
        // "/opt/app/libwgpu_native.so".
        if (!search.executableFolder.IsEmpty())
        {
            core::WideString beside(search.executableFolder);
            if (!search.executableFolder.EndsWith("/"))
                beside.AppendChar('/');
            beside.Append(StringView(kLibraryFileName));
            paths.PushBack(std::move(beside));
        }
        paths.PushBack(core::WideString(kLibraryFileName));
        return paths;
    }

    ErrorCode WebGpuProcs::Load(StringView libraryPath)
    {
        LibrarySearch search;
        search.given = libraryPath;
        search.buildTree = StringView(ENGINE_WEBGPU_BUILD_TREE_LIBRARY);
#if ENGINE_WEBGPU_RELEASE
        search.developmentBuild = false;
#endif
        char executable[4096];
        usize length = platform::ExecutablePath(executable, sizeof(executable));
        // Cuts the path back to its last slash and keeps the slash: "/opt/app/game" becomes
        // "/opt/app/", length 9. Without a slash the folder ends up empty and is skipped as a
        // candidate.
        while (length > 0 && executable[length - 1] != '/')
            --length;
        search.executableFolder = StringView(executable, length);
        return Load(search);
    }

    ErrorCode WebGpuProcs::Load(const LibrarySearch& search)
    {
        Unload();
        for (const core::WideString& path : LibraryCandidates(search))
        {
            core::DynamicLibrary opened = core::DynamicLibrary::Open(StringView(path));
            // The first file that opens decides the result. If it lacks an entry point,
            // NotSupported is returned and later candidates are not tried.
            if (opened.IsLoaded())
                return Resolve(std::move(opened));
        }
        return ErrorCode::NotFound;
    }

    ErrorCode WebGpuProcs::Resolve(core::DynamicLibrary opened)
    {
        Unload();
        library = std::move(opened);
        bool complete = true;
#define WEBGPU_RESOLVE(name, result, parameters)                                                                       \
    wgpu##name = reinterpret_cast<PFN_wgpu##name>(library.FindSymbol("wgpu" #name));                                   \
    complete = complete && wgpu##name != nullptr;
        WEBGPU_ENTRY_POINTS(WEBGPU_RESOLVE)
#undef WEBGPU_RESOLVE
        if (!complete)
        {
            Unload();
            return ErrorCode::NotSupported;
        }
        return ErrorCode::Ok;
    }

    void WebGpuProcs::Unload()
    {
// Pointers are cleared before the library goes, so none is left pointing into unmapped code.
#define WEBGPU_CLEAR(name, result, parameters) wgpu##name = nullptr;
        WEBGPU_ENTRY_POINTS(WEBGPU_CLEAR)
#undef WEBGPU_CLEAR
        library.Unload();
    }

    void AddStatistic(DeviceStatistics* statistics, u64 DeviceStatistics::* counter, i64 delta)
    {
        // A negative delta wraps when cast, and the unsigned addition wraps back: 100 plus the
        // cast of -16 gives 84.
        if (statistics != nullptr)
            std::atomic_ref<u64>(statistics->*counter).fetch_add(static_cast<u64>(delta), std::memory_order_relaxed);
    }

    void WebGpuProcs::PumpEvents(WGPUInstance instance, const volatile u8* done) const
    {
        // Callbacks set the flag from inside the call, hence the volatile read each round. The
        // loop can also end at its bound, so callers must check the flag afterwards.
        for (u32 calls = 0; *done == 0 && calls < kInstancePumpBound; ++calls)
            wgpuInstanceProcessEvents(instance);
    }

    void WebGpuProcs::PumpDeviceEvents(WGPUInstance instance, WGPUDevice device, const volatile u8* done) const
    {
        for (u32 passes = 0; *done == 0 && passes < kDevicePumpBound; ++passes)
        {
            wgpuInstanceProcessEvents(instance);
            if (*done != 0)
                break;
            if (device != nullptr && wgpuDevicePoll != nullptr)
                wgpuDevicePoll(device, 0, nullptr);
        }
    }
} // namespace rhi::webgpu
