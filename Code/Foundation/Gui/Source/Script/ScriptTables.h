#pragma once
// The script method tables the type builders of Node, the Gui facade and the tweens append.

#include "Core/Reflection/Reflection.h"

namespace gui
{
    class Node;
    class Gui;
    class Tween;
    class TweenGroup;

    // Node's methods in script order, "of" last.
    void DescribeNodeScriptMethods(core::TypeBuilder<Node>& type);
    // The twenty static methods of the "gui" facade.
    void DescribeGuiFacade(core::TypeBuilder<Gui>& type);
    void DescribeTweenScriptMethods(core::TypeBuilder<Tween>& type);
    void DescribeTweenGroupScriptMethods(core::TypeBuilder<TweenGroup>& type);
    // Whether a script may name the key in the current GUI's store: it exists, or scripts made
    // fewer than Gui::kMaxStoreKeysForScripts keys there, and then the entry is made now as a
    // script's (else one warning per GUI). The engine's and documents' keys are not counted.
    bool ScriptMayAddStoreKey(core::StringView key);
} // namespace gui
