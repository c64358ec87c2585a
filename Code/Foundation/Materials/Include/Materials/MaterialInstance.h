#pragma once
// MaterialInstance: one user's copy of a shared material's values and overriding bindings, with
// the change state that tells the GPU cache what to rebuild.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/RefCounted.h"
#include "Core/Text/String.h"

namespace core
{
    struct Color;
}

namespace rhi
{
    class TextureView;
    class Sampler;
    class BindGroupLayout;
} // namespace rhi

namespace materials
{
    class Material;
    class MaterialInstance;

    // Who hears about an instance's changes (the GPU cache that prepared it last).
    class MaterialInstanceListener
    {
    public:
        virtual ~MaterialInstanceListener() = default;
        // The instance changed since it was last prepared.
        virtual void QueueInstance(MaterialInstance* instance) = 0;
        // The instance is being destroyed: drop what is kept for it.
        virtual void OnInstanceDestroyed(MaterialInstance* instance) = 0;
    };

    // Owned by whoever made it; holds a reference to its material (which may be null).
    class MaterialInstance
    {
    public:
        explicit MaterialInstance(materials::Material* material);
        // Tells the listener first, then releases the material.
        ~MaterialInstance();
        MaterialInstance(const MaterialInstance&) = delete;
        MaterialInstance& operator=(const MaterialInstance&) = delete;

        // Writes a block property ("Block.Property") or a flat uniform of the instance's copy;
        // requests that do not fit are ignored.
        void SetValue(core::StringView name, const void* bytes, usize count);
        void SetFloat(core::StringView name, f32 value) { SetValue(name, &value, 4); }
        void SetFloat2(core::StringView name, f32 x, f32 y);
        void SetFloat3(core::StringView name, f32 x, f32 y, f32 z);
        void SetFloat4(core::StringView name, f32 x, f32 y, f32 z, f32 w);
        void SetColor(core::StringView name, const core::Color& color);
        // Overrides the binding of a flat texture / sampler property.
        void SetTexture(core::StringView name, rhi::TextureView* view);
        void SetSampler(core::StringView name, rhi::Sampler* sampler);
        // Back to the material's value or binding.
        void ResetProperty(core::StringView name);
        // Takes over the material's block values where the sizes still match.
        void SyncProperties();

        // The instanced material (may be null).
        materials::Material* Material() const { return m_material.Get(); }
        // The instance's flat values, or the material's while the instance has none.
        core::Span<const u8> Values() const;
        // The instance's copy of block i, else the material's, else empty.
        core::Span<const u8> BlockValues(usize block) const;
        // The overriding view of a flat position, else the material's binding.
        rhi::TextureView* Texture(u64 position) const;
        rhi::Sampler* Sampler(u64 position) const;
        // True when the flat position is recorded as set (positions 128 and above never are).
        bool IsOverridden(u64 position) const;

        // State the GPU cache keeps on the instance: its listener, layout and change flags.
        MaterialInstanceListener* Listener() const { return m_listener; }
        void SetListener(MaterialInstanceListener* listener) { m_listener = listener; }
        rhi::BindGroupLayout* Layout() const { return m_layout; }
        void SetLayout(rhi::BindGroupLayout* layout) { m_layout = layout; }
        bool ValuesChanged() const { return m_valuesChanged != 0; }
        bool BindingsChanged() const { return m_bindingsChanged != 0; }
        bool Queued() const { return m_queued != 0; }
        void ClearValuesChanged() { m_valuesChanged = 0; }
        void ClearBindingsChanged() { m_bindingsChanged = 0; }
        // The material's binding revision the instance's bindings were last built from.
        u32 SeenBindingRevision() const { return m_seenBindingRevision; }
        void SetSeenBindingRevision(u32 revision) { m_seenBindingRevision = revision; }
        void SetQueued(bool queued) { m_queued = queued ? 1 : 0; }
        // Raise the flag; the first raise of an episode tells the listener unless queued.
        void MarkValuesChanged();
        void MarkBindingsChanged();

    private:
        void Record(u64 position);
        void Forget(u64 position);

        core::Ref<materials::Material> m_material;
        MaterialInstanceListener* m_listener = nullptr;
        core::Array<u8> m_values;
        core::Array<core::Array<u8>> m_blockValues;
        core::HashMap<u64, rhi::TextureView*> m_textureOverrides;
        core::HashMap<u64, rhi::Sampler*> m_samplerOverrides;
        u64 m_overridden[2] = {0, 0};
        rhi::BindGroupLayout* m_layout = nullptr;
        u32 m_seenBindingRevision = 0;
        u8 m_valuesChanged = 1;
        u8 m_bindingsChanged = 1;
        u8 m_queued = 0;
    };
} // namespace materials
