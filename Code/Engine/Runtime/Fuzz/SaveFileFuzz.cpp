// Save files from outside: the bytes go through the reader SaveSlot::Load runs on a file; a save
// that reads is written again and must read back.
#include "FuzzSupport.h"

#include "Core/IO/Stream.h"
#include "Core/Log.h"
#include "Runtime/SaveSlot.h"
#include "Settings/SaveValues.h"
#include "Settings/SettingsStore.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    core::Logger::Get().SetLevel(core::LogLevel::Off);
    settings::RegisterSettingsTypes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    core::MemoryStream input;
    input.Write(data, size);
    input.Seek(0, core::SeekOrigin::Begin);
    settings::SettingsStore store(*core::DefaultAllocator());
    if (runtime::ReadSave(input, store) != core::ErrorCode::Ok)
        return 0;
    core::MemoryStream written;
    if (runtime::WriteSave(written, store) != core::ErrorCode::Ok)
        std::abort();
    written.Seek(0, core::SeekOrigin::Begin);
    settings::SettingsStore again(*core::DefaultAllocator());
    if (runtime::ReadSave(written, again) != core::ErrorCode::Ok)
        std::abort();
    return 0;
}
