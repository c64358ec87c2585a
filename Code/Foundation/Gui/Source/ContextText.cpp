// Text input and composition: committed text and pre-edit strings for the key target, and where
// the platform should put its input-method window.

#include "Gui/GuiContext.h"

#include "Gui/GuiEvent.h"
#include "Gui/SceneRoot.h"

#include <cmath>

namespace gui
{
    bool GuiContext::TextInput(core::StringView text)
    {
        // The swallow flag is good for one call: it is cleared here and the text is reported as
        // handled without reaching any node.
        if (m_capturing || m_swallowTextInput)
        {
            m_swallowTextInput = false;
            return true;
        }
        Node* target = KeyTarget();
        if (target == nullptr)
            return false;
        TextInputEvent e(text);
        return Node::SendEvent(target, e);
    }

    bool GuiContext::Composition(core::StringView text, i32 cursor)
    {
        Node* target = KeyTarget();
        if (target == nullptr)
            return false;
        CompositionEvent e(text, cursor);
        return Node::SendEvent(target, e);
    }

    bool GuiContext::WantsTextInput() { return m_focused != nullptr && m_focused->WantsTextInput(); }

    bool GuiContext::IsPasswordInput() { return m_focused != nullptr && m_focused->IsPasswordInput(); }

    // The outputs are written only when the result is true. They are in screen space, while the
    // focused node answers in its own coordinates.
    bool GuiContext::GetTextInputArea(Rect* area, f32* caretOffset)
    {
        if (!WantsTextInput())
            return false;
        Rect local;
        f32 caretX = 0.0f;
        if (!m_focused->GetTextInputArea(&local, &caretX))
            return false;
        // Two opposite corners are mapped, then ordered with min and fabs, so a mirroring
        // transform still gives a width and height that are not negative.
        Float2 a = m_focused->LocalToScreen({local.x, local.y});
        Float2 b = m_focused->LocalToScreen({local.x + local.width, local.y + local.height});
        // The caret is mapped too, so its offset from the area's left edge includes scaling: 10
        // local units at scale 2 become 20.
        Float2 caret = m_focused->LocalToScreen({caretX, local.y});
        *area = {std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y)};
        *caretOffset = caret.x - area->x;
        return true;
    }
} // namespace gui
