#pragma once
// vkd3d's Direct3D 12 declarations, set up the one way this backend uses them: explicit aggregate
// returns (the handle getters return through a hidden pointer, as the Windows ABI does), 16-bit wide
// characters for object names, and no link-time prototypes (libvkd3d is opened at run time).

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIDL_EXPLICIT_AGGREGATE_RETURNS
#define WIDL_EXPLICIT_AGGREGATE_RETURNS
#endif
#ifndef VKD3D_WIN32_WCHAR
#define VKD3D_WIN32_WCHAR
#endif
#ifndef VKD3D_NO_PROTOTYPES
#define VKD3D_NO_PROTOTYPES
#endif

#include <vkd3d.h>
#include <vkd3d_d3d12sdklayers.h>
