// The backend's side: vkd3d's headers and the declarations the backend adds to them.
#include "DxDeclarations.h"
#include "DxDeclarationTable.h"

#include <cstddef>
#include <cstring>

namespace dxdecl
{
    Table BackendTable()
    {
        Table table;
// The item list expands through these macros, so they must be defined before it is included; #type
// and #member turn each item's own spelling into its row name.
#define DX_SIZE(type) table.emplace_back("sizeof " #type, sizeof(type));
#define DX_OFFSET(type, member) table.emplace_back("offsetof " #type "." #member, offsetof(type, member));
#define DX_VALUE(name) table.emplace_back(#name, static_cast<std::uint64_t>(name));
// Dividing a member's offset by the pointer size gives its vtable slot: with 8-byte pointers,
// offset 24 is slot 3.
#define DX_SLOT(theirs, ours, name) table.emplace_back("slot " #ours "." #name, offsetof(ours, name) / sizeof(void*));
#include "DxDeclarationItems.inc"
        std::uint64_t data4 = 0;
        // Data4 is an array of eight bytes; copied into one integer, it is compared as a single
        // value.
        std::memcpy(&data4, kIidInfoQueue.Data4, sizeof(data4));
        table.emplace_back("IID_ID3D12InfoQueue.Data1", kIidInfoQueue.Data1);
        table.emplace_back("IID_ID3D12InfoQueue.Data4", data4);
        std::memcpy(&data4, kIidPipelineLibrary.Data4, sizeof(data4));
        table.emplace_back("IID_ID3D12PipelineLibrary.Data1", kIidPipelineLibrary.Data1);
        table.emplace_back("IID_ID3D12PipelineLibrary.Data4", data4);
        return table;
    }
} // namespace dxdecl
