/*
 * Lays out the binary interface of Direct3D 12 and DXGI objects so that they can be called without
 * their SDK headers. An interface is a struct holding one pointer to a table of functions; a call
 * goes through lpVtbl and passes the object first. Newer interfaces have no table here: they are
 * reached with an IID, a slot number, a function type and DxSlot. Field order and size matter as
 * much as names, since the runtime reads the same memory. The AddRef and Release members let
 * DxComPtr own these objects, and static asserts pin the DXGI slots.
 */
#pragma once
// Direct3D 12 and DXGI declarations that vkd3d's headers lack and this backend calls: the info queue,
// the mesh-shader feature query, the acceleration-structure values, and DXGI's factory, adapters and
// flip-model swap chains. Interfaces are C-style vtables
// with the Windows calling convention, the way vkd3d's own objects are laid out; the declarations
// test compares every size, offset, value and slot here with the DirectX headers'.

#include "DxHeaders.h"

#include <cstddef>

// --- info queue ---

enum D3D12_MESSAGE_CATEGORY
{
    // The list is partial: the values between 1 and 9 exist in Direct3D without a name here, so
    // code that switches on a category needs a default case.
    D3D12_MESSAGE_CATEGORY_APPLICATION_DEFINED = 0,
    D3D12_MESSAGE_CATEGORY_MISCELLANEOUS = 1,
    D3D12_MESSAGE_CATEGORY_EXECUTION = 9,
};

// A lower value is more serious, so "warning or worse" is a test for <= 2, not >= 2.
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
    // These two report a clear whose value differs from the optimised clear value the resource was
    // created with; the clear still works but may be slower.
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
    // The record varies in length because of its text, so a reader asks GetMessage for the byte
    // length with a null message first, then passes a block of that size.
    SIZE_T DescriptionByteLength;
};

// The categories, severities and ids one side of a filter names (the lists are the caller's).
struct D3D12_INFO_QUEUE_FILTER_DESC
{
    // A count of zero means that this criterion is not used, and its list pointer may then be
    // null. Each count must match its own list, as nothing else carries the length.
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

// Declared ahead because the table's functions take the object and the object points to the table.
struct DxInfoQueue;

// ID3D12InfoQueue's methods in slot order.
struct DxInfoQueueVtbl
{
    // QueryInterface, AddRef and Release hold slots 0 to 2, as in any COM interface. A slot is
    // purely a matter of position: inserting, removing or reordering a member makes the later ones
    // call the wrong function.
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(DxInfoQueue* self, REFIID iid, void** out);
    ULONG(STDMETHODCALLTYPE* AddRef)(DxInfoQueue* self);
    ULONG(STDMETHODCALLTYPE* Release)(DxInfoQueue* self);
    HRESULT(STDMETHODCALLTYPE* SetMessageCountLimit)(DxInfoQueue* self, UINT64 limit);
    void(STDMETHODCALLTYPE* ClearStoredMessages)(DxInfoQueue* self);
    // The index counts the messages that pass the retrieval filter, so a loop over it is bounded
    // by GetNumStoredMessagesAllowedByRetrievalFilter rather than by GetNumStoredMessages.
    HRESULT(STDMETHODCALLTYPE* GetMessage)(DxInfoQueue* self, UINT64 index, D3D12_MESSAGE* message, SIZE_T* byteLength);
    UINT64(STDMETHODCALLTYPE* GetNumMessagesAllowedByStorageFilter)(DxInfoQueue* self);
    UINT64(STDMETHODCALLTYPE* GetNumMessagesDeniedByStorageFilter)(DxInfoQueue* self);
    UINT64(STDMETHODCALLTYPE* GetNumStoredMessages)(DxInfoQueue* self);
    UINT64(STDMETHODCALLTYPE* GetNumStoredMessagesAllowedByRetrievalFilter)(DxInfoQueue* self);
    UINT64(STDMETHODCALLTYPE* GetNumMessagesDiscardedByMessageCountLimit)(DxInfoQueue* self);
    UINT64(STDMETHODCALLTYPE* GetMessageCountLimit)(DxInfoQueue* self);
    // The storage filter decides which messages are kept at all; what it denies cannot be read
    // later. The retrieval filter further down only hides stored messages from reading. Each has
    // its own stack, where the top entry is the one in force.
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
    // The break settings stop in the debugger at the call that raised the message, while that call
    // is still on the stack.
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
    // Has to stay the first member, and the struct must gain no virtual functions: the first word
    // of a COM object is its table pointer. The struct is laid over an object the runtime made, so
    // an added field would read memory that is not its own.
    const DxInfoQueueVtbl* lpVtbl;

    // DxComPtr calls AddRef and Release as members, which this pair provides by forwarding to
    // slots 1 and 2.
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
    // A plain INT stands in for the enum of the same size; 0 means that mesh shaders are not
    // supported.
    INT MeshShaderTier;
    // Needed even by a caller that reads only the mesh tier, because CheckFeatureSupport is given
    // the struct's size and rejects one that does not match the feature.
    INT SamplerFeedbackTier;
};

// Cast to the enum type so that the constant fits the header's own fields and parameters, although
// the enum there has no such enumerator.
inline constexpr D3D12_INDIRECT_ARGUMENT_TYPE D3D12_INDIRECT_ARGUMENT_TYPE_DISPATCH_MESH =
    static_cast<D3D12_INDIRECT_ARGUMENT_TYPE>(10);
// A buffer holding an acceleration structure is created in this state and stays in it; builds and
// traces are ordered with UAV barriers instead of transitions.
inline constexpr D3D12_RESOURCE_STATES D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE =
    static_cast<D3D12_RESOURCE_STATES>(0x400000);
inline constexpr D3D12_SRV_DIMENSION D3D12_SRV_DIMENSION_RAYTRACING_ACCELERATION_STRUCTURE =
    static_cast<D3D12_SRV_DIMENSION>(11);

// --- pipeline library ---

struct DxPipelineLibrary;

// ID3D12PipelineLibrary's methods in slot order (ID3D12Object's and ID3D12DeviceChild's first).
struct DxPipelineLibraryVtbl
{
    // Slots 0 to 2 are IUnknown's, 3 to 6 ID3D12Object's and 7 ID3D12DeviceChild's, so the
    // library's own methods begin with StorePipeline at 8.
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(DxPipelineLibrary* self, REFIID iid, void** out);
    ULONG(STDMETHODCALLTYPE* AddRef)(DxPipelineLibrary* self);
    ULONG(STDMETHODCALLTYPE* Release)(DxPipelineLibrary* self);
    HRESULT(STDMETHODCALLTYPE* GetPrivateData)(DxPipelineLibrary* self, REFGUID guid, UINT* size, void* data);
    HRESULT(STDMETHODCALLTYPE* SetPrivateData)(DxPipelineLibrary* self, REFGUID guid, UINT size, const void* data);
    HRESULT(STDMETHODCALLTYPE* SetPrivateDataInterface)(DxPipelineLibrary* self, REFGUID guid, const IUnknown* data);
    HRESULT(STDMETHODCALLTYPE* SetName)(DxPipelineLibrary* self, const WCHAR* name);
    HRESULT(STDMETHODCALLTYPE* GetDevice)(DxPipelineLibrary* self, REFIID iid, void** device);
    // The name is the key and can be stored once per library; a second store under it fails
    // instead of replacing the first.
    HRESULT(STDMETHODCALLTYPE* StorePipeline)(DxPipelineLibrary* self, const WCHAR* name, ID3D12PipelineState* pipeline);
    // Fails when the name is absent or the description differs from the stored pipeline's, so a
    // caller must be ready to create the state in the ordinary way.
    HRESULT(STDMETHODCALLTYPE* LoadGraphicsPipeline)(DxPipelineLibrary* self, const WCHAR* name,
                                                     const D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc, REFIID iid,
                                                     void** pipeline);
    HRESULT(STDMETHODCALLTYPE* LoadComputePipeline)(DxPipelineLibrary* self, const WCHAR* name,
                                                    const D3D12_COMPUTE_PIPELINE_STATE_DESC* desc, REFIID iid,
                                                    void** pipeline);
    // Gives the size for the block passed to Serialize. Storing another pipeline can change it, so
    // ask again after the last store.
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
// Slots count from QueryInterface at 0 through all inherited methods, since a derived interface's
// table begins with its base's.
inline constexpr UINT kSlotDevice5CreateStateObject = 62;
inline constexpr UINT kSlotDevice5GetRaytracingAccelerationStructurePrebuildInfo = 63;
inline constexpr UINT kSlotList4BuildRaytracingAccelerationStructure = 72;
inline constexpr UINT kSlotList4SetPipelineState1 = 75;
inline constexpr UINT kSlotList4DispatchRays = 76;
// DispatchRays at 76 ends the fourth list interface, the fifth adds two methods at 77 and 78, and
// so this one lands at 79.
inline constexpr UINT kSlotList6DispatchMesh = 79;
// The properties interface derives straight from IUnknown, which makes its first own method slot
// 3.
inline constexpr UINT kSlotStateObjectPropertiesGetShaderIdentifier = 3;

// QueryInterface with the matching IID must succeed before a slot above is used: the table behind
// an older interface pointer is not guaranteed to reach that far.
inline constexpr IID kIidDevice2 = {0x30baa41e, 0xb15b, 0x475c, {0xa0, 0xbb, 0x1a, 0xf5, 0xc5, 0xb6, 0x43, 0x28}};
inline constexpr IID kIidDevice5 = {0x8b4f173b, 0x2fea, 0x4b80, {0x8f, 0x58, 0x43, 0x07, 0x19, 0x1a, 0xb9, 0x5d}};
inline constexpr IID kIidGraphicsCommandList4 = {0x8754318e, 0xd3a9, 0x4541, {0x98, 0xcf, 0x64, 0x5b, 0x50, 0xdc, 0x48, 0x74}};
inline constexpr IID kIidGraphicsCommandList6 = {0xc3827890, 0xe548, 0x4cfa, {0x96, 0xcf, 0x56, 0x89, 0xa9, 0x37, 0x0f, 0x80}};
inline constexpr IID kIidStateObject = {0x47016943, 0xfca8, 0x4594, {0x93, 0xea, 0xaf, 0x25, 0x8b, 0x55, 0x34, 0x6d}};
inline constexpr IID kIidStateObjectProperties = {0xde5fa827, 0x9bf9, 0x4f26, {0x89, 0xff, 0xd7, 0xf5, 0x6f, 0xde, 0x38, 0x60}};

// Pipeline-state stream subobject types (each stream entry starts with one, pointer-aligned).
inline constexpr UINT D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_ROOT_SIGNATURE = 0;
// The values have gaps because only the subobjects for this kind of pipeline are named. The
// payload after a type must be the struct belonging to that type, as the runtime finds the next
// entry from its size.
inline constexpr UINT D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_PS = 2;
inline constexpr UINT D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_BLEND = 8;
inline constexpr UINT D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_SAMPLE_MASK = 9;
inline constexpr UINT D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_RASTERIZER = 10;
inline constexpr UINT D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_DEPTH_STENCIL = 11;
inline constexpr UINT D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_RENDER_TARGET_FORMATS = 15;
inline constexpr UINT D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_DEPTH_STENCIL_FORMAT = 16;
inline constexpr UINT D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_SAMPLE_DESC = 17;
// Amplification and mesh shaders take the place of the vertex stages.
// D3D12_GRAPHICS_PIPELINE_STATE_DESC has no fields for them, which is why such a pipeline needs a
// stream.
inline constexpr UINT D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_AS = 24;
inline constexpr UINT D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_MS = 25;

// The render-target formats of a pipeline-state stream.
struct D3D12_RT_FORMAT_ARRAY
{
    // The array comes before the count here, the reverse of the order in
    // D3D12_GRAPHICS_PIPELINE_STATE_DESC. Entries from NumRenderTargets on should be
    // DXGI_FORMAT_UNKNOWN.
    DXGI_FORMAT RTFormats[8];
    UINT NumRenderTargets;
};

// A pipeline-state stream for ID3D12Device2::CreatePipelineState.
struct D3D12_PIPELINE_STATE_STREAM_DESC
{
    // Counts the whole stream in bytes, padding between the entries included, not the number of
    // subobjects.
    SIZE_T SizeInBytes;
    void* pPipelineStateSubobjectStream;
};

// State-object subobject types of a ray-tracing pipeline.
inline constexpr UINT D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE = 1;
// A subobject type tells the runtime which struct pDesc points to; this one goes with
// D3D12_DXIL_LIBRARY_DESC.
inline constexpr UINT D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY = 5;
inline constexpr UINT D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG = 9;
inline constexpr UINT D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG = 10;
inline constexpr UINT D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP = 11;
// This is the type of the whole state object, for D3D12_STATE_OBJECT_DESC. Both kinds of type are
// plain UINTs, so the compiler does not notice when they are mixed up.
inline constexpr UINT D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE = 3;

// One subobject of a state object; `pDesc` is the caller's.
struct D3D12_STATE_SUBOBJECT
{
    UINT Type;
    // Untyped, so a struct that does not match Type is misread without any compile error. It has
    // to stay alive until the state object has been created.
    const void* pDesc;
};

// What ID3D12Device5::CreateStateObject makes; the subobjects are the caller's.
struct D3D12_STATE_OBJECT_DESC
{
    UINT Type;
    UINT NumSubobjects;
    // Points to NumSubobjects entries lying one after another.
    const D3D12_STATE_SUBOBJECT* pSubobjects;
};

// Has no stride because it describes one shader record, not a table of them.
struct D3D12_GPU_VIRTUAL_ADDRESS_RANGE
{
    D3D12_GPU_VIRTUAL_ADDRESS StartAddress;
    UINT64 SizeInBytes;
};

// Record i starts at StartAddress + i * StrideInBytes: with a stride of 64 and a size of 192 there
// are three records, the last at offset 128. Direct3D wants the start aligned to 64 bytes and the
// stride to 32.
struct D3D12_GPU_VIRTUAL_ADDRESS_RANGE_AND_STRIDE
{
    D3D12_GPU_VIRTUAL_ADDRESS StartAddress;
    UINT64 SizeInBytes;
    UINT64 StrideInBytes;
};

// The shader tables and grid of one DispatchRays.
struct D3D12_DISPATCH_RAYS_DESC
{
    // One dispatch runs a single ray-generation record; the three tables after it are indexed
    // while rays are traced.
    D3D12_GPU_VIRTUAL_ADDRESS_RANGE RayGenerationShaderRecord;
    D3D12_GPU_VIRTUAL_ADDRESS_RANGE_AND_STRIDE MissShaderTable;
    D3D12_GPU_VIRTUAL_ADDRESS_RANGE_AND_STRIDE HitGroupTable;
    // Address and size stay zero when no callable shaders are used.
    D3D12_GPU_VIRTUAL_ADDRESS_RANGE_AND_STRIDE CallableShaderTable;
    // The ray-generation shader runs Width * Height * Depth times, so a flat image needs a Depth
    // of 1, not 0: 1920 x 1080 x 1 gives 2,073,600 runs.
    UINT Width;
    UINT Height;
    UINT Depth;
};

// Triangle groups use the built-in intersection test; procedural ones must name an intersection
// shader.
inline constexpr UINT D3D12_HIT_GROUP_TYPE_TRIANGLES = 0;
inline constexpr UINT D3D12_HIT_GROUP_TYPE_PROCEDURAL_PRIMITIVE = 1;

// One export of a DXIL library; the names are the caller's.
struct D3D12_EXPORT_DESC
{
    // Name is what the state object exports. When ExportToRename is set, it holds the name inside
    // the library and Name becomes the new one; when null, Name is looked up unchanged.
    const WCHAR* Name;
    const WCHAR* ExportToRename;
    UINT Flags;
};

// With NumExports 0 and a null pExports, everything in the library is exported.
struct D3D12_DXIL_LIBRARY_DESC
{
    D3D12_SHADER_BYTECODE DXILLibrary;
    UINT NumExports;
    D3D12_EXPORT_DESC* pExports;
};

// The imports name shaders exported by libraries in the same state object, and null marks a shader
// the group lacks. HitGroupExport is the name later given to GetShaderIdentifier for filling the
// hit-group table.
struct D3D12_HIT_GROUP_DESC
{
    const WCHAR* HitGroupExport;
    UINT Type;
    const WCHAR* AnyHitShaderImport;
    const WCHAR* ClosestHitShaderImport;
    const WCHAR* IntersectionShaderImport;
};

// Both are upper bounds over all shaders in the pipeline. The built-in triangle attributes are two
// floats, so MaxAttributeSizeInBytes is at least 8 there.
struct D3D12_RAYTRACING_SHADER_CONFIG
{
    UINT MaxPayloadSizeInBytes;
    UINT MaxAttributeSizeInBytes;
};

struct D3D12_RAYTRACING_PIPELINE_CONFIG
{
    // With 1, ray-generation shaders may trace but the hit and miss shaders they reach may not.
    // Tracing deeper than declared is undefined and can remove the device.
    UINT MaxTraceRecursionDepth;
};

// A subobject's pDesc points to this struct, not to the root signature itself. The raw pointer
// holds no reference, so the caller keeps the signature alive.
struct D3D12_GLOBAL_ROOT_SIGNATURE
{
    ID3D12RootSignature* pGlobalRootSignature;
};

// --- acceleration-structure builds ---

inline constexpr UINT D3D12_RAYTRACING_GEOMETRY_TYPE_TRIANGLES = 0;
// Each box is six floats, the minimum corner and then the maximum. The geometry kind must agree
// with the hit-group type used for it.
inline constexpr UINT D3D12_RAYTRACING_GEOMETRY_TYPE_PROCEDURAL_PRIMITIVE_AABBS = 1;
inline constexpr UINT D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL = 0;
inline constexpr UINT D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL = 1;
// Trades longer builds for faster tracing. It is one bit of a mask, so it can be combined with
// other build flags.
inline constexpr UINT D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_TRACE = 0x4;
// The descriptions themselves lie in sequence, as opposed to an array of pointers to them.
inline constexpr UINT D3D12_ELEMENTS_LAYOUT_ARRAY = 0;

struct D3D12_GPU_VIRTUAL_ADDRESS_AND_STRIDE
{
    D3D12_GPU_VIRTUAL_ADDRESS StartAddress;
    UINT64 StrideInBytes;
};

// Indexed or plain triangles of a bottom-level build; zero addresses mean none.
struct D3D12_RAYTRACING_GEOMETRY_TRIANGLES_DESC
{
    // The GPU address of a 3x4 matrix applied to the vertices during the build; zero leaves them
    // as they are.
    D3D12_GPU_VIRTUAL_ADDRESS Transform3x4;
    // DXGI_FORMAT_UNKNOWN goes with unindexed triangles, where IndexCount and IndexBuffer are zero
    // and each three vertices in a row form one triangle.
    DXGI_FORMAT IndexFormat;
    DXGI_FORMAT VertexFormat;
    // Counts indices, not triangles: 36 describe 12 triangles.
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
    // Type says which member is valid. The union takes the size of the larger one, so an array has
    // the same stride whether it holds triangles or boxes: 8 bytes of header plus 48 make 56.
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
    // Instances for a top-level build, geometries for a bottom-level one.
    UINT NumDescs;
    UINT DescsLayout;
    // The two members live in different memory: InstanceDescs is a GPU address of a buffer, while
    // pGeometryDescs is a CPU pointer read when the call is made. Type decides which is read, so
    // it must be set to match.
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
    // The prebuild query takes the same inputs and gives the sizes for destination and scratch, so
    // both calls should be handed identical values.
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS Inputs;
    // Zero for a fresh build; set only when an existing structure is updated.
    D3D12_GPU_VIRTUAL_ADDRESS SourceAccelerationStructureData;
    // Working memory for the build. It must not be reused by another build before a UAV barrier or
    // before this one has finished on the GPU.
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
    // Reads the object's first word as the table and takes entry `slot`: slot 79 is 632 bytes in
    // with 8-byte pointers. Nothing checks the object, the slot or Fn, so the object must be
    // non-null and of the interface the number belongs to, and Fn must match the method exactly.
    return reinterpret_cast<Fn>((*static_cast<void***>(object))[slot]);
}


// --- DXGI: factory, adapters and swap chains ---
// Every method of each interface is listed, in slot order, so that the ones called sit at their
// slots; the ones never called keep untyped signatures.

inline constexpr HRESULT kDxgiErrorNotFound = static_cast<HRESULT>(0x887A0002);
// Tested against DxgiAdapterDesc1::Flags to tell a software rasteriser from a real GPU.
inline constexpr UINT kDxgiAdapterFlagSoftware = 2;
inline constexpr UINT kDxgiUsageRenderTargetOutput = 0x20;
inline constexpr UINT kDxgiScalingStretch = 0;
// The flip model needs at least two buffers and does not allow multisampled ones.
inline constexpr UINT kDxgiSwapEffectFlipDiscard = 4;
inline constexpr UINT kDxgiAlphaModeUnspecified = 0;
// Stops DXGI from switching to full screen by itself on Alt+Enter.
inline constexpr UINT kDxgiMwaNoAltEnter = 2;
// Tearing takes two different flags: this one when the chain is made or resized, and the next one
// at each Present with a sync interval of 0.
inline constexpr UINT kDxgiSwapChainFlagAllowTearing = 0x800;
inline constexpr UINT kDxgiPresentAllowTearing = 0x200;
inline constexpr UINT kDxgiMemorySegmentGroupLocal = 0;

// DXGI_ADAPTER_DESC1: what GetDesc1 writes.
struct DxgiAdapterDesc1
{
    WCHAR Description[128];
    UINT VendorId;
    UINT DeviceId;
    UINT SubSysId;
    UINT Revision;
    SIZE_T DedicatedVideoMemory;
    SIZE_T DedicatedSystemMemory;
    SIZE_T SharedSystemMemory;
    LUID AdapterLuid;
    // A bit mask, so test it with & rather than ==.
    UINT Flags;
};

// DXGI_QUERY_VIDEO_MEMORY_INFO: one memory segment group's budget and use.
struct DxgiQueryVideoMemoryInfo
{
    // The system changes the budget while the program runs, and usage may exceed it, so
    // subtracting the two unsigned values needs a check first.
    UINT64 Budget;
    UINT64 CurrentUsage;
    UINT64 AvailableForReservation;
    UINT64 CurrentReservation;
};

// DXGI_SWAP_CHAIN_DESC1: a swap chain's buffers (usage, scaling, effect and alpha mode as plain values).
struct DxgiSwapChainDesc1
{
    // Zero for width or height takes the size from the window.
    UINT Width;
    UINT Height;
    DXGI_FORMAT Format;
    BOOL Stereo;
    // Count must be 1 and Quality 0 for a flip-model chain; multisampled images are resolved into
    // its buffers.
    DXGI_SAMPLE_DESC SampleDesc;
    UINT BufferUsage;
    UINT BufferCount;
    UINT Scaling;
    UINT SwapEffect;
    UINT AlphaMode;
    UINT Flags;
};

struct DxgiFactory;
struct DxgiAdapter;
struct DxgiSwapChain;

// A method this backend never calls: only its slot matters.
using DxgiUnusedMethod = void(STDMETHODCALLTYPE*)();

// IDXGIFactory4's methods in slot order (IUnknown, IDXGIObject, IDXGIFactory to IDXGIFactory4).
struct DxgiFactoryVtbl
{
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(DxgiFactory* self, REFIID iid, void** out);
    ULONG(STDMETHODCALLTYPE* AddRef)(DxgiFactory* self);
    ULONG(STDMETHODCALLTYPE* Release)(DxgiFactory* self);
    // Members of this type only fill their slot. To call one, first give it its true signature, as
    // the type takes neither the object nor any arguments.
    DxgiUnusedMethod SetPrivateData;
    DxgiUnusedMethod SetPrivateDataInterface;
    DxgiUnusedMethod GetPrivateData;
    DxgiUnusedMethod GetParent;
    DxgiUnusedMethod EnumAdapters;
    HRESULT(STDMETHODCALLTYPE* MakeWindowAssociation)(DxgiFactory* self, void* window, UINT flags);
    DxgiUnusedMethod GetWindowAssociation;
    DxgiUnusedMethod CreateSwapChain;
    DxgiUnusedMethod CreateSoftwareAdapter;
    // Enumeration goes up from index 0 until it answers kDxgiErrorNotFound. Each adapter comes
    // with a reference the caller must release.
    HRESULT(STDMETHODCALLTYPE* EnumAdapters1)(DxgiFactory* self, UINT index, DxgiAdapter** adapter);
    DxgiUnusedMethod IsCurrent;
    DxgiUnusedMethod IsWindowedStereoEnabled;
    // Direct3D 12 passes its command queue here, not the device, because presenting is ordered
    // with that queue's work.
    HRESULT(STDMETHODCALLTYPE* CreateSwapChainForHwnd)(DxgiFactory* self, IUnknown* queue, void* window,
                                                      const DxgiSwapChainDesc1* desc, const void* fullscreenDesc,
                                                      void* restrictToOutput, DxgiSwapChain** swapChain);
    DxgiUnusedMethod CreateSwapChainForCoreWindow;
    DxgiUnusedMethod GetSharedResourceAdapterLuid;
    DxgiUnusedMethod RegisterStereoStatusWindow;
    DxgiUnusedMethod RegisterStereoStatusEvent;
    DxgiUnusedMethod UnregisterStereoStatus;
    DxgiUnusedMethod RegisterOcclusionStatusWindow;
    DxgiUnusedMethod RegisterOcclusionStatusEvent;
    DxgiUnusedMethod UnregisterOcclusionStatus;
    DxgiUnusedMethod CreateSwapChainForComposition;
    DxgiUnusedMethod GetCreationFlags;
    DxgiUnusedMethod EnumAdapterByLuid;
    DxgiUnusedMethod EnumWarpAdapter;
};

// IDXGIFactory4: the DXGI factory (asked for by CreateDXGIFactory2).
struct DxgiFactory
{
    // Aims at the runtime's own table, hence const: it is shared between objects and never written
    // here.
    const DxgiFactoryVtbl* lpVtbl;

    ULONG AddRef() { return lpVtbl->AddRef(this); }
    ULONG Release() { return lpVtbl->Release(this); }
};

// IDXGIAdapter3's methods in slot order (IUnknown, IDXGIObject, IDXGIAdapter to IDXGIAdapter3).
struct DxgiAdapterVtbl
{
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(DxgiAdapter* self, REFIID iid, void** out);
    ULONG(STDMETHODCALLTYPE* AddRef)(DxgiAdapter* self);
    ULONG(STDMETHODCALLTYPE* Release)(DxgiAdapter* self);
    DxgiUnusedMethod SetPrivateData;
    DxgiUnusedMethod SetPrivateDataInterface;
    DxgiUnusedMethod GetPrivateData;
    DxgiUnusedMethod GetParent;
    DxgiUnusedMethod EnumOutputs;
    DxgiUnusedMethod GetDesc;
    DxgiUnusedMethod CheckInterfaceSupport;
    HRESULT(STDMETHODCALLTYPE* GetDesc1)(DxgiAdapter* self, DxgiAdapterDesc1* desc);
    DxgiUnusedMethod GetDesc2;
    DxgiUnusedMethod RegisterHardwareContentProtectionTeardownStatusEvent;
    DxgiUnusedMethod UnregisterHardwareContentProtectionTeardownStatus;
    // Belongs to IDXGIAdapter3. An adapter from EnumAdapters1 has to be queried for
    // kIidDxgiAdapter3 before this slot may be called, whereas GetDesc1 works on either.
    HRESULT(STDMETHODCALLTYPE* QueryVideoMemoryInfo)(DxgiAdapter* self, UINT node, UINT segmentGroup,
                                                    DxgiQueryVideoMemoryInfo* info);
    DxgiUnusedMethod SetVideoMemoryReservation;
    DxgiUnusedMethod RegisterVideoMemoryBudgetChangeNotificationEvent;
    DxgiUnusedMethod UnregisterVideoMemoryBudgetChangeNotification;
};

// IDXGIAdapter1 as enumerated, or IDXGIAdapter3 as asked for (the same vtable, longer).
struct DxgiAdapter
{
    const DxgiAdapterVtbl* lpVtbl;

    ULONG AddRef() { return lpVtbl->AddRef(this); }
    ULONG Release() { return lpVtbl->Release(this); }
};

// IDXGISwapChain3's methods in slot order (IUnknown, IDXGIObject, IDXGIDeviceSubObject,
// IDXGISwapChain to IDXGISwapChain3).
struct DxgiSwapChainVtbl
{
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(DxgiSwapChain* self, REFIID iid, void** out);
    ULONG(STDMETHODCALLTYPE* AddRef)(DxgiSwapChain* self);
    ULONG(STDMETHODCALLTYPE* Release)(DxgiSwapChain* self);
    DxgiUnusedMethod SetPrivateData;
    DxgiUnusedMethod SetPrivateDataInterface;
    DxgiUnusedMethod GetPrivateData;
    DxgiUnusedMethod GetParent;
    DxgiUnusedMethod GetDevice;
    // A sync interval of 0 does not wait for the vertical blank; 1 waits for the next one.
    HRESULT(STDMETHODCALLTYPE* Present)(DxgiSwapChain* self, UINT syncInterval, UINT flags);
    // Returns a new reference to the buffer, which counts against a later ResizeBuffers.
    HRESULT(STDMETHODCALLTYPE* GetBuffer)(DxgiSwapChain* self, UINT index, REFIID iid, void** surface);
    DxgiUnusedMethod SetFullscreenState;
    DxgiUnusedMethod GetFullscreenState;
    DxgiUnusedMethod GetDesc;
    // Fails while references to the old buffers remain, so release them and let the GPU finish
    // first. A count of 0 and DXGI_FORMAT_UNKNOWN keep the present values, but the tearing flag
    // must be passed again as at creation.
    HRESULT(STDMETHODCALLTYPE* ResizeBuffers)(DxgiSwapChain* self, UINT count, UINT width, UINT height, DXGI_FORMAT format,
                                             UINT flags);
    DxgiUnusedMethod ResizeTarget;
    DxgiUnusedMethod GetContainingOutput;
    DxgiUnusedMethod GetFrameStatistics;
    DxgiUnusedMethod GetLastPresentCount;
    DxgiUnusedMethod GetDesc1;
    DxgiUnusedMethod GetFullscreenDesc;
    DxgiUnusedMethod GetHwnd;
    DxgiUnusedMethod GetCoreWindow;
    DxgiUnusedMethod Present1;
    DxgiUnusedMethod IsTemporaryMonoSupported;
    DxgiUnusedMethod GetRestrictToOutput;
    DxgiUnusedMethod SetBackgroundColor;
    DxgiUnusedMethod GetBackgroundColor;
    DxgiUnusedMethod SetRotation;
    DxgiUnusedMethod GetRotation;
    DxgiUnusedMethod SetSourceSize;
    DxgiUnusedMethod GetSourceSize;
    DxgiUnusedMethod SetMaximumFrameLatency;
    DxgiUnusedMethod GetMaximumFrameLatency;
    DxgiUnusedMethod GetFrameLatencyWaitableObject;
    DxgiUnusedMethod SetMatrixTransform;
    DxgiUnusedMethod GetMatrixTransform;
    // Exists from IDXGISwapChain3 on, so the IDXGISwapChain1 from CreateSwapChainForHwnd must be
    // queried first. The flip model moves to another buffer on Present, so ask again for each
    // frame.
    UINT(STDMETHODCALLTYPE* GetCurrentBackBufferIndex)(DxgiSwapChain* self);
    DxgiUnusedMethod CheckColorSpaceSupport;
    DxgiUnusedMethod SetColorSpace1;
    DxgiUnusedMethod ResizeBuffers1;
};

// IDXGISwapChain1 as created, or IDXGISwapChain3 as asked for (the same vtable, longer).
struct DxgiSwapChain
{
    const DxgiSwapChainVtbl* lpVtbl;

    ULONG AddRef() { return lpVtbl->AddRef(this); }
    ULONG Release() { return lpVtbl->Release(this); }
};

// The slots the backend calls, as DXGI's headers number them.
static_assert(offsetof(DxgiFactoryVtbl, MakeWindowAssociation) / sizeof(void*) == 8);
// Byte offset divided by pointer size gives the slot: with 8-byte pointers this member lies at 96,
// and 96 / 8 = 12.
static_assert(offsetof(DxgiFactoryVtbl, EnumAdapters1) / sizeof(void*) == 12);
static_assert(offsetof(DxgiFactoryVtbl, CreateSwapChainForHwnd) / sizeof(void*) == 15);
// The total catches a method lost or added after the last slot checked above.
static_assert(sizeof(DxgiFactoryVtbl) / sizeof(void*) == 28);
static_assert(offsetof(DxgiAdapterVtbl, GetDesc1) / sizeof(void*) == 10);
static_assert(offsetof(DxgiAdapterVtbl, QueryVideoMemoryInfo) / sizeof(void*) == 14);
static_assert(sizeof(DxgiAdapterVtbl) / sizeof(void*) == 18);
static_assert(offsetof(DxgiSwapChainVtbl, Present) / sizeof(void*) == 8);
static_assert(offsetof(DxgiSwapChainVtbl, GetBuffer) / sizeof(void*) == 9);
static_assert(offsetof(DxgiSwapChainVtbl, ResizeBuffers) / sizeof(void*) == 13);
static_assert(offsetof(DxgiSwapChainVtbl, GetCurrentBackBufferIndex) / sizeof(void*) == 36);
static_assert(sizeof(DxgiSwapChainVtbl) / sizeof(void*) == 40);
// The numbers add up as 128 two-byte characters (256) plus four UINTs (16) = 272, then three
// 8-byte sizes and the 8-byte LUID = 304, then Flags, padded from 308 to 312. They hold only for
// 64-bit builds.
static_assert(sizeof(DxgiAdapterDesc1) == 312 && offsetof(DxgiAdapterDesc1, DedicatedVideoMemory) == 272 &&
              offsetof(DxgiAdapterDesc1, Flags) == 304);
// Twelve 4-byte values, with SampleDesc counting as two, and no padding.
static_assert(sizeof(DxgiSwapChainDesc1) == 48);

// {770AAE78-F26F-4DBA-A829-253C83D1B387}
inline constexpr IID kIidDxgiFactory1 = {0x770aae78, 0xf26f, 0x4dba, {0xa8, 0x29, 0x25, 0x3c, 0x83, 0xd1, 0xb3, 0x87}};
// {1BC6EA02-EF36-464F-BF0C-21CA39E5168A}
inline constexpr IID kIidDxgiFactory4 = {0x1bc6ea02, 0xef36, 0x464f, {0xbf, 0x0c, 0x21, 0xca, 0x39, 0xe5, 0x16, 0x8a}};
// {29038F61-3839-4626-91FD-086879011A05}
inline constexpr IID kIidDxgiAdapter1 = {0x29038f61, 0x3839, 0x4626, {0x91, 0xfd, 0x08, 0x68, 0x79, 0x01, 0x1a, 0x05}};
// {645967A4-1392-4310-A798-8053CE3E93FD}
inline constexpr IID kIidDxgiAdapter3 = {0x645967a4, 0x1392, 0x4310, {0xa7, 0x98, 0x80, 0x53, 0xce, 0x3e, 0x93, 0xfd}};
// {790A45F7-0D42-4876-983A-0A55CFE6F4AA}
inline constexpr IID kIidDxgiSwapChain1 = {0x790a45f7, 0x0d42, 0x4876, {0x98, 0x3a, 0x0a, 0x55, 0xcf, 0xe6, 0xf4, 0xaa}};
// {94D99BDB-F1F8-4AB0-B236-7DA0170EDAB1}
inline constexpr IID kIidDxgiSwapChain3 = {0x94d99bdb, 0xf1f8, 0x4ab0, {0xb2, 0x36, 0x7d, 0xa0, 0x17, 0x0e, 0xda, 0xb1}};
