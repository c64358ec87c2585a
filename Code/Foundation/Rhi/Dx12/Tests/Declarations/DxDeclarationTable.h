#pragma once
// One side of the declarations test: each declared item's name and measured value, in list order.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace dxdecl
{
    using Table = std::vector<std::pair<std::string, std::uint64_t>>;

    // Measured over the DirectX headers.
    Table DirectXTable();
    // Measured over vkd3d's headers and the backend's own declarations.
    Table BackendTable();
} // namespace dxdecl
