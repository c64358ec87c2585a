#pragma once
// The canvas one GUI draw pass hands to every node, widget and painter: a GuiCanvas over a vector
// drawing context, with node transforms, culling with a 32-unit margin, the pass counters, the
// picture cache and the damage and repaint collectors. It owns only the tree walk's scratch lists.

#include "Core/Math/Float4x4.h"
#include "Core/RefCounted.h"
#include "Gui/GuiCanvas.h"

namespace vg
{
    class VGContext;
}

namespace gui
{
    class Node;

    // A node transform as a 4 x 4 matrix (row vectors, translation in row 3).
    core::Float4x4 TransformMatrix(const Transform2D& t);
    // A point through the 2D part and the translation of a matrix.
    Float2 TransformPoint(const core::Float4x4& m, Float2 p);

    class DrawContext final : public GuiCanvas
    {
    public:
        // The canvas must outlive the pass; the value is kept for its creator.
        DrawContext(vg::VGContext* canvas, f32 creatorValue);
        ~DrawContext() override;

        vg::VGContext* Canvas() const { return m_canvas; }
        vg::VGContext* VectorContext() override { return m_canvas; }
        DrawContext* AsDrawContext() override { return this; }
        f32 CreatorValue() const { return m_creatorValue; }
        void SetCulling(bool on) { m_culling = on; }
        bool Culling() const { return m_culling; }

        void Save() override;
        void Restore() override;
        void Transform(const Transform2D& t) override;
        f32 Scale() override;
        bool IsVisible(const Rect& r) override;
        bool VisibleRect(Rect* out) override;
        Rect DeviceBounds(const Rect& r) override;

        void CountDrawn() override { ++m_drawn; }
        void CountCulled() override { ++m_culled; }
        // Counts nodes a copied subtree drew and culled when it was recorded.
        void AddCounts(u32 drawn, u32 culled)
        {
            m_drawn += drawn;
            m_culled += culled;
        }
        // Nodes drawn in this pass whose output depends on more than their draw versions (a
        // subtree holding one is not kept whole).
        void CountUnkept() { ++m_unkept; }
        u32 UnkeptCount() const { return m_unkept; }
        // Counts the references this pass took on children to keep them alive while they draw.
        void CountHeld(u32 count) { m_held += count; }
        u32 HeldCount() const { return m_held; }
        // Counts the children a walk read the state of to draw or copy them.
        void CountVisited(u32 count) { m_visited += count; }
        u32 VisitedCount() const { return m_visited; }
        // Counts the nodes whose box and content this pass painted instead of copying them.
        void CountPainted() { ++m_painted; }
        u32 PaintedCount() const { return m_painted; }
        // Keeps the node whose box and content added the most records to the frame this pass,
        // so that a frame past the renderer's ceiling can name what filled it (not held: valid
        // while the tree is as it was drawn).
        void NotePainted(Node* node, usize records)
        {
            if (records <= m_heaviestRecords)
                return;
            m_heaviestRecords = records;
            m_heaviest = node;
        }
        Node* HeaviestNode() const { return m_heaviest; }
        usize HeaviestRecords() const { return m_heaviestRecords; }
        u32 DrawnCount() override { return m_drawn; }
        u32 CulledCount() override { return m_culled; }
        void SetFrame(u32 frame) override { m_frame = frame; }
        u32 Frame() override { return m_frame; }

        void SetDamageRects(core::Array<Rect>* rects) override { m_damage = rects; }
        bool HasDamageRects() override { return m_damage != nullptr; }
        void AddDamageRect(const Rect& r) override;
        void SetRepaintRects(core::Array<Rect>* rects) override { m_repaint = rects; }
        bool HasRepaintRects() override { return m_repaint != nullptr; }
        void AddRepaintRect(const Rect& r) override;

        void PushClip(const Rect& r) override;
        void PopClip() override;
        void PushOpacity(f32 alpha) override;
        void PopOpacity() override;
        void PushClipPath(const Rect& r, const f32 radii[4]) override;
        void PopClipPath() override;
        void PushLayer(f32 opacity, u8 effect, f32 blurRadius, f32 factorA, f32 factorB) override;
        void PopLayer() override;

        u32 VertexCount() override;
        u32 CommandCount() override;

        bool NeedsLayer(const BoxStyle& box) override;
        void DrawOuterEffect(const BoxStyle& box, const Rect& r) override;
        void ApplyBackdrop(const BoxStyle& box, const Rect& r) override;
        void DrawBox(const BoxStyle& box, const Rect& r, bool withOuterEffect) override;

        void FillRect(const Rect& r, const core::Color& color) override;
        void StrokeRect(const Rect& r, const core::Color& color, f32 width) override;
        void DrawLine(Float2 from, Float2 to, const core::Color& color, f32 width) override;

        // The nodes a tree walk draws, every open level's after its parent's (reused across
        // nodes and frames so drawing allocates nothing once warm), and the references that
        // keep them alive while they draw.
        core::Array<Node*>& ChildScratch() { return m_childScratch; }
        core::Array<core::Ref<Node>>& HoldScratch() { return m_holdScratch; }

    private:
        vg::VGContext* m_canvas;
        core::Array<Node*> m_childScratch;
        core::Array<core::Ref<Node>> m_holdScratch;
        f32 m_creatorValue;
        u32 m_drawn = 0;
        u32 m_culled = 0;
        u32 m_unkept = 0;
        u32 m_held = 0;
        u32 m_visited = 0;
        u32 m_painted = 0;
        Node* m_heaviest = nullptr;
        usize m_heaviestRecords = 0;
        bool m_culling = true;
        u32 m_frame = 0;
        core::Array<Rect>* m_repaint = nullptr;
        core::Array<Rect>* m_damage = nullptr;
    };
} // namespace gui
