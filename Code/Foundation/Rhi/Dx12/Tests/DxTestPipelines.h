#pragma once
// Pipelines the device tests record and draw with: a bind group layout of one binding, and the
// triangle programs in a render pipeline.

#include "DxbcWriter.h"
#include "Rhi/Interfaces.h"

#include <gtest/gtest.h>

#include <vector>

namespace dxtest
{
    // A bind group layout of one binding (binding 0, one element) of `type`.
    inline void MakeOneBindingLayout(rhi::Device* device, rhi::BindingType type, rhi::BindGroupLayout** groupLayout)
    {
        rhi::BindGroupLayoutEntry entry;
        entry.binding = 0;
        entry.type = type;
        entry.count = 1;
        rhi::BindGroupLayoutDesc groupLayoutDesc;
        groupLayoutDesc.entries = rhi::Span<const rhi::BindGroupLayoutEntry>(&entry, 1);
        ASSERT_EQ(device->CreateBindGroupLayout(groupLayoutDesc, groupLayout), rhi::ErrorCode::Ok);
    }

    // The triangle programs in a render pipeline over `groups`' layouts, drawing one RGBA8 target
    // with every channel written; `vertexLayout`, when given, is its one vertex buffer.
    struct TrianglePipeline
    {
        void Make(rhi::Device* device, rhi::Span<rhi::BindGroupLayout* const> groups, const rhi::VertexBufferLayout* vertexLayout = nullptr)
        {
            rhi::PipelineLayoutDesc layoutDesc;
            layoutDesc.bindGroupLayouts = groups;
            ASSERT_EQ(device->CreatePipelineLayout(layoutDesc, &layout), rhi::ErrorCode::Ok);
            const std::vector<u8> vsCode = dxbc::TriangleVertexShader();
            const std::vector<u8> psCode = dxbc::TrianglePixelShader();
            rhi::ShaderModuleDesc moduleDesc;
            moduleDesc.code = rhi::Span<const u8>(vsCode.data(), vsCode.size());
            ASSERT_EQ(device->CreateShaderModule(moduleDesc, &vs), rhi::ErrorCode::Ok);
            moduleDesc.code = rhi::Span<const u8>(psCode.data(), psCode.size());
            ASSERT_EQ(device->CreateShaderModule(moduleDesc, &ps), rhi::ErrorCode::Ok);
            rhi::ColorTargetState target;
            target.format = rhi::TextureFormat::RGBA8Unorm;
            target.writeMask = 0xF;
            rhi::RenderPipelineDesc pipelineDesc;
            pipelineDesc.layout = layout;
            pipelineDesc.vertex.module = vs;
            if (vertexLayout != nullptr)
                pipelineDesc.vertexBuffers = rhi::Span<const rhi::VertexBufferLayout>(vertexLayout, 1);
            pipelineDesc.hasFragment = true;
            pipelineDesc.fragment.module = ps;
            pipelineDesc.colorTargets = rhi::Span<const rhi::ColorTargetState>(&target, 1);
            pipelineDesc.topology = rhi::PrimitiveTopology::TriangleList;
            ASSERT_EQ(device->CreateRenderPipeline(pipelineDesc, &pipeline), rhi::ErrorCode::Ok);
        }
        // Before the group layouts it was made over.
        void Destroy(rhi::Device* device)
        {
            device->DestroyRenderPipeline(&pipeline);
            device->DestroyShaderModule(&vs);
            device->DestroyShaderModule(&ps);
            device->DestroyPipelineLayout(&layout);
        }
        rhi::PipelineLayout* layout = nullptr;
        rhi::ShaderModule* vs = nullptr;
        rhi::ShaderModule* ps = nullptr;
        rhi::RenderPipeline* pipeline = nullptr;
    };
} // namespace dxtest
