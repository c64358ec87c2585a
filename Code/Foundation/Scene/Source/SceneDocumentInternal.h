#pragma once
// The write direction of SerializeScene, shared between the writer and the reader's entry point.

#include "Core/Base.h"

namespace core
{
    class Serializer;
} // namespace core

namespace scene
{
    class Scene;

    // Writes the whole scene (SerializeScene in Write mode).
    void WriteSceneDocument(core::Serializer& serializer, Scene& scene, bool snapshot, bool withSystemSettings, bool asText);
} // namespace scene
