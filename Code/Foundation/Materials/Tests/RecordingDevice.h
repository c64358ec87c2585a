#pragma once
// A recording device for the GPU-side material tests: null objects underneath, every call counted.

#include "RecordingBackend.h"

#include <gtest/gtest.h>

namespace materialstest
{
    struct RecordingDevice
    {
        RecordingDevice()
        {
            backend = new rhitest::RecBackend(&recorder);
            EXPECT_EQ(backend->enumerateAdapters()[0]->CreateDevice(rhi::DeviceDesc(), &device), core::ErrorCode::Ok);
        }
        ~RecordingDevice()
        {
            device->destroy();
            backend->destroy();
        }
        RecordingDevice(const RecordingDevice&) = delete;
        RecordingDevice& operator=(const RecordingDevice&) = delete;

        rhitest::Recorder recorder;
        rhitest::RecBackend* backend = nullptr;
        rhi::Device* device = nullptr;
    };
} // namespace materialstest
