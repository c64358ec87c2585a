#pragma once
// The input layout of the render asset fuzz targets and the helpers that split and read it:
// byte 0 picks the serializer (even: binary, odd: XML) and byte 1 a variant, bytes 2..5 the
// document length (little-endian), then the document bytes, then the sidecar bytes.

#include "Core/IO/Stream.h"
#include "Core/Object.h"
#include "Rhi/Interfaces.h"
#include "Rhi/Null/NullBackend.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"

#include <cstring>
#include <vector>

namespace fuzz
{
    struct AssetInput
    {
        bool text = false;
        u8 variant = 0;
        core::Span<const u8> document;
        core::Span<const u8> sidecar;
    };

    inline bool SplitAssetInput(const u8* data, size_t size, AssetInput& out)
    {
        if (size < 6)
            return false;
        out.text = (data[0] & 1) != 0;
        out.variant = data[1];
        u32 length = static_cast<u32>(data[2]) | (static_cast<u32>(data[3]) << 8) | (static_cast<u32>(data[4]) << 16) |
                     (static_cast<u32>(data[5]) << 24);
        size_t rest = size - 6;
        if (length > rest)
            length = static_cast<u32>(rest);
        out.document = core::Span<const u8>(data + 6, length);
        out.sidecar = core::Span<const u8>(data + 6 + length, rest - length);
        return true;
    }

    // Reads the document bytes into the object; true when the serializer reports no error. With a
    // version, the object's type is read as stored with that data version.
    inline bool ReadDocument(core::ISerializable& object, const AssetInput& input, u32 version = 0)
    {
        core::MemoryStream stream;
        stream.Write(input.document.Data(), input.document.Size());
        stream.Seek(0, core::SeekOrigin::Begin);
        core::UniquePtr<core::SerializerHandle> handle =
            input.text ? xml::XmlSerializerFactory(stream, core::SerializeMode::Read)
                       : core::BinarySerializerFactory(stream, core::SerializeMode::Read);
        if (!handle || handle->serializer == nullptr)
            return false;
        core::DataVersionEntry entry{object.GetType()->id, version};
        if (version != 0)
            handle->serializer->PushDataVersions(&entry, 1);
        object.Serialize(*handle->serializer);
        if (version != 0)
            handle->serializer->PopDataVersions();
        return handle->serializer->Ok();
    }

    // The texture limits of the CPU Vulkan driver the tests run on: 16384 texels a side, 2048 layers.
    // The null device reports them, so that a document the driver would be handed beyond them shows.
    inline rhi::DeviceLimits DriverLimits()
    {
        rhi::DeviceLimits limits;
        limits.maxTextureDimension2D = 16384;
        limits.maxTextureArrayLayers = 2048;
        return limits;
    }

    // One null device with the driver's limits for the whole run, released at exit.
    struct NullGpu
    {
        NullGpu()
        {
            if (rhi::CreateNullBackend(&backend, core::DefaultAllocator(), DriverLimits()) == core::ErrorCode::Ok)
                (void)backend->enumerateAdapters()[0]->CreateDevice(rhi::DeviceDesc(), &device);
        }
        ~NullGpu()
        {
            if (device != nullptr)
                device->destroy();
            if (backend != nullptr)
                backend->destroy();
        }
        rhi::Backend* backend = nullptr;
        rhi::Device* device = nullptr;
    };

    inline rhi::Device* NullDevice()
    {
        static NullGpu gpu;
        return gpu.device;
    }

    // The document bytes of the object written by the serializer of the kind.
    inline std::vector<u8> WriteDocument(core::ISerializable& object, bool text)
    {
        core::MemoryStream stream;
        {
            core::UniquePtr<core::SerializerHandle> handle =
                text ? xml::XmlSerializerFactory(stream, core::SerializeMode::Write)
                     : core::BinarySerializerFactory(stream, core::SerializeMode::Write);
            if (!handle || handle->serializer == nullptr)
                return {};
            object.Serialize(*handle->serializer);
            handle->Finish(stream);
        }
        core::Span<const u8> bytes = stream.Data();
        return std::vector<u8>(bytes.Data(), bytes.Data() + bytes.Size());
    }

    // One fuzz input in the layout above.
    inline std::vector<u8> MakeAssetInput(bool text, u8 variant, const std::vector<u8>& document,
                                          const std::vector<u8>& sidecar)
    {
        std::vector<u8> out = {static_cast<u8>(text ? 1 : 0), variant};
        u32 length = static_cast<u32>(document.size());
        for (u32 k = 0; k < 4; ++k)
            out.push_back(static_cast<u8>(length >> (8 * k)));
        out.insert(out.end(), document.begin(), document.end());
        out.insert(out.end(), sidecar.begin(), sidecar.end());
        return out;
    }
} // namespace fuzz
