#pragma once
// Test helpers: a Gui with one SceneRoot, node factories and a few logging node subclasses.

#include "Gui/Gui.h"
#include "Gui/GuiCanvas.h"
#include "Gui/RecordingCanvas.h"
#include "Gui/SceneRoot.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace guitest
{
    template <class T, class... Args>
    core::Ref<T> Make(Args&&... args)
    {
        return core::MakeRef<T>(core::DefaultAllocator(), std::forward<Args>(args)...);
    }

    // Hands freed blocks out again, newest first, for requests of the same size: a node can be
    // made at a dead one's address.
    class RecyclingAllocator final : public core::Allocator
    {
    public:
        void* Allocate(usize size, usize alignment) override
        {
            for (usize i = m_free.size(); i > 0; --i)
                if (m_sizes[m_free[i - 1]] == size)
                {
                    void* p = m_free[i - 1];
                    m_free.erase(m_free.begin() + static_cast<std::ptrdiff_t>(i - 1));
                    return p;
                }
            void* p = core::DefaultAllocator()->Allocate(size, alignment);
            m_sizes[p] = size;
            return p;
        }
        void Free(void* pointer) override
        {
            if (pointer != nullptr)
                m_free.push_back(pointer);
        }
        ~RecyclingAllocator() override
        {
            for (void* p : m_free)
                core::DefaultAllocator()->Free(p);
        }

    private:
        std::map<void*, usize> m_sizes;
        std::vector<void*> m_free;
    };

    // A Gui with one root of a given size.
    class TestGui : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            gui = Make<gui::Gui>();
            core::Ref<gui::Gui> handed = gui;
            root = Make<gui::SceneRoot>(static_cast<core::Ref<gui::Gui>&&>(handed));
        }
        void TearDown() override
        {
            root.Reset();
            gui.Reset();
        }

        core::Ref<gui::Gui> gui;
        core::Ref<gui::SceneRoot> root;
    };

    // Sets fields of a node's computed style without making them local.
    template <class F>
    void Style(gui::Node* node, F&& change)
    {
        gui::ScopedStyleApply apply(node);
        gui::ComputedStyle style = *node->GetComputedStyle();
        change(style);
        node->SetComputedStyle(style);
    }

    inline void FixedSize(gui::Node* node, f32 w, f32 h)
    {
        Style(node, [&](gui::ComputedStyle& s) {
            s.width = gui::Length::Px(w);
            s.height = gui::Length::Px(h);
        });
    }

    // Places the node absolutely at (x, y) with the size w x h, in style and in layout at once.
    inline void Place(gui::Node* n, f32 x, f32 y, f32 w, f32 h)
    {
        Style(n, [&](gui::ComputedStyle& s) {
            s.position = 2;
            s.left = gui::Length::Px(x);
            s.top = gui::Length::Px(y);
            s.width = gui::Length::Px(w);
            s.height = gui::Length::Px(h);
        });
        n->SetSize({w, h});
        n->SetPosition({x, y});
    }

    // Logs its hooks into a shared list with a name.
    class LoggingNode : public gui::Node
    {
    public:
        LoggingNode(std::vector<std::string>* log, std::string name) : m_log(log), m_name(std::move(name)) {}
        void OnParentChanged() override { m_log->push_back(m_name + ".OnParentChanged(" + (GetParent() ? "attached" : "detached") + ")"); }
        void OnChildrenChanged() override { m_log->push_back(m_name + ".OnChildrenChanged"); }
        void OnClick(gui::GuiEvent*) override { m_log->push_back(m_name + ".OnClick"); }
        void OnFocus() override { m_log->push_back(m_name + ".OnFocus"); }
        void OnBlur() override { m_log->push_back(m_name + ".OnBlur"); }
        void DrawContent(gui::GuiCanvas*, const gui::Rect&) override { m_log->push_back(m_name + ".Draw"); }

    private:
        std::vector<std::string>* m_log;
        std::string m_name;
    };

    inline std::string Str(const core::WideString& s) { return std::string(s.CStr(), s.Size()); }
} // namespace guitest
