// The DirectX headers' side: C interfaces (so the vtables are structs), nothing of vkd3d.
#define CINTERFACE
#define INITGUID
#include <wsl/winadapter.h>

#include <directx/d3d12.h>
#include <directx/d3d12sdklayers.h>

#include "DxDeclarationTable.h"

#include <cstddef>
#include <cstring>

namespace dxdecl
{
    Table DirectXTable()
    {
        Table table;
#define DX_SIZE(type) table.emplace_back("sizeof " #type, sizeof(type));
#define DX_OFFSET(type, member) table.emplace_back("offsetof " #type "." #member, offsetof(type, member));
#define DX_VALUE(name) table.emplace_back(#name, static_cast<std::uint64_t>(name));
#define DX_SLOT(theirs, ours, name) table.emplace_back("slot " #ours "." #name, offsetof(theirs, name) / sizeof(void*));
#include "DxDeclarationItems.inc"
        std::uint64_t data4 = 0;
        std::memcpy(&data4, IID_ID3D12InfoQueue.Data4, sizeof(data4));
        table.emplace_back("IID_ID3D12InfoQueue.Data1", IID_ID3D12InfoQueue.Data1);
        table.emplace_back("IID_ID3D12InfoQueue.Data4", data4);
        std::memcpy(&data4, IID_ID3D12PipelineLibrary.Data4, sizeof(data4));
        table.emplace_back("IID_ID3D12PipelineLibrary.Data1", IID_ID3D12PipelineLibrary.Data1);
        table.emplace_back("IID_ID3D12PipelineLibrary.Data4", data4);
        return table;
    }
} // namespace dxdecl
