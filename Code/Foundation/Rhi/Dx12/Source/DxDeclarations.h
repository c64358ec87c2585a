#pragma once
// Direct3D 12 declarations that vkd3d's headers lack and this backend calls: the info queue, the
// mesh-shader feature query and the acceleration-structure values. Interfaces are C-style vtables
// with the Windows calling convention, the way vkd3d's own objects are laid out; the declarations
// test compares every size, offset, value and slot here with the DirectX headers'.

#include "DxHeaders.h"

// --- info queue ---

enum D3D12_MESSAGE_CATEGORY
{
    D3D12_MESSAGE_CATEGORY_APPLICATION_DEFINED = 0,
    D3D12_MESSAGE_CATEGORY_MISCELLANEOUS = 1,
    D3D12_MESSAGE_CATEGORY_EXECUTION = 9,
};

enum D3D12_MESSAGE_SEVERITY
{
    D3D12_MESSAGE_SEVERITY_CORRUPTION = 0,
    D3D12_MESSAGE_SEVERITY_ERROR = 1,
    D3D12_MESSAGE_SEVERITY_WARNING = 2,
    D3D12_MESSAGE_SEVERITY_INFO = 3,
    D3D12_MESSAGE_SEVERITY_MESSAGE = 4,
};

enum D3D12_MESSAGE_ID
{
    D3D12_MESSAGE_ID_UNKNOWN = 0,
    D3D12_MESSAGE_ID_CLEARRENDERTARGETVIEW_MISMATCHINGCLEARVALUE = 820,
    D3D12_MESSAGE_ID_CLEARDEPTHSTENCILVIEW_MISMATCHINGCLEARVALUE = 821,
};

// One stored message; the description follows the record in the same block.
struct D3D12_MESSAGE
{
    D3D12_MESSAGE_CATEGORY Category;
    D3D12_MESSAGE_SEVERITY Severity;
    D3D12_MESSAGE_ID ID;
    const char* pDescription;
    SIZE_T DescriptionByteLength;
};

// The categories, severities and ids one side of a filter names (the lists are the caller's).
struct D3D12_INFO_QUEUE_FILTER_DESC
{
    UINT NumCategories;
    D3D12_MESSAGE_CATEGORY* pCategoryList;
    UINT NumSeverities;
    D3D12_MESSAGE_SEVERITY* pSeverityList;
    UINT NumIDs;
    D3D12_MESSAGE_ID* pIDList;
};

struct D3D12_INFO_QUEUE_FILTER
{
    D3D12_INFO_QUEUE_FILTER_DESC AllowList;
    D3D12_INFO_QUEUE_FILTER_DESC DenyList;
};

struct DxInfoQueue;

// ID3D12InfoQueue's methods in slot order.
struct DxInfoQueueVtbl
{
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(DxInfoQueue* self, REFIID iid, void** out);
    ULONG(STDMETHODCALLTYPE* AddRef)(DxInfoQueue* self);
    ULONG(STDMETHODCALLTYPE* Release)(DxInfoQueue* self);
    HRESULT(STDMETHODCALLTYPE* SetMessageCountLimit)(DxInfoQueue* self, UINT64 limit);
    void(STDMETHODCALLTYPE* ClearStoredMessages)(DxInfoQueue* self);
    HRESULT(STDMETHODCALLTYPE* GetMessage)(DxInfoQueue* self, UINT64 index, D3D12_MESSAGE* message, SIZE_T* byteLength);
    UINT64(STDMETHODCALLTYPE* GetNumMessagesAllowedByStorageFilter)(DxInfoQueue* self);
    UINT64(STDMETHODCALLTYPE* GetNumMessagesDeniedByStorageFilter)(DxInfoQueue* self);
    UINT64(STDMETHODCALLTYPE* GetNumStoredMessages)(DxInfoQueue* self);
    UINT64(STDMETHODCALLTYPE* GetNumStoredMessagesAllowedByRetrievalFilter)(DxInfoQueue* self);
    UINT64(STDMETHODCALLTYPE* GetNumMessagesDiscardedByMessageCountLimit)(DxInfoQueue* self);
    UINT64(STDMETHODCALLTYPE* GetMessageCountLimit)(DxInfoQueue* self);
    HRESULT(STDMETHODCALLTYPE* AddStorageFilterEntries)(DxInfoQueue* self, D3D12_INFO_QUEUE_FILTER* filter);
    HRESULT(STDMETHODCALLTYPE* GetStorageFilter)(DxInfoQueue* self, D3D12_INFO_QUEUE_FILTER* filter, SIZE_T* byteLength);
    void(STDMETHODCALLTYPE* ClearStorageFilter)(DxInfoQueue* self);
    HRESULT(STDMETHODCALLTYPE* PushEmptyStorageFilter)(DxInfoQueue* self);
    HRESULT(STDMETHODCALLTYPE* PushCopyOfStorageFilter)(DxInfoQueue* self);
    HRESULT(STDMETHODCALLTYPE* PushStorageFilter)(DxInfoQueue* self, D3D12_INFO_QUEUE_FILTER* filter);
    void(STDMETHODCALLTYPE* PopStorageFilter)(DxInfoQueue* self);
    UINT(STDMETHODCALLTYPE* GetStorageFilterStackSize)(DxInfoQueue* self);
    HRESULT(STDMETHODCALLTYPE* AddRetrievalFilterEntries)(DxInfoQueue* self, D3D12_INFO_QUEUE_FILTER* filter);
    HRESULT(STDMETHODCALLTYPE* GetRetrievalFilter)(DxInfoQueue* self, D3D12_INFO_QUEUE_FILTER* filter, SIZE_T* byteLength);
    void(STDMETHODCALLTYPE* ClearRetrievalFilter)(DxInfoQueue* self);
    HRESULT(STDMETHODCALLTYPE* PushEmptyRetrievalFilter)(DxInfoQueue* self);
    HRESULT(STDMETHODCALLTYPE* PushCopyOfRetrievalFilter)(DxInfoQueue* self);
    HRESULT(STDMETHODCALLTYPE* PushRetrievalFilter)(DxInfoQueue* self, D3D12_INFO_QUEUE_FILTER* filter);
    void(STDMETHODCALLTYPE* PopRetrievalFilter)(DxInfoQueue* self);
    UINT(STDMETHODCALLTYPE* GetRetrievalFilterStackSize)(DxInfoQueue* self);
    HRESULT(STDMETHODCALLTYPE* AddMessage)(DxInfoQueue* self, D3D12_MESSAGE_CATEGORY category,
                                           D3D12_MESSAGE_SEVERITY severity, D3D12_MESSAGE_ID id, const char* text);
    HRESULT(STDMETHODCALLTYPE* AddApplicationMessage)(DxInfoQueue* self, D3D12_MESSAGE_SEVERITY severity, const char* text);
    HRESULT(STDMETHODCALLTYPE* SetBreakOnCategory)(DxInfoQueue* self, D3D12_MESSAGE_CATEGORY category, BOOL enable);
    HRESULT(STDMETHODCALLTYPE* SetBreakOnSeverity)(DxInfoQueue* self, D3D12_MESSAGE_SEVERITY severity, BOOL enable);
    HRESULT(STDMETHODCALLTYPE* SetBreakOnID)(DxInfoQueue* self, D3D12_MESSAGE_ID id, BOOL enable);
    BOOL(STDMETHODCALLTYPE* GetBreakOnCategory)(DxInfoQueue* self, D3D12_MESSAGE_CATEGORY category);
    BOOL(STDMETHODCALLTYPE* GetBreakOnSeverity)(DxInfoQueue* self, D3D12_MESSAGE_SEVERITY severity);
    BOOL(STDMETHODCALLTYPE* GetBreakOnID)(DxInfoQueue* self, D3D12_MESSAGE_ID id);
    void(STDMETHODCALLTYPE* SetMuteDebugOutput)(DxInfoQueue* self, BOOL mute);
    BOOL(STDMETHODCALLTYPE* GetMuteDebugOutput)(DxInfoQueue* self);
};

// ID3D12InfoQueue: the debug layer's message store. Released through its vtable like any COM object.
struct DxInfoQueue
{
    const DxInfoQueueVtbl* lpVtbl;

    ULONG AddRef() { return lpVtbl->AddRef(this); }
    ULONG Release() { return lpVtbl->Release(this); }
};

// {0742A90B-C387-483F-B946-30A7E4E61458}
inline constexpr IID kIidInfoQueue = {0x0742a90b, 0xc387, 0x483f, {0xb9, 0x46, 0x30, 0xa7, 0xe4, 0xe6, 0x14, 0x58}};

// --- mesh shaders and acceleration structures ---

inline constexpr D3D12_FEATURE D3D12_FEATURE_D3D12_OPTIONS7 = static_cast<D3D12_FEATURE>(32);

// The answer to D3D12_FEATURE_D3D12_OPTIONS7.
struct D3D12_FEATURE_DATA_D3D12_OPTIONS7
{
    INT MeshShaderTier;
    INT SamplerFeedbackTier;
};

inline constexpr D3D12_INDIRECT_ARGUMENT_TYPE D3D12_INDIRECT_ARGUMENT_TYPE_DISPATCH_MESH =
    static_cast<D3D12_INDIRECT_ARGUMENT_TYPE>(10);
inline constexpr D3D12_RESOURCE_STATES D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE =
    static_cast<D3D12_RESOURCE_STATES>(0x400000);
inline constexpr D3D12_SRV_DIMENSION D3D12_SRV_DIMENSION_RAYTRACING_ACCELERATION_STRUCTURE =
    static_cast<D3D12_SRV_DIMENSION>(11);

// --- pipeline library ---

struct DxPipelineLibrary;

// ID3D12PipelineLibrary's methods in slot order (ID3D12Object's and ID3D12DeviceChild's first).
struct DxPipelineLibraryVtbl
{
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(DxPipelineLibrary* self, REFIID iid, void** out);
    ULONG(STDMETHODCALLTYPE* AddRef)(DxPipelineLibrary* self);
    ULONG(STDMETHODCALLTYPE* Release)(DxPipelineLibrary* self);
    HRESULT(STDMETHODCALLTYPE* GetPrivateData)(DxPipelineLibrary* self, REFGUID guid, UINT* size, void* data);
    HRESULT(STDMETHODCALLTYPE* SetPrivateData)(DxPipelineLibrary* self, REFGUID guid, UINT size, const void* data);
    HRESULT(STDMETHODCALLTYPE* SetPrivateDataInterface)(DxPipelineLibrary* self, REFGUID guid, const IUnknown* data);
    HRESULT(STDMETHODCALLTYPE* SetName)(DxPipelineLibrary* self, const WCHAR* name);
    HRESULT(STDMETHODCALLTYPE* GetDevice)(DxPipelineLibrary* self, REFIID iid, void** device);
    HRESULT(STDMETHODCALLTYPE* StorePipeline)(DxPipelineLibrary* self, const WCHAR* name, ID3D12PipelineState* pipeline);
    HRESULT(STDMETHODCALLTYPE* LoadGraphicsPipeline)(DxPipelineLibrary* self, const WCHAR* name,
                                                     const D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc, REFIID iid,
                                                     void** pipeline);
    HRESULT(STDMETHODCALLTYPE* LoadComputePipeline)(DxPipelineLibrary* self, const WCHAR* name,
                                                    const D3D12_COMPUTE_PIPELINE_STATE_DESC* desc, REFIID iid,
                                                    void** pipeline);
    SIZE_T(STDMETHODCALLTYPE* GetSerializedSize)(DxPipelineLibrary* self);
    HRESULT(STDMETHODCALLTYPE* Serialize)(DxPipelineLibrary* self, void* data, SIZE_T size);
};

// ID3D12PipelineLibrary: serialised pipeline states made by ID3D12Device1.
struct DxPipelineLibrary
{
    const DxPipelineLibraryVtbl* lpVtbl;

    ULONG AddRef() { return lpVtbl->AddRef(this); }
    ULONG Release() { return lpVtbl->Release(this); }
};

// {C64226A8-9201-46AF-B4CC-53FB9FF7414F}
inline constexpr IID kIidPipelineLibrary = {0xc64226a8, 0x9201, 0x46af, {0xb4, 0xcc, 0x53, 0xfb, 0x9f, 0xf7, 0x41, 0x4f}};

// --- mesh shaders and ray tracing (interfaces vkd3d does not offer) ---

// Method slots of the newer device and command-list interfaces, for calls through their vtables.
inline constexpr UINT kSlotDevice2CreatePipelineState = 47;
inline constexpr UINT kSlotDevice5CreateStateObject = 62;
inline constexpr UINT kSlotDevice5GetRaytracingAccelerationStructurePrebuildInfo = 63;
inline constexpr UINT kSlotList4BuildRaytracingAccelerationStructure = 72;
inline constexpr UINT kSlotList4SetPipelineState1 = 75;
inline constexpr UINT kSlotList4DispatchRays = 76;
inline constexpr UINT kSlotList6DispatchMesh = 79;
inline constexpr UINT kSlotStateObjectPropertiesGetShaderIdentifier = 3;

inline constexpr IID kIidDevice2 = {0x30baa41e, 0xb15b, 0x475c, {0xa0, 0xbb, 0x1a, 0xf5, 0xc5, 0xb6, 0x43, 0x28}};
inline constexpr IID kIidDevice5 = {0x8b4f173b, 0x2fea, 0x4b80, {0x8f, 0x58, 0x43, 0x07, 0x19, 0x1a, 0xb9, 0x5d}};
inline constexpr IID kIidGraphicsCommandList4 = {0x8754318e, 0xd3a9, 0x4541, {0x98, 0xcf, 0x64, 0x5b, 0x50, 0xdc, 0x48, 0x74}};
inline constexpr IID kIidGraphicsCommandList6 = {0xc3827890, 0xe548, 0x4cfa, {0x96, 0xcf, 0x56, 0x89, 0xa9, 0x37, 0x0f, 0x80}};
inline constexpr IID kIidStateObject = {0x47016943, 0xfca8, 0x4594, {0x93, 0xea, 0xaf, 0x25, 0x8b, 0x55, 0x34, 0x6d}};
inline constexpr IID kIidStateObjectProperties = {0xde5fa827, 0x9bf9, 0x4f26, {0x89, 0xff, 0xd7, 0xf5, 0x6f, 0xde, 0x38, 0x60}};

// Pipeline-state stream subobject types (each stream entry starts with one, pointer-aligned).
inline constexpr UINT D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_ROOT_SIGNATURE = 0;
inline constexpr UINT D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_PS = 2;
inline constexpr UINT D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_BLEND = 8;
inline constexpr UINT D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_SAMPLE_MASK = 9;
inline constexpr UINT D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_RASTERIZER = 10;
inline constexpr UINT D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_DEPTH_STENCIL = 11;
inline constexpr UINT D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_RENDER_TARGET_FORMATS = 15;
inline constexpr UINT D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_DEPTH_STENCIL_FORMAT = 16;
inline constexpr UINT D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_SAMPLE_DESC = 17;
inline constexpr UINT D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_AS = 24;
inline constexpr UINT D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_MS = 25;

// The render-target formats of a pipeline-state stream.
struct D3D12_RT_FORMAT_ARRAY
{
    DXGI_FORMAT RTFormats[8];
    UINT NumRenderTargets;
};

// A pipeline-state stream for ID3D12Device2::CreatePipelineState.
struct D3D12_PIPELINE_STATE_STREAM_DESC
{
    SIZE_T SizeInBytes;
    void* pPipelineStateSubobjectStream;
};

// State-object subobject types of a ray-tracing pipeline.
inline constexpr UINT D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE = 1;
inline constexpr UINT D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY = 5;
inline constexpr UINT D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG = 9;
inline constexpr UINT D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG = 10;
inline constexpr UINT D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP = 11;
inline constexpr UINT D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE = 3;

// One subobject of a state object; `pDesc` is the caller's.
struct D3D12_STATE_SUBOBJECT
{
    UINT Type;
    const void* pDesc;
};

// What ID3D12Device5::CreateStateObject makes; the subobjects are the caller's.
struct D3D12_STATE_OBJECT_DESC
{
    UINT Type;
    UINT NumSubobjects;
    const D3D12_STATE_SUBOBJECT* pSubobjects;
};

struct D3D12_GPU_VIRTUAL_ADDRESS_RANGE
{
    D3D12_GPU_VIRTUAL_ADDRESS StartAddress;
    UINT64 SizeInBytes;
};

struct D3D12_GPU_VIRTUAL_ADDRESS_RANGE_AND_STRIDE
{
    D3D12_GPU_VIRTUAL_ADDRESS StartAddress;
    UINT64 SizeInBytes;
    UINT64 StrideInBytes;
};

// The shader tables and grid of one DispatchRays.
struct D3D12_DISPATCH_RAYS_DESC
{
    D3D12_GPU_VIRTUAL_ADDRESS_RANGE RayGenerationShaderRecord;
    D3D12_GPU_VIRTUAL_ADDRESS_RANGE_AND_STRIDE MissShaderTable;
    D3D12_GPU_VIRTUAL_ADDRESS_RANGE_AND_STRIDE HitGroupTable;
    D3D12_GPU_VIRTUAL_ADDRESS_RANGE_AND_STRIDE CallableShaderTable;
    UINT Width;
    UINT Height;
    UINT Depth;
};

inline constexpr UINT D3D12_HIT_GROUP_TYPE_TRIANGLES = 0;
inline constexpr UINT D3D12_HIT_GROUP_TYPE_PROCEDURAL_PRIMITIVE = 1;

// One export of a DXIL library; the names are the caller's.
struct D3D12_EXPORT_DESC
{
    const WCHAR* Name;
    const WCHAR* ExportToRename;
    UINT Flags;
};

struct D3D12_DXIL_LIBRARY_DESC
{
    D3D12_SHADER_BYTECODE DXILLibrary;
    UINT NumExports;
    D3D12_EXPORT_DESC* pExports;
};

struct D3D12_HIT_GROUP_DESC
{
    const WCHAR* HitGroupExport;
    UINT Type;
    const WCHAR* AnyHitShaderImport;
    const WCHAR* ClosestHitShaderImport;
    const WCHAR* IntersectionShaderImport;
};

struct D3D12_RAYTRACING_SHADER_CONFIG
{
    UINT MaxPayloadSizeInBytes;
    UINT MaxAttributeSizeInBytes;
};

struct D3D12_RAYTRACING_PIPELINE_CONFIG
{
    UINT MaxTraceRecursionDepth;
};

struct D3D12_GLOBAL_ROOT_SIGNATURE
{
    ID3D12RootSignature* pGlobalRootSignature;
};

// --- acceleration-structure builds ---

inline constexpr UINT D3D12_RAYTRACING_GEOMETRY_TYPE_TRIANGLES = 0;
inline constexpr UINT D3D12_RAYTRACING_GEOMETRY_TYPE_PROCEDURAL_PRIMITIVE_AABBS = 1;
inline constexpr UINT D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL = 0;
inline constexpr UINT D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL = 1;
inline constexpr UINT D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_TRACE = 0x4;
inline constexpr UINT D3D12_ELEMENTS_LAYOUT_ARRAY = 0;

struct D3D12_GPU_VIRTUAL_ADDRESS_AND_STRIDE
{
    D3D12_GPU_VIRTUAL_ADDRESS StartAddress;
    UINT64 StrideInBytes;
};

// Indexed or plain triangles of a bottom-level build; zero addresses mean none.
struct D3D12_RAYTRACING_GEOMETRY_TRIANGLES_DESC
{
    D3D12_GPU_VIRTUAL_ADDRESS Transform3x4;
    DXGI_FORMAT IndexFormat;
    DXGI_FORMAT VertexFormat;
    UINT IndexCount;
    UINT VertexCount;
    D3D12_GPU_VIRTUAL_ADDRESS IndexBuffer;
    D3D12_GPU_VIRTUAL_ADDRESS_AND_STRIDE VertexBuffer;
};

// Boxes of a bottom-level build.
struct D3D12_RAYTRACING_GEOMETRY_AABBS_DESC
{
    UINT64 AABBCount;
    D3D12_GPU_VIRTUAL_ADDRESS_AND_STRIDE AABBs;
};

// One geometry of a bottom-level build: triangles or boxes by `Type`.
struct D3D12_RAYTRACING_GEOMETRY_DESC
{
    UINT Type;
    UINT Flags;
    union
    {
        D3D12_RAYTRACING_GEOMETRY_TRIANGLES_DESC Triangles;
        D3D12_RAYTRACING_GEOMETRY_AABBS_DESC AABBs;
    };
};

// What one build reads: instance descriptions (top level) or the caller's geometry array (bottom level).
struct D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS
{
    UINT Type;
    UINT Flags;
    UINT NumDescs;
    UINT DescsLayout;
    union
    {
        D3D12_GPU_VIRTUAL_ADDRESS InstanceDescs;
        const D3D12_RAYTRACING_GEOMETRY_DESC* pGeometryDescs;
    };
};

// One BuildRaytracingAccelerationStructure: destination, inputs, optional source and the scratch space.
struct D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC
{
    D3D12_GPU_VIRTUAL_ADDRESS DestAccelerationStructureData;
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS Inputs;
    D3D12_GPU_VIRTUAL_ADDRESS SourceAccelerationStructureData;
    D3D12_GPU_VIRTUAL_ADDRESS ScratchAccelerationStructureData;
};

// The methods called by slot on the newer list and state-object interfaces (the object first).
using DxBuildAccelerationStructureFn = void(STDMETHODCALLTYPE*)(void* list,
                                                                const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC* desc,
                                                                UINT postbuildCount, const void* postbuild);
using DxSetPipelineState1Fn = void(STDMETHODCALLTYPE*)(void* list, void* stateObject);
using DxDispatchRaysFn = void(STDMETHODCALLTYPE*)(void* list, const D3D12_DISPATCH_RAYS_DESC* desc);
using DxDispatchMeshFn = void(STDMETHODCALLTYPE*)(void* list, UINT x, UINT y, UINT z);
using DxGetShaderIdentifierFn = void*(STDMETHODCALLTYPE*)(void* properties, const WCHAR* exportName);

// A method of a COM object by its vtable slot (interfaces vkd3d's headers do not declare).
template <class Fn>
Fn DxSlot(void* object, UINT slot)
{
    return reinterpret_cast<Fn>((*static_cast<void***>(object))[slot]);
}
