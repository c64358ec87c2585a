/*
 * Swaps the function table of a live vkd3d command list for a patched copy, so that chosen calls
 * end up as plain numbers a test can read. The replacement functions are static and get no context
 * argument beyond the list, so they find the recorder through one shared static pointer, which
 * limits use to one recorder at a time. Texture copies and barriers fill their own vectors; the
 * other taken-over calls go through one helper into a common list of names and numbers, in call
 * order. Slots that are not replaced still run vkd3d's code on the real list.
 */
#pragma once
// A vkd3d command list whose recording calls the tests look at are taken over: they are written
// down instead of recorded (what the list would do is what the tests check).

#include "DxCom.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace dxtest
{
    // While this object lives, the list's table pointer leads into it. It therefore has to stay at
    // one address, and the list must still exist when it is destroyed.
    class RecordingList
    {
    public:
        // One transition with its states as plain u32 bits, so that a test can compare them with
        // the states a texture or buffer tracks.
        struct Barrier
        {
            u32 subresource;
            u32 before;
            u32 after;
        };
        // The subresource is the destination's. Pitch, width and height come from the source's
        // placed footprint, so they have meaning for a copy out of a buffer; the entry of
        // sourceSubresources at the same index tells which kind it was.
        struct TextureCopy
        {
            u32 subresource;
            u32 rowPitch;
            u32 width;
            u32 height;
        };

        // Takes over `list` (a live vkd3d list) until destroyed.
        explicit RecordingList(ID3D12GraphicsCommandList* list) : m_list(list)
        {
            // Set before the table is swapped, because every replacement function reads it without
            // a null check.
            s_self = this;
            // A COM object begins with a pointer to its function table, hence three levels:
            // object, table, function.
            m_object = reinterpret_cast<void***>(list);
            m_original = *m_object;
            // Copies all 60 entries first, so that slots not overwritten below keep working.
            std::memcpy(m_table, m_original, sizeof(m_table));
            // The casts hide the signatures from the compiler: a replacement must match its slot's
            // parameters and calling convention exactly, or its arguments arrive garbled.
            m_table[kSlotCopyTextureRegion] = reinterpret_cast<void*>(&CopyTextureRegion);
            m_table[kSlotResourceBarrier] = reinterpret_cast<void*>(&ResourceBarrier);
            // Slots 1 and 2, AddRef and Release, stay vkd3d's own, so the list's reference count
            // remains true.
            m_table[0] = reinterpret_cast<void*>(&QueryInterface);
            m_table[19] = reinterpret_cast<void*>(&ResolveSubresource);
            m_table[21] = reinterpret_cast<void*>(&RSSetViewports);
            m_table[22] = reinterpret_cast<void*>(&RSSetScissorRects);
            m_table[23] = reinterpret_cast<void*>(&OMSetBlendFactor);
            m_table[24] = reinterpret_cast<void*>(&OMSetStencilRef);
            m_table[25] = reinterpret_cast<void*>(&SetPipelineState);
            m_table[27] = reinterpret_cast<void*>(&ExecuteBundle);
            m_table[29] = reinterpret_cast<void*>(&SetComputeRootSignature);
            m_table[30] = reinterpret_cast<void*>(&SetGraphicsRootSignature);
            m_table[31] = reinterpret_cast<void*>(&SetComputeRootDescriptorTable);
            m_table[32] = reinterpret_cast<void*>(&SetGraphicsRootDescriptorTable);
            // The setters of a single 32-bit constant, slots 33 and 34, are not taken over; just
            // the forms that take an array are.
            m_table[35] = reinterpret_cast<void*>(&SetComputeRoot32BitConstants);
            m_table[36] = reinterpret_cast<void*>(&SetGraphicsRoot32BitConstants);
            m_table[37] = reinterpret_cast<void*>(&SetComputeRootConstantBufferView);
            m_table[38] = reinterpret_cast<void*>(&SetGraphicsRootConstantBufferView);
            m_table[39] = reinterpret_cast<void*>(&SetComputeRootShaderResourceView);
            m_table[40] = reinterpret_cast<void*>(&SetGraphicsRootShaderResourceView);
            m_table[41] = reinterpret_cast<void*>(&SetComputeRootUnorderedAccessView);
            m_table[42] = reinterpret_cast<void*>(&SetGraphicsRootUnorderedAccessView);
            m_table[43] = reinterpret_cast<void*>(&IASetIndexBuffer);
            m_table[44] = reinterpret_cast<void*>(&IASetVertexBuffers);
            m_table[46] = reinterpret_cast<void*>(&OMSetRenderTargets);
            m_table[47] = reinterpret_cast<void*>(&ClearDepthStencilView);
            m_table[48] = reinterpret_cast<void*>(&ClearRenderTargetView);
            m_table[52] = reinterpret_cast<void*>(&BeginQuery);
            m_table[53] = reinterpret_cast<void*>(&EndQuery);
            m_table[54] = reinterpret_cast<void*>(&ResolveQueryData);
            m_table[59] = reinterpret_cast<void*>(&ExecuteIndirect);
            *m_object = m_table;
        }
        // Puts the list's own table back. Without this the list would go on calling through
        // m_table after its memory is gone.
        ~RecordingList()
        {
            *m_object = m_original;
            s_self = nullptr;
        }

        // Other calls by name, with up to four of their arguments.
        struct Call
        {
            std::string name;
            // Arguments a call does not supply stay zero, so a missing one looks like a real zero.
            // Pointers and handles are kept as numbers for comparison and hold no reference.
            u64 a = 0, b = 0, c = 0, d = 0;
        };
        // In call order across all methods that go through Add. Barriers and texture copies are
        // not in here, so their order relative to these calls is not kept.
        std::vector<Call> calls;
        // Filters by exact name and returns copies in call order, so later recording does not
        // change a result already taken. The result is empty if the call was not made.
        std::vector<Call> Named(const std::string& name) const
        {
            std::vector<Call> found;
            for (const Call& call : calls)
                if (call.name == name)
                    found.push_back(call);
            return found;
        }

        // Answers QueryInterface for these ids with `newer` (a fake of the newer list interfaces).
        std::vector<IID> newerIids;
        // Borrowed, not owned. It must look like a COM object, since AddRef is called through slot
        // 1 of its table. While it is null, all queries go on to vkd3d.
        void* newer = nullptr;
        // Counts the queries answered with `newer`, not those passed on.
        int newerQueries = 0;

        // Flattened over all calls; barrierCallSizes tells where one call ends. Sizes {2, 1} mean
        // that entries 0 and 1 came together and entry 2 alone.
        std::vector<Barrier> barriers;
        // Per texture copy: the source's subresource (all ones for a buffer) and its box (zeros for none).
        std::vector<u32> sourceSubresources;
        // Left, top, right and bottom; the box's front and back are dropped. Every copy adds one
        // entry here, to sourceSubresources and to textureCopies, so one index fits all three.
        std::vector<std::array<u32, 4>> sourceBoxes;
        std::vector<u32> vertexViewSizes; // SizeInBytes of each IASetVertexBuffers view
        std::vector<int> barrierCallSizes;
        std::vector<TextureCopy> textureCopies;

    private:
        // ID3D12GraphicsCommandList's slots in vkd3d's declaration order.
        static constexpr usize kSlotCopyTextureRegion = 16;
        static constexpr usize kSlotResourceBarrier = 26;
        // The constructor reads this many entries from the original table, so it must not exceed
        // that table's real length. The highest slot replaced is 59.
        static constexpr usize kSlots = 60;

        static void STDMETHODCALLTYPE CopyTextureRegion(ID3D12GraphicsCommandList*, const D3D12_TEXTURE_COPY_LOCATION* dst,
                                                        UINT, UINT, UINT, const D3D12_TEXTURE_COPY_LOCATION* src,
                                                        const D3D12_BOX* box)
        {
            s_self->textureCopies.push_back({dst->SubresourceIndex, src->PlacedFootprint.Footprint.RowPitch,
                                             src->PlacedFootprint.Footprint.Width, src->PlacedFootprint.Footprint.Height});
            // SubresourceIndex shares a union with the placed footprint, so it is read only when
            // the type says that it is the active member.
            s_self->sourceSubresources.push_back(src->Type == D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX ? src->SubresourceIndex
                                                                                                        : ~u32(0));
            s_self->sourceBoxes.push_back(box != nullptr ? std::array<u32, 4>{box->left, box->top, box->right, box->bottom}
                                                         : std::array<u32, 4>{});
        }
        static void STDMETHODCALLTYPE ResourceBarrier(ID3D12GraphicsCommandList*, UINT count,
                                                      const D3D12_RESOURCE_BARRIER* barriers)
        {
            // Stored before the loop and even for a count of zero, so an empty call still shows up
            // here while adding nothing to `barriers`.
            s_self->barrierCallSizes.push_back(int(count));
            for (UINT i = 0; i < count; ++i)
                s_self->barriers.push_back({barriers[i].Transition.Subresource, u32(barriers[i].Transition.StateBefore),
                                            u32(barriers[i].Transition.StateAfter)});
        }

        using List = ID3D12GraphicsCommandList;
        // Common path of the simple replacements. It needs a live recorder, as it writes through
        // s_self.
        static void Add(const char* name, u64 a = 0, u64 b = 0, u64 c = 0, u64 d = 0)
        {
            s_self->calls.push_back(Call{name, a, b, c, d});
        }
        static HRESULT STDMETHODCALLTYPE QueryInterface(List* list, REFIID iid, void** out)
        {
            // Ids are compared as raw bytes. A match counts only once a test has set `newer`.
            for (const IID& known : s_self->newerIids)
                if (std::memcmp(&known, &iid, sizeof(IID)) == 0 && s_self->newer != nullptr)
                {
                    ++s_self->newerQueries;
                    using AddRefFn = ULONG(STDMETHODCALLTYPE*)(void*);
                    // QueryInterface must hand out a counted reference; otherwise the caller's
                    // later Release would drop one it never got.
                    reinterpret_cast<AddRefFn>((*static_cast<void***>(s_self->newer))[1])(s_self->newer);
                    *out = s_self->newer;
                    return S_OK;
                }
            using QueryFn = HRESULT(STDMETHODCALLTYPE*)(List*, REFIID, void**);
            // Goes through the saved table. Calling by way of the list would land in this function
            // again and recurse without end.
            return reinterpret_cast<QueryFn>(s_self->m_original[0])(list, iid, out);
        }
        static void STDMETHODCALLTYPE SetComputeRootSignature(List*, ID3D12RootSignature* signature)
        {
            Add("SetComputeRootSignature", u64(signature));
        }
        static void STDMETHODCALLTYPE SetGraphicsRootSignature(List*, ID3D12RootSignature* signature)
        {
            Add("SetGraphicsRootSignature", u64(signature));
        }
        static void STDMETHODCALLTYPE SetComputeRootDescriptorTable(List*, UINT index, D3D12_GPU_DESCRIPTOR_HANDLE handle)
        {
            Add("SetComputeRootDescriptorTable", index, handle.ptr);
        }
        // Keeps the parameter index, count and offset, but only the first of the constants. `data`
        // is read whatever the count, so it has to point to at least one value.
        static void STDMETHODCALLTYPE SetComputeRoot32BitConstants(List*, UINT index, UINT count, const void* data,
                                                                   UINT offset)
        {
            Add("SetComputeRoot32BitConstants", index, count, offset, *static_cast<const u32*>(data));
        }
        static void STDMETHODCALLTYPE SetGraphicsRoot32BitConstants(List*, UINT index, UINT count, const void* data,
                                                                    UINT offset)
        {
            Add("SetGraphicsRoot32BitConstants", index, count, offset, *static_cast<const u32*>(data));
        }
        static void STDMETHODCALLTYPE RSSetViewports(List*, UINT count, const D3D12_VIEWPORT* v)
        {
            // Only the first viewport is kept, with fractions cut off. Width and height share one
            // number: 64 x 32 becomes 64 << 32 | 32, that is 0x4000000020.
            Add("RSSetViewports", count, u64(v->TopLeftX), u64(v->TopLeftY), u64(v->Width) << 32 | u64(v->Height));
        }
        static void STDMETHODCALLTYPE RSSetScissorRects(List*, UINT count, const D3D12_RECT* r)
        {
            // Left and top share one number, right and bottom the next. The u32 cast keeps a
            // negative top or bottom from spreading its sign bits over the upper half.
            Add("RSSetScissorRects", count, u64(r->left) << 32 | u32(r->top), u64(r->right) << 32 | u32(r->bottom));
        }
        static void STDMETHODCALLTYPE SetPipelineState(List*, ID3D12PipelineState* state) { Add("SetPipelineState", u64(state)); }
        static void STDMETHODCALLTYPE ExecuteBundle(List*, List* bundle) { Add("ExecuteBundle", u64(bundle)); }
        static void STDMETHODCALLTYPE SetGraphicsRootDescriptorTable(List*, UINT index, D3D12_GPU_DESCRIPTOR_HANDLE handle)
        {
            Add("SetGraphicsRootDescriptorTable", index, handle.ptr);
        }
        // The six root view setters from here on store the parameter index in `a` and the GPU
        // address in `b`; the name alone tells compute from graphics.
        static void STDMETHODCALLTYPE SetComputeRootConstantBufferView(List*, UINT index, D3D12_GPU_VIRTUAL_ADDRESS address)
        {
            Add("SetComputeRootConstantBufferView", index, address);
        }
        static void STDMETHODCALLTYPE SetGraphicsRootConstantBufferView(List*, UINT index, D3D12_GPU_VIRTUAL_ADDRESS address)
        {
            Add("SetGraphicsRootConstantBufferView", index, address);
        }
        static void STDMETHODCALLTYPE SetComputeRootShaderResourceView(List*, UINT index, D3D12_GPU_VIRTUAL_ADDRESS address)
        {
            Add("SetComputeRootShaderResourceView", index, address);
        }
        static void STDMETHODCALLTYPE SetGraphicsRootShaderResourceView(List*, UINT index, D3D12_GPU_VIRTUAL_ADDRESS address)
        {
            Add("SetGraphicsRootShaderResourceView", index, address);
        }
        static void STDMETHODCALLTYPE SetComputeRootUnorderedAccessView(List*, UINT index, D3D12_GPU_VIRTUAL_ADDRESS address)
        {
            Add("SetComputeRootUnorderedAccessView", index, address);
        }
        static void STDMETHODCALLTYPE SetGraphicsRootUnorderedAccessView(List*, UINT index, D3D12_GPU_VIRTUAL_ADDRESS address)
        {
            Add("SetGraphicsRootUnorderedAccessView", index, address);
        }
        static void STDMETHODCALLTYPE IASetVertexBuffers(List*, UINT slot, UINT count, const D3D12_VERTEX_BUFFER_VIEW* views)
        {
            Add("IASetVertexBuffers", slot, count, views->StrideInBytes, views->BufferLocation);
            // One size per call, taken from the first view, so index n belongs to the nth
            // IASetVertexBuffers entry in `calls`.
            s_self->vertexViewSizes.push_back(views->SizeInBytes);
        }
        static void STDMETHODCALLTYPE OMSetRenderTargets(List*, UINT count, const D3D12_CPU_DESCRIPTOR_HANDLE* targets,
                                                         BOOL, const D3D12_CPU_DESCRIPTOR_HANDLE* depth)
        {
            // Keeps the first two targets, with zero for one that is absent. The count is still
            // the full one, so three targets give a = 3 and just two handles.
            Add("OMSetRenderTargets", count, count > 0 ? targets[0].ptr : 0, count > 1 ? targets[1].ptr : 0,
                depth != nullptr ? depth->ptr : 0);
        }
        static void STDMETHODCALLTYPE ClearDepthStencilView(List*, D3D12_CPU_DESCRIPTOR_HANDLE, D3D12_CLEAR_FLAGS flags,
                                                            FLOAT, UINT8 stencil, UINT, const D3D12_RECT*)
        {
            Add("ClearDepthStencilView", u64(flags), stencil);
        }
        static void STDMETHODCALLTYPE ClearRenderTargetView(List*, D3D12_CPU_DESCRIPTOR_HANDLE view, const FLOAT*, UINT,
                                                            const D3D12_RECT*)
        {
            Add("ClearRenderTargetView", view.ptr);
        }
        static void STDMETHODCALLTYPE OMSetBlendFactor(List*, const FLOAT* factor)
        {
            // Factors are stored as whole hundredths so that they fit the integer fields: 0.25
            // becomes 25.
            Add("OMSetBlendFactor", u64(factor[0] * 100), u64(factor[1] * 100), u64(factor[2] * 100), u64(factor[3] * 100));
        }
        static void STDMETHODCALLTYPE OMSetStencilRef(List*, UINT reference) { Add("OMSetStencilRef", reference); }
        static void STDMETHODCALLTYPE IASetIndexBuffer(List*, const D3D12_INDEX_BUFFER_VIEW* view)
        {
            Add("IASetIndexBuffer", view->BufferLocation, view->SizeInBytes, u64(view->Format));
        }
        static void STDMETHODCALLTYPE ResolveSubresource(List*, ID3D12Resource* dst, UINT dstSubresource, ID3D12Resource* src,
                                                         UINT srcSubresource, DXGI_FORMAT format)
        {
            // Both subresources share one number, the destination's in the upper half: 2 from 1 is
            // 0x200000001.
            Add("ResolveSubresource", u64(dst), u64(src), u64(dstSubresource) << 32 | srcSubresource, u64(format));
        }
        static void STDMETHODCALLTYPE BeginQuery(List*, ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT index)
        {
            Add("BeginQuery", u64(heap), u64(type), index);
        }
        static void STDMETHODCALLTYPE EndQuery(List*, ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT index)
        {
            Add("EndQuery", u64(heap), u64(type), index);
        }
        static void STDMETHODCALLTYPE ResolveQueryData(List*, ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT first,
                                                       UINT count, ID3D12Resource* dst, UINT64 offset)
        {
            // Destination and offset are folded into one field by xor. With offset 0 it is the
            // plain pointer; otherwise a test has to form the same xor to compare.
            Add("ResolveQueryData", u64(heap), u64(type) << 32 | first, count, u64(dst) ^ offset);
        }
        static void STDMETHODCALLTYPE ExecuteIndirect(List*, ID3D12CommandSignature* signature, UINT maxCount,
                                                      ID3D12Resource*, UINT64 offset, ID3D12Resource* countBuffer, UINT64)
        {
            Add("ExecuteIndirect", u64(signature), maxCount, offset, u64(countBuffer));
        }

        // Inline, so the header alone defines it. It is one variable for the whole program, with
        // no locking.
        static inline RecordingList* s_self = nullptr;
        ID3D12GraphicsCommandList* m_list;
        void*** m_object = nullptr;
        // vkd3d's own table, needed both for passing queries on and for the destructor.
        void** m_original = nullptr;
        void* m_table[kSlots] = {};
    };
} // namespace dxtest
