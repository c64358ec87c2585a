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
    namespace
    {
        // Spreads the 16 bytes of an IID over three rows, because a row holds only one 64-bit
        // value.
        void AddIid(Table& table, const char* name, const IID& iid)
        {
            std::uint64_t data4 = 0;
            std::memcpy(&data4, iid.Data4, sizeof(data4));
            table.emplace_back(std::string(name) + ".Data1", iid.Data1);
            // Data2 and Data3 have 16 bits each, so they share a number: 0x1234 and 0x5678 give
            // 0x12345678.
            table.emplace_back(std::string(name) + ".Data2-3", (std::uint64_t(iid.Data2) << 16) | iid.Data3);
            table.emplace_back(std::string(name) + ".Data4", data4);
        }
    } // namespace

    Table DirectXTable()
    {
        Table table;
#define DX_SIZE(type) table.emplace_back("sizeof " #type, sizeof(type));
#define DX_OFFSET(type, member) table.emplace_back("offsetof " #type "." #member, offsetof(type, member));
#define DX_VALUE(name) table.emplace_back(#name, static_cast<std::uint64_t>(name));
// Measures the DirectX struct but names the row after `ours`, because the test compares row names
// as well as values and the backend's table uses that spelling.
#define DX_SLOT(theirs, ours, name) table.emplace_back("slot " #ours "." #name, offsetof(theirs, name) / sizeof(void*));
// The slot is measured from the struct here too; `constant` plays no part in this expansion.
#define DX_SLOT_NUMBER(theirs, name, constant) \
    table.emplace_back("slot " #theirs "." #name, offsetof(theirs, name) / sizeof(void*));
#define DX_IID(theirs, ours) AddIid(table, #theirs, theirs);
#include "DxDeclarationItems.inc"
        return table;
    }
} // namespace dxdecl
