/*
 * Admits a shader effect only when both its name and its variant flag are unused, so a lookup by
 * either has one answer. Lookups scan in registration order and return pointers into the list,
 * null when nothing matches; a later registration can invalidate them.
 */
#include "Shaders/Effects.h"

namespace shaders
{
    bool EffectRegistry::Register(ShaderEffect&& effect, WideString& message)
    {
        for (const ShaderEffect& registered : m_effects)
        {
            // The name is tested first, so an effect repeating both is reported as declared twice.
            if (registered.name == effect.name)
            {
                message = WideString("effect '");
                message.Append(effect.name);
                message.Append("' is declared twice");
            }
            else if (registered.variantFlag == effect.variantFlag)
            {
                message = WideString("effects '");
                message.Append(registered.name);
                message.Append("' and '");
                message.Append(effect.name);
                message.Append("' share a variant flag");
            }
            else
                continue;
            // Takes over the refused effect, so the caller's object is moved from on either
            // result.
            ShaderEffect dropped(std::move(effect));
            return false;
        }
        m_effects.PushBack(std::move(effect));
        return true;
    }

    const ShaderEffect* EffectRegistry::FindByName(StringView name) const
    {
        for (const ShaderEffect& effect : m_effects)
            if (effect.name == name)
                return &effect;
        return nullptr;
    }

    const ShaderEffect* EffectRegistry::FindByFlag(u32 flag) const
    {
        for (const ShaderEffect& effect : m_effects)
            if (effect.variantFlag == flag)
                return &effect;
        return nullptr;
    }
} // namespace shaders
