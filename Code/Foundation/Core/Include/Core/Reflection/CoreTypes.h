#pragma once
// Registration of the core value types, enumerations and mathematical constants under rtti::core.

namespace rtti::core
{
    // Describes every core type, registers it under the "Runtime" owner and adds the constants;
    // always true. A second run adds nothing.
    bool RegisterTypes();
    // Runs RegisterTypes once per process; concurrent first callers wait for the first.
    void EnsureTypesRegistered();
} // namespace rtti::core
