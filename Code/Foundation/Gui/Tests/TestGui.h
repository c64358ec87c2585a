#pragma once
// Test helpers: a Gui with one SceneRoot, node factories and a few logging node subclasses.

#include "Gui/Gui.h"
#include "Gui/GuiCanvas.h"
#include "Gui/RecordingCanvas.h"
#include "Gui/SceneRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace guitest
{
    template <class T, class... Args>
    core::Ref<T> Make(Args&&... args)
    {
        return core::MakeRef<T>(core::DefaultAllocator(), std::forward<Args>(args)...);
    }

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
