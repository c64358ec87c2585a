// The sample project Samples/Demo is made by our own writers: each test writes one part again
// into a temporary folder and compares it byte for byte with the checked-in file.
// PLAYER_UPDATE_SAMPLE=1 writes the checked-in files instead.

#include "Animation/AnimationAssets.h"
#include "Animation/AnimationClip.h"
#include "Animation/AnimationComponents.h"
#include "Animation/AnimationSubsystem.h"
#include "Animation/IkComponents.h"
#include "Animation/PropertyAnimator.h"
#include "Animation/Skeleton.h"
#include "Assets/MeshSource.h"
#include "Assets/MeshVertex.h"
#include "Assets/PixelImage.h"
#include "Audio/AudioAssets.h"
#include "Audio/AudioComponents.h"
#include "Audio/AudioDecode.h"
#include "Audio/AudioSceneModule.h"
#include "Assets/Texture.h"
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/FileSystem/Path.h"
#include "Core/IO/Stream.h"
#include "Core/Math/Guid.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Input/InputMap.h"
#include "Physics/PhysicsModule.h"
#include "Physics/PhysicsSceneSystem.h"
#include "Physics/PhysicsWorld.h"
#include "InputRecords.h"
#include "PlayerTestSupport.h"
#include "Materials/Material.h"
#include "Navigation/NavBake.h"
#include "Navigation/NavComponents.h"
#include "Navigation/NavSceneSystem.h"
#include "Navigation/NavigationModule.h"
#include "Networking/NetModule.h"
#include "Networking/NetworkComponents.h"
#include "Materials/MaterialSource.h"
#include "Materials/MaterialTemplates.h"
#include "Particles/ParticleEffectComponent.h"
#include "BakedFontWriter.h"
#include "Fonts/FontResource.h"
#include "GameGui/GuiAssets.h"
#include "GameGui/GuiComponents.h"
#include "Player/Modules.h"
#include "Player/PlayerPaths.h"
#include "Project/ProjectSettings.h"
#include "Render/Components/RenderComponents.h"
#include "Render/Components/RenderModule.h"
#include "Render/Components/RenderSettingsSystems.h"
#include "Render/Components/RenderStorages.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Core/ExtractWorkers.h"
#include "Render/Extract/InstancedExtract.h"
#include "Render/Extract/LightExtract.h"
#include "Render/Extract/MeshExtract.h"
#include "Scene/PrefabState.h"
#include "Scene/Prefabs.h"
#include "Scene/Scene.h"
#include "Scene/SceneDocument.h"
#include "Script/BehaviorSystem.h"
#include "Script/LevelScriptSystem.h"
#include "Script/ScriptClass.h"
#include "Script/ScriptComponent.h"
#include "Resource/ResourceFactorySet.h"
#include "Resource/ResourceManager.h"
#include "Serialization/AssetCatalog.h"
#include "TempFolder.h"
#include "Serialization/BinarySerializer.h"
#include "Splines/Spline.h"
#include "Terrain/TerrainStorage.h"
#include "Terrain/VegetationStorage.h"
#include "TerrainData/HeightfieldAsset.h"
#include "TerrainData/TerrainChunks.h"
#include "TerrainData/TerrainResource.h"
#include "Xml/Nodes.h"
#include "Xml/Writer.h"
#include "Xml/XmlSerializer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include "VectorGraphics/Svg.h"
#include "VectorGraphics/VectorImage.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace
{
    // The sample's fixed ids.
    constexpr core::Guid kSceneId{0x5a3c1d2e4f604a71ull, 0x8b9c0d1e2f304152ull};
    // The crate prefab's id. kShowcaseScript spells the same two numbers out as a Guid literal
    // when it spawns a crate, so a change here has to be made in that text too, or the script asks
    // for a prefab that no writer makes.
    constexpr core::Guid kPrefabId{0x6b4d2e3f50714b82ull, 0x9cad1e2f30415263ull};
    // One input map is stored twice under this id, as XML in Content/Input and as binary in
    // Cooked/Input. EveryAssetHasAnIdOfItsOwn accepts the repeat because both files have the same
    // base path, Input/Default.
    constexpr core::Guid kInputMapId{0x7c5e3f4061824c93ull, 0xadbe2f3041526374ull};
    // The terrain asset that the scene's Terrain entity names. WriteTerrain stores it with the
    // three ids below inside it (heights, splat weights, base texture), so those assets are
    // reached through this one.
    constexpr core::Guid kHillsId{0x8d6f405172934da4ull, 0xbecf304152637485ull};
    constexpr core::Guid kHillsHeightsId{0x9e7051628304aeb5ull, 0xcfd0415263748596ull};
    constexpr core::Guid kHillsSplatId{0xaf816273941bbfc6ull, 0xd0e15263748596a7ull};
    constexpr core::Guid kGroundTextureId{0xb0927384a52cc0d7ull, 0xe1f263748596a7b8ull};
    // The one cube mesh behind the ground slab, the crates, the rocks of the terrain, the blocks
    // of the Showcase and the chips of the sparks effect. Changing its shape changes all of those
    // at once, while the physics boxes keep the half extents set in code.
    constexpr core::Guid kCubeMeshId{0xc1a3b5d7e9f14a2bull, 0x3c5e7f9102a4b6c8ull};
    // Used in three ways: as the albedo of the crate material, as the picture of the Showcase's
    // sprite and as its ground decal.
    constexpr core::Guid kCheckerTextureId{0xd2b4c6e8fa025b3cull, 0x4d6f8012b3c5d7e9ull};
    constexpr core::Guid kCrateMaterialId{0xe3c5d7f90b136c4dull, 0x5e7091a3c4d6e8faull};
    constexpr core::Guid kGroundMaterialId{0xf4d6e80a1c247d5eull, 0x6f81a2b4d5e7f90bull};
    // The terrain's grass: a card of two crossed quads and its green material.
    constexpr core::Guid kGrassCardMeshId{0x3a5c7e9012b44d6full, 0x81a3c5e7f9021b3dull};
    constexpr core::Guid kGrassMaterialId{0x4b6d8fa123c55e70ull, 0x92b4d6f80a132c4eull};
    // Named by the project file as the default bus layout. The layout holds the "Ambience" bus
    // that AddSound's speaker plays on.
    constexpr core::Guid kBusLayoutId{0xc1a38495b63dd1e8ull, 0xf20374859607b8c9ull};
    // The hum clip. AddSound refers to it by this constant, but kShowcaseScript repeats the number
    // as a literal for its one-shot, so the two have to be kept equal. It also looks much like
    // kSpinnerScriptId further down; the two differ in a few digits.
    constexpr core::Guid kHumId{0xd2b495a6c74ee2f9ull, 0x031485960718c9daull};
    // The GUI's icon, a vector image source (the "vg" group loads it).
    constexpr core::Guid kIconId{0x7e1f2a3b4c5d4e6full, 0x8091a2b3c4d5e6f7ull};
    // The GUI's font, the project's theme sheet and the cooked GUI documents and their sheets.
    constexpr core::Guid kUiFontId{0xa4c0e26385970b24ull, 0x06d1f27394b52637ull};
    // Listed in the project's guiStyleSheetIds, which is how the sheet gets applied to the
    // project's GUI rather than through one document's own sheet reference.
    constexpr core::Guid kGuiThemeId{0xb5d1f37496a81c35ull, 0x17e2038405c63748ull};
    // From here on, a gallery document and its sheet have neighbouring ids: the sheet's halves are
    // the document's halves plus one (...46 and ...47, ...59 and ...5a). They are still separate
    // assets, and each goes to its own field of a world panel.
    constexpr core::Guid kControlsDocumentId{0xc6e20485a7b92d46ull, 0x28f3149516d74859ull};
    constexpr core::Guid kControlsStyleId{0xc6e20485a7b92d47ull, 0x28f3149516d7485aull};
    constexpr core::Guid kListsDocumentId{0xd7f31596b8ca3e57ull, 0x390425a627e8596aull};
    constexpr core::Guid kListsStyleId{0xd7f31596b8ca3e58ull, 0x390425a627e8596bull};
    constexpr core::Guid kTextEntryDocumentId{0xe80426a7c9db4f68ull, 0x4a1536b738f96a7bull};
    constexpr core::Guid kTextEntryStyleId{0xe80426a7c9db4f69ull, 0x4a1536b738f96a7cull};
    constexpr core::Guid kPanelsDocumentId{0xf91537b8daec5079ull, 0x5b2647c84a0a7b8cull};
    constexpr core::Guid kPanelsStyleId{0xf91537b8daec507aull, 0x5b2647c84a0a7b8dull};
    constexpr core::Guid kCollectionsDocumentId{0x0a2648c9ebfd618aull, 0x6c3758d95b1b8c9dull};
    constexpr core::Guid kCollectionsStyleId{0x0a2648c9ebfd618bull, 0x6c3758d95b1b8c9eull};
    // The HUD canvas's document and sheet, and the gallery scene of world panels.
    constexpr core::Guid kHudDocumentId{0x1b3759dafc0e73a1ull, 0x7d4869ea6c2c9e01ull};
    // The HUD's sheet, one above the HUD document's id in both halves, as with the gallery pairs.
    // The canvas made by AddGui names both.
    constexpr core::Guid kHudSheetId{0x1b3759dafc0e73a2ull, 0x7d4869ea6c2c9e02ull};
    constexpr core::Guid kGallerySceneId{0x2c486aeb0d1f83acull, 0x8e597afb7d3daebfull};
    // The project's loading screen document: a bar on the boot progress.
    constexpr core::Guid kLoadingDocumentId{0x1b3759dafc0e729bull, 0x7d4869ea6c2c9daeull};
    // The project's theme: a few of the built-in theme's tokens re-set.
    constexpr const char* kGuiThemeSheet = ":root {\n  --accent: #2f6b4f;\n  --accent-strong: #4caf7d;\n  --focus-ring: #6fd39f;\n}\n";
    // The two render quality levels, cooked (the level factory reads no source); High is the default.
    constexpr core::Guid kQualityHighId{0x3a7c91e2d4b64f08ull, 0x9e1d2c3b4a596877ull};
    // The second of the project's two levels. ProjectText lists High before Low and
    // ProjectFileReadsAsTheDemo checks that order as well as the two ids.
    constexpr core::Guid kQualityLowId{0x4b8da2f3e5c74019ull, 0xaf2e3d4c5b6a7988ull};
    // TheIconLoadsAsAVectorImageAndParses counts on this text: width 24, two drawn nodes (the
    // circle and the tick's path) and one gradient. The circle refers to #glow before the defs
    // element that declares it, so the parser has to resolve the reference after reading the whole
    // document.
    constexpr char kIconSvg[] = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\">"
                                "<circle cx=\"12\" cy=\"12\" r=\"10\" fill=\"url(#glow)\"/>"
                                "<path d=\"M8 12 l3 3 l5 -6\" fill=\"none\" stroke=\"white\" stroke-width=\"2\" "
                                "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>"
                                "<defs><radialGradient id=\"glow\"><stop offset=\"0\" stop-color=\"#5fd068\"/>"
                                "<stop offset=\"1\" stop-color=\"#2e8b3a\"/></radialGradient></defs></svg>";

    // The Demo with its scripts in Luau: the game script, and a behaviour that turns the crates.
    constexpr core::Guid kSpinnerId{0xe3c5a6b7d84f4e0aull, 0x1425a6b7c8d9eafbull};
    // The Luau twin of kGameScript. The count starts from the default 0, so a run with an empty
    // save folder logs "run 1", which the headless Luau test looks for. Unlike the AngelScript
    // version it reports the HUD's hp itself, once the tweened number is at least 75; hpTold keeps
    // that to one line. The value is rounded with floor(x + 0.5) before it goes to the %d format.
    constexpr const char* kLuauGameScript = "Game = {}\n"
                                            "Game.__index = Game\n"
                                            "\n"
                                            "function Game.new()\n"
                                            "    return setmetatable({}, Game)\n"
                                            "end\n"
                                            "\n"
                                            "-- The run count goes to the save data and to the GUI's value store, which the HUD's\n"
                                            "-- \"Run {{runs}}\" label reads; the HUD's hp tweens up to 75.\n"
                                            "function Game:launch()\n"
                                            "    local count = Save.getInt(\"runs\", 0) + 1\n"
                                            "    Save.setInt(\"runs\", count)\n"
                                            "    Save.flush()\n"
                                            "    Log.info(\"demo: game script launched, run \" .. count)\n"
                                            "    gui.set(\"runs\", count)\n"
                                            "    Log.info(\"demo: GUI holds run \" .. gui.getText(\"runs\"))\n"
                                            "    gui.tween(\"hp\", 75, 1.0, \"ease-out\")\n"
                                            "end\n"
                                            "\n"
                                            "-- The HUD's hp once its tween is done. Every frame the input map is read: Jump (Space)\n"
                                            "-- makes the crates hop, said once, and MoveX (A/D) pushes them sideways; both reach the\n"
                                            "-- crates' behaviour as run events.\n"
                                            "function Game:update(dt)\n"
                                            "    if not self.hpTold and gui.getNumber(\"hp\") >= 75 then\n"
                                            "        self.hpTold = true\n"
                                            "        Log.info(string.format(\"demo: HUD hp %d\", math.floor(gui.getNumber(\"hp\") + 0.5)))\n"
                                            "    end\n"
                                            "    if Input.wasPressed(\"Jump\") then\n"
                                            "        run.events():emit(\"Hop\")\n"
                                            "        if not self.jumped then\n"
                                            "            Log.info(\"demo: jump\")\n"
                                            "        end\n"
                                            "        self.jumped = true\n"
                                            "    end\n"
                                            "    local move = Input.value(\"MoveX\")\n"
                                            "    if move ~= 0 then\n"
                                            "        run.events():emit(\"Push\", move)\n"
                                            "    end\n"
                                            "end\n"
                                            "\n"
                                            "function Game:exit() end\n";
    // The crate's behaviour in Luau: says when it first touches something and, once it has landed
    // and stayed still for half a second of updates (five at least), where it rests; it hops and
    // is pushed when the game script says so.
    constexpr core::Guid kLuauCrateWatchId{0xf4d6b7c8e9604f1bull, 0x2536b7c8d9eafb0cull};
    // The Luau twin of kCrateWatchScript. The crate counts as still while its squared speed is at
    // most 0.0025, that is 0.05 m/s. Both limits must be met: at 60 updates a second the half
    // second decides (about 30 updates), at 4 a second the five updates do. Any faster moment sets
    // both counts back to zero. A rest height of 0.5 gives floor(50.5) = 50 cents, printed as
    // "0.50", the text the headless test searches for.
    constexpr const char* kLuauCrateWatch = "CrateWatch = {}\n"
                                            "CrateWatch.__index = CrateWatch\n"
                                            "\n"
                                            "function CrateWatch.new(entity)\n"
                                            "    local self = setmetatable({}, CrateWatch)\n"
                                            "    self.entity = entity\n"
                                            "    self.still = 0\n"
                                            "    self.stillUpdates = 0\n"
                                            "    self.landed = false\n"
                                            "    self.reported = false\n"
                                            "    return self\n"
                                            "end\n"
                                            "\n"
                                            "function CrateWatch:onContactBegin(other, point, normal, speed)\n"
                                            "    if self.landed then\n"
                                            "        return\n"
                                            "    end\n"
                                            "    self.landed = true\n"
                                            "    Log.info(\"luau: crate landed\")\n"
                                            "end\n"
                                            "\n"
                                            "-- The game script's hop (Space): up at 4 m/s.\n"
                                            "function CrateWatch:onHop()\n"
                                            "    local physics = self.entity.scene.physics\n"
                                            "    local v = physics:velocity(self.entity)\n"
                                            "    physics:setVelocity(self.entity, v.x, 4.0, v.z)\n"
                                            "end\n"
                                            "\n"
                                            "-- The game script's push (A/D, -1 to 1): sideways on screen at up to 2 m/s. The\n"
                                            "-- camera looks along +z, so the screen's right is the world's -x.\n"
                                            "function CrateWatch:onPush(x)\n"
                                            "    local physics = self.entity.scene.physics\n"
                                            "    local v = physics:velocity(self.entity)\n"
                                            "    physics:setVelocity(self.entity, -x * 2.0, v.y, v.z)\n"
                                            "end\n"
                                            "\n"
                                            "function CrateWatch:onUpdate(dt)\n"
                                            "    if self.reported or not self.landed then\n"
                                            "        return\n"
                                            "    end\n"
                                            "    local v = self.entity.scene.physics:velocity(self.entity)\n"
                                            "    if v.x * v.x + v.y * v.y + v.z * v.z > 0.0025 then\n"
                                            "        self.still = 0\n"
                                            "        self.stillUpdates = 0\n"
                                            "        return\n"
                                            "    end\n"
                                            "    self.still = self.still + dt\n"
                                            "    self.stillUpdates = self.stillUpdates + 1\n"
                                            "    if self.still < 0.5 or self.stillUpdates < 5 then\n"
                                            "        return\n"
                                            "    end\n"
                                            "    self.reported = true\n"
                                            "    local cents = math.floor(self.entity:worldPosition().y * 100 + 0.5)\n"
                                            "    Log.info(string.format(\"luau: crate rests at y=%d.%02d\", cents // 100, cents % 100))\n"
                                            "end\n";
    // The Luau twin of kSpinnerScript, kept under the same class name. It takes the entity's name
    // for its message; it sits on the entity "Crates", so the line reads the same as the
    // AngelScript one with its fixed text. The angle grows without being wrapped, and passes 90
    // after one second of updates.
    constexpr const char* kLuauSpinner = "Spinner = {}\n"
                                         "Spinner.__index = Spinner\n"
                                         "\n"
                                         "function Spinner.new(entity)\n"
                                         "    local self = setmetatable({}, Spinner)\n"
                                         "    self.entity = entity\n"
                                         "    self.angle = 0\n"
                                         "    self.told = false\n"
                                         "    return self\n"
                                         "end\n"
                                         "\n"
                                         "-- As the Demo's Spinner: the scene's light turned up to intensity 2 through its\n"
                                         "-- component, and what it reads back said.\n"
                                         "function Spinner:onStart()\n"
                                         "    local light = self.entity.scene:find(\"Light\")\n"
                                         "    local lamp = LightComponent.addTo(light)\n"
                                         "    lamp.intensity = 2\n"
                                         "    Log.info(string.format(\"demo: Light intensity %g\", LightComponent.of(light).intensity))\n"
                                         "end\n"
                                         "\n"
                                         "-- A quarter turn a second about the vertical axis, on and on, said once past 90 degrees;\n"
                                         "-- a debug cross marks the crates every update.\n"
                                         "function Spinner:onUpdate(dt)\n"
                                         "    self.entity.scene.debugDraw:cross(self.entity:worldPosition(), 0.5, Color.new(1, 1, 0, 1))\n"
                                         "    self.angle = self.angle + 90 * dt\n"
                                         "    self.entity:setRotationEuler(0, self.angle, 0)\n"
                                         "    if not self.told and self.angle >= 90 then\n"
                                         "        self.told = true\n"
                                         "        Log.info(\"demo: \" .. self.entity:name() .. \" turned 90 degrees\")\n"
                                         "    end\n"
                                         "end\n";

    // The hum: 1 s of a 220 Hz sine at half scale, mono 16-bit PCM at 48 kHz.
    constexpr u32 kHumRate = 48000;

    // Both samples store their Game script under this id, in AngelScript or in Luau, so
    // ProjectText can name the same startup script whichever language it writes for. It resembles
    // kBusLayoutId closely; the two ids differ in a few digits.
    constexpr core::Guid kGameScriptId{0xc1a38495b63d4de8ull, 0xf203748596a7b8c9ull};

    // The Walker: a 3-bone skeleton, a looping 1 s walk that moves its root 1.25 m forward, a
    // skinned mesh of one box per bone and the behaviour that reports the first metre.
    constexpr core::Guid kWalkerSkeletonId{0xd2a4b6c8e0f24a13ull, 0x9b8a7c6d5e4f3021ull};
    // The walk clip. It is the second entry of the Walker's blend graph and also clip 0 of the
    // Showcase's crowd.
    constexpr core::Guid kWalkerWalkId{0xe3b5c7d9f1034b24ull, 0xac9b8d7e6f504132ull};
    // The skinned mesh of the Walker, drawn by the Walker entity in Main and, as instances, by the
    // crowd in the Showcase.
    constexpr core::Guid kWalkerMeshId{0xf4c6d8ea02144c35ull, 0xbdac9e8f70615243ull};
    // Attached to the Walker only in the AngelScript Demo; the Luau scene holds the Walker without
    // a behaviour.
    constexpr core::Guid kWalkerScriptId{0x05d7e9fb13254d46ull, 0xcebdaf9081726354ull};
    // The Walker plays a graph: a 1D blend of idle and walk on "speed" (default 1, so it walks).
    constexpr core::Guid kWalkerIdleId{0x16e8fa0c24365e57ull, 0xdfcec0a192837465ull};
    // The graph asset refers to the idle and walk clips by id, and the scene refers to the graph,
    // so loading the Walker goes from component to graph to clips.
    constexpr core::Guid kWalkerGraphId{0x27f90b1d35476f68ull, 0xe0dfd1b2a3948576ull};
    // The Door: a 1 s property animation moving it from the origin to x = 2, and the behaviour
    // that reports where it stands at 2 s.
    constexpr core::Guid kDoorClipId{0x380a1c2e46587079ull, 0xf1e0e2c3b4a59687ull};
    // The behaviour that reads the door's place two seconds in, one second after the animation
    // ended.
    constexpr core::Guid kDoorScriptId{0x491b2d3f5769818aull, 0x02f1f3d4c5b6a798ull};
    // The Walker's wave: a 1 s one-shot its behaviour plays over the graph at the start.
    constexpr core::Guid kWalkerWaveId{0x5a2c3e4f6071829aull, 0x13f2e4d5c6b7a8b9ull};
    // The Hero: a four-bone arm holding a still pose, its hand reaching the Handle through
    // two-bone IK, and a Sword attached to the hand whose behaviour says where it is after 1 s.
    constexpr core::Guid kHeroSkeletonId{0x6b3d4f5061728394ull, 0xa5b6c7d8e9f00112ull};
    // The looping pose under the Hero's IK. The IK moves the arm from this pose to the Handle.
    constexpr core::Guid kHeroHoldId{0x7c4e5061728394a5ull, 0xb6c7d8e9f0011223ull};
    // Placed on the Sword, not on the Hero, so the reported position includes the IK result
    // carried over through the bone attachment.
    constexpr core::Guid kSwordScriptId{0x8d5f61728394a5b6ull, 0xc7d8e9f001122334ull};
    // The target lies within the arm's reach, which the IK needs to put the hand on it. The upper
    // arm starts at (0.1, 1.4, 0), so the way to the Handle is (0.3, -0.3, 0.3), about 0.52 m
    // long, while the upper arm and forearm together measure 0.6 m. Moving the Handle more than
    // 0.6 m from that joint would leave the hand short of it.
    constexpr core::Float3 kHeroHandle{0.40f, 1.10f, 0.30f};
    // The Watcher turns its neck and head toward the Handle (aim IK); the Stander keeps its foot
    // on the ground slab found by a ray (foot IK). Both share one skeleton and still pose, and
    // one behaviour that reports whether their IK reached after 1 s.
    constexpr core::Guid kStanceSkeletonId{0x9e6072839405b6c7ull, 0xd8e9f00112233445ull};
    // The still pose that Watcher and Stander both play.
    constexpr core::Guid kStanceStillId{0xaf718394a516c7d8ull, 0xe9f0011223344556ull};
    // One script asset shared by the Watcher and the Stander. It tells them apart by the entity's
    // name and by whether a child called "Boot" exists.
    constexpr core::Guid kIkCheckScriptId{0xb08294a5b627d8e9ull, 0xf001122334455667ull};
    // Metres of root motion in one cycle of the walk. The clip lasts 1 s, so this is also the
    // walking speed in m/s, and the first metre takes 1 / 1.25 = 0.8 s, which the Walker's
    // read-back test is timed on.
    constexpr f32 kWalkerStride = 1.25f;
    // The distance from a Walker bone to its parent. WalkerMesh uses the same constant to centre
    // its boxes on the bones, so skeleton and mesh change together.
    constexpr f32 kWalkerBoneLength = 0.5f;

    // The guid literals here repeat kWalkerWaveId, once to start the one-shot and once to
    // recognise it when it finishes; they have to follow that constant. The distance is measured
    // on the ground plane and compared squared, so 1.0f means one metre without a square root.
    // After the line is logged, told makes later updates return at once.
    constexpr const char* kWalkerScript = "class Walker\n"
                                          "{\n"
                                          "    Entity self;\n"
                                          "    Float3 start;\n"
                                          "    bool told = false;\n"
                                          "\n"
                                          "    Walker(Entity owner)\n"
                                          "    {\n"
                                          "        self = owner;\n"
                                          "    }\n"
                                          "\n"
                                          "    void onStart()\n"
                                          "    {\n"
                                          "        start = self.worldPosition();\n"
                                          "        self.scene.animation.setFloat(self, \"speed\", 1.0f);\n"
                                          "        self.scene.animation.playOneShot(self, Guid(0x5a2c3e4f6071829a, 0x13f2e4d5c6b7a8b9));\n"
                                          "    }\n"
                                          "\n"
                                          "    // The clip by its asset's name: the one one-shot this behaviour plays is the wave.\n"
                                          "    void onAnimationFinished(Guid clip)\n"
                                          "    {\n"
                                          "        bool wave = clip.high == 0x5a2c3e4f6071829a && clip.low == 0x13f2e4d5c6b7a8b9;\n"
                                          "        Log::info(\"Walker finished \" + (wave ? \"WalkerWave\" : \"a clip it did not play\"));\n"
                                          "    }\n"
                                          "\n"
                                          "    void onUpdate(float dt)\n"
                                          "    {\n"
                                          "        if (told)\n"
                                          "            return;\n"
                                          "        Float3 now = self.worldPosition();\n"
                                          "        float dx = now.x - start.x;\n"
                                          "        float dz = now.z - start.z;\n"
                                          "        if (dx * dx + dz * dz >= 1.0f)\n"
                                          "        {\n"
                                          "            told = true;\n"
                                          "            Log::info(\"Walker walked 1 m\");\n"
                                          "        }\n"
                                          "    }\n"
                                          "}\n";

    // Navigation: a zone baked by our writer from the ground slab and a block, and the Navigator,
    // whose behaviour sends it round the block and says when it sets off and when it arrives.
    constexpr core::Guid kNavZoneId{0x5b2e7d9c41a84f36ull, 0x9c3a6e1f2d7b4085ull};
    // The AngelScript behaviour that sends the Navigator off. Without it, as in the Luau sample,
    // the Navigator has its agent component but is given no target.
    constexpr core::Guid kNavigatorScriptId{0x6c3f8eadb2954a47ull, 0xad4b7f203e8c5196ull};
    // West of the block and level with its middle (z 3), so the straight line to the target runs
    // through the block.
    constexpr core::Float3 kNavigatorStart{-3.0f, 0.0f, 3.0f};
    // kNavigatorScript repeats these numbers in its navigate call, while the path test uses this
    // constant. They should be changed together, or the test measures another route than the one
    // the behaviour takes.
    constexpr core::Float3 kNavigatorTarget{3.0f, 0.0f, 3.0f};

    // The target is sent on the first update that finds the agent, and that update returns at once
    // so that the state is read on a later one. Arrival is looked at only after targetState() has
    // been 2, because finished() on its own would not show that the agent had set off. Each of the
    // three flags is set once, so each line is logged at most once.
    constexpr const char* kNavigatorScript = "class Navigator\n"
                                             "{\n"
                                             "    Entity self;\n"
                                             "    bool sent = false;\n"
                                             "    bool setOff = false;\n"
                                             "    bool arrived = false;\n"
                                             "\n"
                                             "    Navigator(Entity owner)\n"
                                             "    {\n"
                                             "        self = owner;\n"
                                             "    }\n"
                                             "\n"
                                             "    void onUpdate(float dt)\n"
                                             "    {\n"
                                             "        NavAgentComponent@ agent = NavAgentComponent::of(self);\n"
                                             "        if (agent is null || arrived)\n"
                                             "            return;\n"
                                             "        if (!sent)\n"
                                             "        {\n"
                                             "            sent = true;\n"
                                             "            agent.navigate(3.0f, 0.0f, 3.0f);\n"
                                             "            return;\n"
                                             "        }\n"
                                             "        if (!setOff && agent.targetState() == 2)\n"
                                             "        {\n"
                                             "            setOff = true;\n"
                                             "            Log::info(\"demo: walker set off\");\n"
                                             "        }\n"
                                             "        if (setOff && agent.finished())\n"
                                             "        {\n"
                                             "            arrived = true;\n"
                                             "            Log::info(\"demo: walker arrived\");\n"
                                             "        }\n"
                                             "    }\n"
                                             "}\n";

    // The Mover: a networked entity whose behaviour moves it along +x at 1 unit/s on a server, and on
    // a client says once that the server's motion reached it.
    constexpr core::Guid kMoverScriptId{0x7d4a9fbec3a65b58ull, 0xbe5c8f314f9d62a7ull};

    // On a server the entity moves by dt each update, so it needs a little over half a second to
    // pass x = 0.5, where a client reports it. The client branch does not move anything: an x
    // above 0.5 there has to have come from the server. In a run that is neither server nor client
    // the behaviour does nothing.
    constexpr const char* kMoverScript = "class Mover\n"
                                         "{\n"
                                         "    Entity self;\n"
                                         "    bool told = false;\n"
                                         "\n"
                                         "    Mover(Entity owner)\n"
                                         "    {\n"
                                         "        self = owner;\n"
                                         "    }\n"
                                         "\n"
                                         "    void onUpdate(float dt)\n"
                                         "    {\n"
                                         "        Float3 p = self.position();\n"
                                         "        if (Net::isServer())\n"
                                         "        {\n"
                                         "            self.setPosition(p.x + dt, p.y, p.z);\n"
                                         "            return;\n"
                                         "        }\n"
                                         "        if (Net::isClient() && !told && p.x > 0.5f)\n"
                                         "        {\n"
                                         "            told = true;\n"
                                         "            Log::info(\"demo: mover replicated\");\n"
                                         "        }\n"
                                         "    }\n"
                                         "}\n";

    // The walkable geometry in the zone's space (the zone sits at the origin): the ground slab's
    // top, 12 x 12 m at y 0, and a 2 x 2 m block 2 m high between the Navigator and its target.
    void NavigationGeometry(core::Array<core::Float3>& vertices, core::Array<u32>& indices)
    {
        // Adds one quad as four new vertices and two triangles, (a, b, c) and (a, c, d). The order
        // of the corners decides the direction a face looks in: for the ground, (0, 0, 12) x (12,
        // 0, 12) gives (0, 144, 0), which is up. A quad listed the other way round would be a
        // floor seen from below.
        auto quad = [&](core::Float3 a, core::Float3 b, core::Float3 c, core::Float3 d) {
            // The index of this quad's first corner, taken before the corners are added; the fixed
            // pattern 0, 1, 2, 0, 2, 3 is offset by it.
            const u32 base = static_cast<u32>(vertices.Size());
            for (core::Float3 v : {a, b, c, d})
                vertices.PushBack(v);
            for (u32 i : {0u, 1u, 2u, 0u, 2u, 3u})
                indices.PushBack(base + i);
        };
        // The ground slab's top as one quad. It matches the 12 x 12 m slab that BuildScene places
        // with its top at y 0; the bake does not read the scene, so a change to the slab has to be
        // repeated here.
        quad({-6, 0, -6}, {-6, 0, 6}, {6, 0, 6}, {6, 0, -6});
        // The block spans x from -1 to 1 and z from 2 to 4. The direct way from (-3, 0, 3) to (3,
        // 0, 3) crosses it at z 3, which is what forces the path to bend.
        const f32 x0 = -1.0f, x1 = 1.0f, z0 = 2.0f, z1 = 4.0f, h = 2.0f;
        quad({x0, h, z0}, {x0, h, z1}, {x1, h, z1}, {x1, h, z0});
        // The four sides, each wound so that it looks outwards; for this one (0, 2, 0) x (2, 2, 0)
        // points to -z. The block's underside is left out, as it lies on the ground.
        quad({x0, 0, z0}, {x0, h, z0}, {x1, h, z0}, {x1, 0, z0});
        quad({x1, 0, z1}, {x1, h, z1}, {x0, h, z1}, {x0, 0, z1});
        quad({x0, 0, z1}, {x0, h, z1}, {x0, h, z0}, {x0, 0, z0});
        quad({x1, 0, z0}, {x1, h, z0}, {x1, h, z1}, {x1, 0, z1});
    }

    // Bakes the geometry into the bytes stored in the cooked zone. The sample test compares the
    // result byte for byte with the checked-in file, so the bake has to give the same bytes for
    // the same input every time it runs.
    core::Array<u8> NavigationBlob()
    {
        core::Array<core::Float3> vertices;
        core::Array<u32> indices;
        NavigationGeometry(vertices, indices);
        core::Array<u8> blob;
        // The bake's default settings are used as they are; a change to those defaults changes the
        // blob and calls for writing the sample again.
        navigation::NavMeshBakeSettings settings;
        // A failed bake stops the run here instead of putting an empty or partial blob into the
        // sample.
        CORE_CHECK(navigation::BakeTiledNavMesh(vertices.AsSpan(), indices.AsSpan(), settings, blob) == core::ErrorCode::Ok);
        return blob;
    }

    // Waits for 2 s of updates though the animation lasts 1 s, so the door stands at its end when
    // it is read. For x = 2 the sum is int(200.5) = 200 cents, and 200 % 100 = 0 is padded to
    // "00", which prints "2.00".
    constexpr const char* kDoorScript = "class DoorCheck\n"
                                        "{\n"
                                        "    Entity self;\n"
                                        "    float elapsed = 0.0f;\n"
                                        "    bool told = false;\n"
                                        "\n"
                                        "    DoorCheck(Entity owner)\n"
                                        "    {\n"
                                        "        self = owner;\n"
                                        "    }\n"
                                        "\n"
                                        "    void onUpdate(float dt)\n"
                                        "    {\n"
                                        "        if (told)\n"
                                        "            return;\n"
                                        "        elapsed += dt;\n"
                                        "        if (elapsed < 2.0f)\n"
                                        "            return;\n"
                                        "        told = true;\n"
                                        "        int cents = int(self.worldPosition().x * 100.0f + 0.5f);\n"
                                        "        string digits = \"\" + (cents % 100);\n"
                                        "        if (cents % 100 < 10)\n"
                                        "            digits = \"0\" + digits;\n"
                                        "        Log::info(\"Door open at x=\" + (cents / 100) + \".\" + digits);\n"
                                        "    }\n"
                                        "}\n";

    // twoDecimals rounds away from zero on both sides and takes the sign off before it splits the
    // number. For -0.05 it gets int(-5.5) = -5, keeps "-" and prints "-0.05"; without the separate
    // sign, 5 / 100 = 0 would lose the minus. The one-second wait gives the pose, the IK and the
    // attachment time to run before the position is read.
    constexpr const char* kSwordScript = "class SwordCheck\n"
                                         "{\n"
                                         "    Entity self;\n"
                                         "    float elapsed = 0.0f;\n"
                                         "    bool told = false;\n"
                                         "\n"
                                         "    SwordCheck(Entity owner)\n"
                                         "    {\n"
                                         "        self = owner;\n"
                                         "    }\n"
                                         "\n"
                                         "    string twoDecimals(float value)\n"
                                         "    {\n"
                                         "        int cents = int(value * 100.0f + (value < 0.0f ? -0.5f : 0.5f));\n"
                                         "        string sign = cents < 0 ? \"-\" : \"\";\n"
                                         "        if (cents < 0)\n"
                                         "            cents = -cents;\n"
                                         "        string digits = \"\" + (cents % 100);\n"
                                         "        if (cents % 100 < 10)\n"
                                         "            digits = \"0\" + digits;\n"
                                         "        return sign + (cents / 100) + \".\" + digits;\n"
                                         "    }\n"
                                         "\n"
                                         "    void onUpdate(float dt)\n"
                                         "    {\n"
                                         "        if (told)\n"
                                         "            return;\n"
                                         "        elapsed += dt;\n"
                                         "        if (elapsed < 1.0f)\n"
                                         "            return;\n"
                                         "        told = true;\n"
                                         "        Float3 at = self.worldPosition();\n"
                                         "        Log::info(\"sword at (\" + twoDecimals(at.x) + \", \" + twoDecimals(at.y) + \", \" +\n"
                                         "                  twoDecimals(at.z) + \")\");\n"
                                         "    }\n"
                                         "}\n";

    // The Watcher has no child called "Boot", so its line ends after the IK result; the Stander's
    // goes on with the height of its Boot. A boot at 0.1 m gives int(10.5) = 10 cents and prints
    // "0.10". The padding matters for heights under 10 cm: 5 becomes "05".
    constexpr const char* kIkCheckScript = "class IkCheck\n"
                                           "{\n"
                                           "    Entity self;\n"
                                           "    float elapsed = 0.0f;\n"
                                           "    bool told = false;\n"
                                           "\n"
                                           "    IkCheck(Entity owner)\n"
                                           "    {\n"
                                           "        self = owner;\n"
                                           "    }\n"
                                           "\n"
                                           "    void onUpdate(float dt)\n"
                                           "    {\n"
                                           "        if (told)\n"
                                           "            return;\n"
                                           "        elapsed += dt;\n"
                                           "        if (elapsed < 1.0f)\n"
                                           "            return;\n"
                                           "        told = true;\n"
                                           "        string line = self.name() + \" IK reached: \" + self.scene.animation.ikReached(self);\n"
                                           "        Entity boot = self.findChildByName(\"Boot\");\n"
                                           "        if (boot.isValid())\n"
                                           "        {\n"
                                           "            int cents = int(boot.worldPosition().y * 100.0f + 0.5f);\n"
                                           "            string digits = \"\" + (cents % 100);\n"
                                           "            if (cents % 100 < 10)\n"
                                           "                digits = \"0\" + digits;\n"
                                           "            line += \", boot at y=\" + (cents / 100) + \".\" + digits;\n"
                                           "        }\n"
                                           "        Log::info(line);\n"
                                           "    }\n"
                                           "}\n";

    // The startup script: counts the runs in the save data, says which run this is and hands the
    // count to the GUI's value store, reading it back as text; it tweens the HUD's "hp" up to 75 (the
    // HUD's own behaviour says when its bar shows it: the Gallery and the Showcase have no HUD). Every frame
    // it reads the input map: Jump (Space) makes the crates hop, said once, and MoveX (A/D) pushes
    // them sideways; both reach the crates' behaviour as run events.
    constexpr const char* kGameScript = "class Game\n"
                                        "{\n"
                                        "    bool jumped = false;\n"
                                        "\n"
                                        "    void launch()\n"
                                        "    {\n"
                                        "        int count = Save::getInt(\"runs\", 0) + 1;\n"
                                        "        Save::setInt(\"runs\", count);\n"
                                        "        Save::flush();\n"
                                        "        Log::info(\"demo: game script launched, run \" + count);\n"
                                        "        gui::set(\"runs\", count);\n"
                                        "        Log::info(\"demo: GUI holds run \" + gui::getText(\"runs\"));\n"
                                        "        gui::tween(\"hp\", 75, 1.0f, \"ease-out\");\n"
                                        "    }\n"
                                        "\n"
                                        "    void update(float dt)\n"
                                        "    {\n"

                                        "        if (Input::wasPressed(\"Jump\"))\n"
                                        "        {\n"
                                        "            run::events().emit(\"Hop\");\n"
                                        "            if (!jumped)\n"
                                        "                Log::info(\"demo: jump\");\n"
                                        "            jumped = true;\n"
                                        "        }\n"
                                        "        float move = Input::value(\"MoveX\");\n"
                                        "        if (move != 0.0f)\n"
                                        "            run::events().emit(\"Push\", move);\n"
                                        "    }\n"
                                        "\n"
                                        "    void exit() {}\n"
                                        "}\n";

    // The crates' AngelScript behaviour. BuildScene picks between this id and kSpinnerId, as each
    // sample holds just one of the two scripts.
    constexpr core::Guid kSpinnerScriptId{0xd2b495a6c74e4ef9ull, 0x031485960718b9eaull};

    // The crates' behaviour: at the start it turns the scene's light up to intensity 2 through the
    // light's component facade and reports what it reads back; then it turns the crates 90 degrees
    // a second about y, says so once, and marks them with a debug cross every update.
    constexpr const char* kSpinnerScript = "class Spinner\n"
                                           "{\n"
                                           "    Entity self;\n"
                                           "    float angle = 0;\n"
                                           "    bool told = false;\n"
                                           "    Spinner(Entity e) { self = e; }\n"
                                           "    void onStart()\n"
                                           "    {\n"
                                           "        Entity light = self.scene.find(\"Light\");\n"
                                           "        LightComponent@ lamp = LightComponent::addTo(light);\n"
                                           "        lamp.intensity = 2;\n"
                                           "        Log::info(\"demo: Light intensity \" + LightComponent::of(light).intensity);\n"
                                           "    }\n"
                                           "    void onUpdate(float dt)\n"
                                           "    {\n"
                                           "        self.scene.debugDraw.cross(self.worldPosition(), 0.5f, Color(1, 1, 0, 1));\n"
                                           "        angle += 90.0f * dt;\n"
                                           "        self.setRotationEuler(0, angle, 0);\n"
                                           "        if (!told && angle >= 90.0f)\n"
                                           "        {\n"
                                           "            told = true;\n"
                                           "            Log::info(\"demo: Crates turned 90 degrees\");\n"
                                           "        }\n"
                                           "    }\n"
                                           "}\n";

    // Used by AddSpeakerCheck, which runs for the AngelScript scene alone.
    constexpr core::Guid kSpeakerScriptId{0x5e1f0c2a9b7d4e31ull, 0x8a6c2d4f1b3e5a70ull};

    // The speaker's behaviour: after a second of updates it says whether its source plays.
    constexpr const char* kSpeakerScript = "class SpeakerCheck\n"
                                           "{\n"
                                           "    Entity self;\n"
                                           "    float waited = 0;\n"
                                           "    bool told = false;\n"
                                           "    SpeakerCheck(Entity e) { self = e; }\n"
                                           "    void onUpdate(float dt)\n"
                                           "    {\n"
                                           "        waited += dt;\n"
                                           "        if (told || waited < 1.0f)\n"
                                           "            return;\n"
                                           "        told = true;\n"
                                           "        bool playing = self.scene.audio.isPlaying(self);\n"
                                           "        Log::info(\"speaker playing: \" + (playing ? \"true\" : \"false\"));\n"
                                           "    }\n"
                                           "}\n";

    // The fountain's cooked effect, written by WriteFountain and named by the Fountain entity that
    // AddFountain makes.
    constexpr core::Guid kFountainEffectId{0x7c2e9a41d3b8465full, 0x9e1d4c7a2b6f8035ull};
    // Attached to the Fountain entity itself, because the script asks the particle system about
    // its own entity.
    constexpr core::Guid kFountainScriptId{0x4b8f1e6c2a9d4d73ull, 0xb5a0c3e7d9f21846ull};

    // The fountain's behaviour: says once that its effect plays.
    constexpr const char* kFountainScript = "class FountainCheck\n"
                                            "{\n"
                                            "    Entity self;\n"
                                            "    bool told = false;\n"
                                            "    FountainCheck(Entity e) { self = e; }\n"
                                            "    void onUpdate(float dt)\n"
                                            "    {\n"
                                            "        if (told || !self.scene.particles.isPlaying(self))\n"
                                            "            return;\n"
                                            "        told = true;\n"
                                            "        Log::info(\"fountain playing\");\n"
                                            "    }\n"
                                            "}\n";

    // BuildPrefab stores this id, or kLuauCrateWatchId, in the prefab rather than in the scene, so
    // both crates get the behaviour through their prefab instances.
    constexpr core::Guid kCrateWatchId{0xe3c5a6b7d85f4f0aull, 0x8425968708192aebull};

    // The crate's behaviour: says when it first touches something and, once it has landed and
    // stayed still for half a second of updates (five at least: behaviours get no fixed update,
    // and on a slow driver the physics lags the frames' time), where it rests; it hops and is
    // pushed when the game script says so.
    constexpr const char* kCrateWatchScript = "class CrateWatch\n"
                                              "{\n"
                                              "    Entity self;\n"
                                              "    float still = 0.0f;\n"
                                              "    int stillUpdates = 0;\n"
                                              "    bool landed = false;\n"
                                              "    bool reported = false;\n"
                                              "\n"
                                              "    CrateWatch(Entity entity) { self = entity; }\n"
                                              "\n"
                                              "    void onContactBegin(Entity other, Float3 point, Float3 normal, double speed)\n"
                                              "    {\n"
                                              "        if (landed)\n"
                                              "            return;\n"
                                              "        landed = true;\n"
                                              "        Log::info(\"crate landed\");\n"
                                              "    }\n"
                                              "\n"
                                              "    // The game script's hop (Space): up at 4 m/s.\n"
                                              "    void onHop()\n"
                                              "    {\n"
                                              "        Float3 v = self.scene.physics.velocity(self);\n"
                                              "        self.scene.physics.setVelocity(self, v.x, 4.0f, v.z);\n"
                                              "    }\n"
                                              "\n"
                                              "    // The game script's push (A/D, -1 to 1): sideways on screen at up to 2 m/s. The\n"
                                              "    // camera looks along +z, so the screen's right is the world's -x.\n"
                                              "    void onPush(double x)\n"
                                              "    {\n"
                                              "        Float3 v = self.scene.physics.velocity(self);\n"
                                              "        self.scene.physics.setVelocity(self, -float(x) * 2.0f, v.y, v.z);\n"
                                              "    }\n"
                                              "\n"
                                              "    void onUpdate(float dt)\n"
                                              "    {\n"
                                              "        if (reported || !landed)\n"
                                              "            return;\n"
                                              "        Float3 v = self.scene.physics.velocity(self);\n"
                                              "        if (v.x * v.x + v.y * v.y + v.z * v.z > 0.0025f)\n"
                                              "        {\n"
                                              "            still = 0.0f;\n"
                                              "            stillUpdates = 0;\n"
                                              "            return;\n"
                                              "        }\n"
                                              "        still += dt;\n"
                                              "        stillUpdates += 1;\n"
                                              "        if (still < 0.5f || stillUpdates < 5)\n"
                                              "            return;\n"
                                              "        reported = true;\n"
                                              "        int cents = int(self.worldPosition().y * 100.0f + 0.5f);\n"
                                              "        string fraction = (cents % 100 < 10 ? \"0\" : \"\") + (cents % 100);\n"
                                              "        Log::info(\"crate rests at y=\" + (cents / 100) + \".\" + fraction);\n"
                                              "    }\n"
                                              "}\n";

    // Placed on the Hud entity, whose canvas component the script looks up on itself. The Luau
    // scene leaves it out, as there the game script reports the hp.
    constexpr core::Guid kHudWatchId{0x2b7d9e0f1a3c4e5bull, 0x6c7d8e9fa0b1c2d3ull};

    // The HUD's behaviour, on the canvas entity of the scene that has the HUD: says the hp once the
    // game script's tween reached 75 and the HUD's bar is there to show it.
    constexpr const char* kHudWatchScript = "class HudWatch\n"
                                            "{\n"
                                            "    Entity self;\n"
                                            "    bool told = false;\n"
                                            "\n"
                                            "    HudWatch(Entity entity) { self = entity; }\n"
                                            "\n"
                                            "    void onUpdate(float dt)\n"
                                            "    {\n"
                                            "        if (told || gui::getNumber(\"hp\") < 75)\n"
                                            "            return;\n"
                                            "        GuiCanvasComponent@ canvas = GuiCanvasComponent::of(self);\n"
                                            "        Node@ root = canvas is null ? null : canvas.root();\n"
                                            "        if (root is null || root.find(\"hp\") is null)\n"
                                            "            return;\n"
                                            "        told = true;\n"
                                            "        Log::info(\"demo: HUD hp \" + gui::getNumber(\"hp\"));\n"
                                            "    }\n"
                                            "}\n";

    // The sample terrain: 129 samples over 48 x 48 m from 0 to 8 m, a hill of 6 m at the centre.
    constexpr i32 kHillsSize = 129;
    // With 129 samples there are 128 steps over 48 m, so neighbouring samples lie 0.375 m apart.
    // The size of the hole in HillsField is reckoned from that step.
    constexpr f32 kHillsWorld = 48.0f;
    // The upper end of the range the heightfield encodes heights in, not the height of the hill.
    // It has to stay at or above kHillTop, or the top could not be stored as asked.
    constexpr f32 kHillsMaxY = 8.0f;
    constexpr f32 kHillTop = 6.0f;

    // The hill's height at a terrain-local point, in closed form.
    f32 HillHeight(f32 x, f32 z)
    {
        // The hill falls off with the square of the distance: 6 m at the centre, 3 m at 8 m from
        // it (64 / 64 = 1, so 6 / 2), and about 0.32 m in the corners at (24, 24), where 1152 / 64
        // = 18. The divisor is at least 1, so there is no point where it fails. AddVegetation
        // calls it too, to stand the rocks on the ground.
        return kHillTop / (1.0f + (x * x + z * z) / 64.0f);
    }

    // The rocks' terrain-local places (x, z) on the terrain's near edge.
    constexpr core::Float2 kRocks[] = {{-6.0f, -19.0f}, {-1.5f, -21.0f}, {5.0f, -18.0f}};

    // Makes a fixed id from a small number, so that the scene's file comes out the same on each
    // run. The number goes into both halves: EntityId(10) is 0x10000000000a4000,
    // 0x800000000000000a. Main uses numbers from 1 to 61, the prefab 20 and 21, the gallery 70 to
    // 76. A number used twice within one scene makes EveryEntityOfTheSceneHasAnIdOfItsOwn fail for
    // the scenes it builds.
    core::Guid EntityId(u64 n)
    {
        return core::Guid(0x1000000000004000ull + (n << 16), 0x8000000000000000ull + n);
    }

    // The checked-in sample inside the source tree, from a path fixed when the test is compiled.
    // Tests read from here, and with PLAYER_UPDATE_SAMPLE=1 they also write here.
    std::string SampleDir()
    {
        return std::string(ENGINE_SOURCE_DIR) + "/Samples/Demo";
    }

    // Only the exact value "1" turns writing on; an unset variable, an empty one or "true" leaves
    // the checked-in files alone.
    bool Updating()
    {
        const char* value = std::getenv("PLAYER_UPDATE_SAMPLE");
        return value != nullptr && std::string(value) == "1";
    }

    // Reads a whole file as raw bytes; binary mode keeps line ends as they are, which the byte
    // comparison needs. A file that cannot be opened gives an empty string, so callers check for
    // empty before they compare, or two absent files would count as equal.
    std::string ReadAll(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The Demo's project file, or the Luau demo's (its own name, so its own user folder).
    std::string ProjectText(bool luau = false)
    {
        // Settings not set here keep their defaults. Apart from the name, both samples get the
        // same settings, since both hold the same ids for scene, input map, game script and cooked
        // assets.
        project::ProjectSettings settings;
        settings.name = core::WideString(luau ? "DemoLuau" : "Demo");
        settings.engineVersion = core::WideString("0.1.0");
        // The startup scene is named both by id and by path. The path is the one the player prints
        // in "running scene 'Scenes/Main'", which the headless tests search for.
        settings.defaultSceneId = kSceneId;
        settings.defaultScene = core::WideString("Scenes/Main");
        settings.defaultInputMapId = kInputMapId;
        settings.defaultBusLayoutId = kBusLayoutId;
        settings.startupScriptId = kGameScriptId;
        // The window size also matters to kShowcaseScript: its pick at pixel (228, 172) is meant
        // for a 640 x 360 view.
        settings.windowWidth = 640;
        settings.windowHeight = 360;
        // The order is part of the file, and a test reads it back: High is entry 0, Low is entry
        // 1.
        settings.qualityLevelIds.PushBack(kQualityHighId);
        settings.qualityLevelIds.PushBack(kQualityLowId);
        // The level used when none is asked for; ResolveQualityLevel with an empty id gives it
        // back in ProjectFileReadsAsTheDemo.
        settings.defaultQualityId = kQualityHighId;
        settings.defaultUiFontId = kUiFontId;
        settings.guiStyleSheetIds.PushBack(kGuiThemeId);
        settings.guiLoadingDocumentId = kLoadingDocumentId;
        core::WideString text = project::WriteProjectSettings(settings);
        // Built with the length as well as the pointer, so the whole text is copied whatever it
        // contains.
        return std::string(text.CStr(), text.Size());
    }

    // Builds the one input map that WriteContent stores as XML and WriteCooked as binary. Scripts
    // find actions by name, so a renamed action needs the same change in the scripts. Jump has to
    // stay the first action: JumpIsTheSpaceBarInBothStoredMaps reads actions[0].
    input::InputMapResource InputMap()
    {
        input::InputMapResource map;
        input::InputActionSet set;
        set.name = core::WideString("Gameplay");
        // Makes an action with a single key binding. The kind number is passed through as given: 0
        // for the actions whose press is read, 1 for MoveX, whose value is read.
        auto action = [](const char* name, u8 kind, u32 key) {
            input::InputAction a;
            a.name = core::WideString(name);
            a.kind = kind;
            input::InputBinding binding;
            binding.source = static_cast<u8>(input::InputBindingSource::Key);
            binding.code = key;
            a.bindings.PushBack(binding);
            return a;
        };
        // Key numbers of the shell: letters A-Z are 1-26, Space is 65.
        set.actions.PushBack(action("Jump", 0, 65));
        // Starts as an action with one plain key binding and then turns that binding into a
        // composite of two keys. The key number 0 given here is a filler; the composite uses negX
        // and posX.
        input::InputAction move = action("MoveX", 1, 0);
        // The two keys share one value, so scripts read a single number for MoveX: A pulls it to
        // the negative side and D to the positive, and 0 means there is nothing to push.
        move.bindings[0].source = static_cast<u8>(input::InputBindingSource::KeyComposite);
        move.bindings[0].negX = 1;  // A
        move.bindings[0].posX = 4;  // D
        set.actions.PushBack(std::move(move));
        // The gallery's keys: M opens its message box, T posts a toast, and the digits 1-5 (key
        // numbers 28-32) bring one of its five panels before the camera. Function keys would stay
        // out of the widgets' way, but F2 renames in lists and labels, F10 opens menus and F3, F4,
        // F9 and F11 are the player's own; a digit is text only while a field has the keyboard,
        // and then the GUI holds the game's keys back.
        set.actions.PushBack(action("Message", 0, 13));
        // T is the 20th letter, hence 20, as M above is 13.
        set.actions.PushBack(action("Toast", 0, 20));
        // The five Show actions are named "Show" plus the panel's entity name. The gallery script
        // builds these names by joining the two, so they have to match its list of panels letter
        // for letter.
        set.actions.PushBack(action("ShowControls", 0, 28));
        set.actions.PushBack(action("ShowLists", 0, 29));
        set.actions.PushBack(action("ShowTextEntry", 0, 30));
        set.actions.PushBack(action("ShowPanels", 0, 31));
        set.actions.PushBack(action("ShowCollections", 0, 32));
        // One set holds all the actions; the input test expects exactly one in each stored map.
        map.Sets().PushBack(std::move(set));
        return map;
    }

    // The terrain's vegetation: grass cards wherever palette layer 0 (the flat ground) is painted,
    // fading out from 25 m to 45 m, and three cube rocks on the near edge with trunks to bump into.
    void AddVegetation(scene::Scene& scene, scene::EntityHandle ground)
    {
        // The component goes on the terrain's own entity, next to its terrain component, so the
        // layers are laid out in the terrain's local space.
        terrain::TerrainVegetationComponent& vegetation = scene.GetSystem<terrain::TerrainVegetationStorage>()->Add(ground);
        terrain::ProceduralVegetationLayer grass;
        grass.name = core::WideString("Grass");
        grass.mesh.SetId(kGrassCardMeshId);
        grass.materials.EmplaceBack().SetId(kGrassMaterialId);
        // Grass grows where splat layer 0 has a weight above the threshold. HillsSplat gives a
        // texel either layer 0 or layer 1 at full weight, so grass covers the flat ground and
        // stops at the slopes.
        grass.placement = terrain::VegetationPlacement::Splat;
        grass.splatLayer = 0;
        grass.splatThreshold = 0.5f;
        grass.density = 1.5f;
        // The test for the vegetation extracts from the camera's place and expects grass there, so
        // these distances have to reach from the camera to the terrain's near part.
        grass.fadeStart = 25.0f;
        grass.fadeEnd = 45.0f;
        vegetation.proceduralLayers.PushBack(std::move(grass));
        terrain::PropVegetationLayer rocks;
        rocks.name = core::WideString("Rocks");
        // The rocks are the shared cube in the plain ground material, made smaller by the instance
        // matrix below.
        rocks.mesh.SetId(kCubeMeshId);
        rocks.materials.EmplaceBack().SetId(kGroundMaterialId);
        rocks.castShadows = true;
        // Collision sizes are given for an unscaled instance. With the instances' scale of 0.8 the
        // trunk comes out 0.32 m in radius, and its height of 0.8 comes out 0.64 m, the values the
        // vegetation test expects.
        rocks.collisionRadius = 0.4f;
        rocks.collisionHeight = 0.8f;
        // A rock's place is a pair of x and z, so at.y in this loop is the terrain's z, not a
        // height.
        for (const core::Float2& at : kRocks)
        {
            core::Float4x4 m = core::Float4x4::Identity();
            // A uniform scale on the diagonal; the last entry stays 1 from the identity.
            m(0, 0) = m(1, 1) = m(2, 2) = 0.8f;
            // The translation sits in the fourth row of the matrix, where this engine's transforms
            // keep it. The Showcase's crowd fills its matrices the same way.
            m(3, 0) = at.x;
            // The cube's centre is lifted 0.3 m above the hill while half its edge is 0.4 m, so a
            // rock sinks 0.1 m into the ground and shows no gap on the slope. For the rock at (5,
            // -18): 349 / 64 = 5.45, 6 / 6.45 = 0.93, plus 0.3 gives 1.23.
            m(3, 1) = HillHeight(at.x, at.y) + 0.3f;
            m(3, 2) = at.y;
            rocks.instances.PushBack(m);
        }
        vegetation.propLayers.PushBack(std::move(rocks));
    }

    // The terrain behind the crates, under World.
    void AddTerrain(scene::Scene& scene, scene::EntityHandle world)
    {
        // Tests find this entity by the path "World/Terrain", so its name and its parent both
        // matter.
        scene::EntityHandle ground = scene.CreateEntity(EntityId(7), "Terrain");
        scene.SetParent(ground, world);
        // The terrain is 48 m across and centred on its entity, so at z 30 it reaches from z 6 to
        // z 54 and begins where the 12 m ground slab ends. The drop of 1 m puts the hilltop at
        // world height 5, and the middle of the near edge, where the hill is 0.6 m high, at -0.4.
        scene.SetLocalPosition(ground, core::Float3{0.0f, -1.0f, 30.0f});
        // Only the id is stored. The heightfield, the weights and the textures are loaded later,
        // when a scene is given its resources.
        scene.GetSystem<terrain::TerrainStorage>()->Add(ground).terrain.SetId(kHillsId);
        AddVegetation(scene, ground);
    }

    // A mesh component drawing the cube with one material.
    void AddCube(scene::Scene& scene, scene::EntityHandle entity, const core::Guid& material)
    {
        // Sets references by id without loading anything, so a scene can be built and saved here
        // without a resource manager. The entity's scale decides the size of the cube.
        render::MeshComponent& mesh = scene.GetSystem<render::MeshStorage>()->Add(entity);
        mesh.mesh.SetId(kCubeMeshId);
        mesh.materials.EmplaceBack().SetId(material);
    }

    // The sound under World: a speaker humming in 3D on the "Ambience" bus, inside a reverb zone;
    // the camera hears it.
    void AddSound(scene::Scene& scene, scene::EntityHandle world, scene::EntityHandle camera)
    {
        // The sound is heard from the camera, so the listener moves and turns with the view.
        scene.GetSystem<audio::AudioListenerStorage>()->Add(camera);
        scene::EntityHandle speaker = scene.CreateEntity(EntityId(8), "Speaker");
        scene.SetParent(speaker, world);
        scene.SetLocalPosition(speaker, core::Float3{3.0f, 1.0f, 2.0f});
        audio::AudioSourceComponent& hum = scene.GetSystem<audio::AudioSourceStorage>()->Add(speaker);
        hum.clip.SetId(kHumId);
        // The bus is found by name; it has to be spelled as in WriteAudio's layout, which declares
        // "Ambience" as a custom bus.
        hum.busName = core::WideString("Ambience");
        // Loop and autoplay together make the speaker hum from the start and on, so the speaker's
        // check still finds it playing after a second.
        hum.loop = true;
        hum.autoPlay = true;
        hum.volume = 0.5f;
        hum.reverbSend = 0.25f;
        scene::EntityHandle hall = scene.CreateEntity(EntityId(9), "Hall");
        scene.SetParent(hall, world);
        // The zone is centred on its entity at World's origin. With a radius of 12 m it takes in
        // the speaker, about 3.7 m away, and the camera, about 5.6 m away at (0, 2.5, -5).
        audio::AudioReverbZoneComponent& zone = scene.GetSystem<audio::AudioReverbZoneStorage>()->Add(hall);
        zone.radius = 12.0f;
        zone.wetLevel = 0.3f;
    }

    // The speaker's behaviour (the script systems are on the scene already).
    void AddSpeakerCheck(scene::Scene& scene)
    {
        // The storage is looked up by type and comes back untyped, hence the cast. It is there
        // only after CreateScriptSceneSystems has run on the scene.
        auto* scripts = static_cast<script::ScriptComponentStorage*>(scene.FindStorage(core::TypeInfoOf<script::ScriptComponent>()));
        // An ASSERT in a helper like this leaves the helper, not the test that called it; the
        // caller goes on. This is also why the helpers that use ASSERT return void, as the test
        // library requires.
        ASSERT_NE(scripts, nullptr);
        script::ScriptBehavior check;
        check.script = resource::ResourceRef<script::ScriptClass>(kSpeakerScriptId);
        // Finds the speaker by name, so AddSound has to have run before this.
        scripts->Add(scene.FindByName("Speaker")).behaviors.PushBack(std::move(check));
    }

    // The Walker under World: its skinned mesh, its walk with the root motion moving the entity,
    // and its behaviour.
    void AddWalker(scene::Scene& scene, scene::EntityHandle world, bool withBehaviour)
    {
        // A direct child of World: the read-back test looks it up as "World/Walker".
        scene::EntityHandle walker = scene.CreateEntity(EntityId(12), "Walker");
        scene.SetParent(walker, world);
        scene.SetLocalPosition(walker, core::Float3{-4.0f, 0.0f, 2.0f});
        render::MeshComponent& body = scene.GetSystem<render::MeshStorage>()->Add(walker);
        body.mesh.SetId(kWalkerMeshId);
        // The Walker plays a graph, not a single clip, so that a script can set "speed" and lay
        // the wave over the blend.
        animation::AnimationGraphComponent& walk = scene.GetSystem<animation::AnimationGraphStorage>()->Add(walker);
        walk.skeleton.SetId(kWalkerSkeletonId);
        walk.graph.SetId(kWalkerGraphId);
        // The clip's root motion moves the entity itself. That is what the behaviour and the
        // read-back test measure, as both look at the entity's world position.
        walk.rootMotion = animation::RootMotionMode::Entity;
        // Behaviours are left out for the Luau sample, because the scripts they name are written
        // for the AngelScript sample alone.
        if (withBehaviour)
        {
            script::ScriptComponent& behaviours = scene.GetSystem<script::ScriptComponentStorage>()->Add(walker);
            behaviours.behaviors.EmplaceBack().script.SetId(kWalkerScriptId);
        }
    }

    // The Door at the origin: its property animation opens it once, its behaviour reports it.
    void AddDoor(scene::Scene& scene, bool withBehaviour)
    {
        // Made without a parent, unlike most of the scene, so its path is just "Door" and its
        // local position is also its world position.
        scene::EntityHandle door = scene.CreateEntity(EntityId(13), "Door");
        animation::PropertyAnimatorComponent& open = scene.GetSystem<animation::PropertyAnimatorStorage>()->Add(door);
        open.clip.SetId(kDoorClipId);
        // Played once, the animation leaves the door at its last value and then counts as no
        // longer playing; the read-back test checks both.
        open.loopMode = animation::PropertyLoopMode::Once;
        if (withBehaviour)
        {
            script::ScriptComponent& behaviours = scene.GetSystem<script::ScriptComponentStorage>()->Add(door);
            behaviours.behaviors.EmplaceBack().script.SetId(kDoorScriptId);
        }
    }

    // The Hero under World with its still arm, the Handle its hand reaches and the Sword in that
    // hand (with, in the AngelScript Demo, the behaviour that reports where the sword is).
    void AddHero(scene::Scene& scene, scene::EntityHandle world, bool withBehaviour)
    {
        // The Hero gets no position of its own and stands at World's origin, so the positions in
        // its skeleton can be read as world positions when it is set against the Handle.
        scene::EntityHandle hero = scene.CreateEntity(EntityId(30), "Hero");
        scene.SetParent(hero, world);
        scene::EntityHandle handle = scene.CreateEntity(EntityId(31), "Handle");
        scene.SetParent(handle, world);
        scene.SetLocalPosition(handle, kHeroHandle);
        // The pose comes from a looping clip. The IK components added to the same entity work on
        // top of it.
        animation::SkeletalAnimationComponent& pose = scene.GetSystem<animation::SkeletalAnimationStorage>()->Add(hero);
        pose.skeleton.SetId(kHeroSkeletonId);
        pose.clip.SetId(kHeroHoldId);
        animation::TwoBoneIkComponent& reach = scene.GetSystem<animation::TwoBoneIkStorage>()->Add(hero);
        // The three bones are named from the shoulder outwards and must match HeroSkeleton's
        // names. Start and end are two bones apart, with the elbow between them.
        reach.startBone = core::WideString("UpperArm");
        reach.midBone = core::WideString("Forearm");
        reach.endBone = core::WideString("Hand");
        // The target is stored as an entity id, not a handle, so it can be written to the file. It
        // has to be the id given to the Handle above.
        reach.target.id = EntityId(31);
        scene::EntityHandle sword = scene.CreateEntity(EntityId(32), "Sword");
        // The sword is a child of the Hero and also attached to one of its bones by name, so it
        // follows the hand rather than the Hero's feet.
        scene.SetParent(sword, hero);
        scene.GetSystem<animation::BoneAttachmentStorage>()->Add(sword).bone = core::WideString("Hand");
        if (withBehaviour)
            scene.GetSystem<script::ScriptComponentStorage>()->Add(sword).behaviors.EmplaceBack().script.SetId(kSwordScriptId);
    }

    // The Watcher, whose neck and head aim at the Handle, and the Stander, whose foot IK plants
    // its foot on the ground slab, each (in the AngelScript Demo) with the behaviour that reports
    // whether their IK reached (and where the Stander's Boot is).
    void AddStances(scene::Scene& scene, scene::EntityHandle world, bool withBehaviour)
    {
        // The Watcher shares the Hero's target, so AddHero has to make the Handle with id 31 for
        // the aim to have something to look at.
        scene::EntityHandle watcher = scene.CreateEntity(EntityId(33), "Watcher");
        scene.SetParent(watcher, world);
        // Seen from here the Handle lies 1.4 m to the side and 2.3 m ahead along z, about 31
        // degrees off the z axis, so neck and head have a visible turn to make.
        scene.SetLocalPosition(watcher, core::Float3{-1.0f, 0.0f, -2.0f});
        scene::EntityHandle stander = scene.CreateEntity(EntityId(34), "Stander");
        scene.SetParent(stander, world);
        // Standing 0.1 above the slab: the foot IK lowers the pelvis and puts the foot (and the
        // Boot attached to it) back 0.1 above the ground the ray finds.
        scene.SetLocalPosition(stander, core::Float3{1.0f, 0.1f, 3.0f});
        scene::EntityHandle boot = scene.CreateEntity(EntityId(35), "Boot");
        scene.SetParent(boot, stander);
        scene.GetSystem<animation::BoneAttachmentStorage>()->Add(boot).bone = core::WideString("Foot");
        // Both figures use the same skeleton and pose; what sets them apart is the IK component
        // each gets after this loop.
        for (scene::EntityHandle entity : {watcher, stander})
        {
            animation::SkeletalAnimationComponent& pose = scene.GetSystem<animation::SkeletalAnimationStorage>()->Add(entity);
            pose.skeleton.SetId(kStanceSkeletonId);
            pose.clip.SetId(kStanceStillId);
            if (withBehaviour)
                scene.GetSystem<script::ScriptComponentStorage>()->Add(entity).behaviors.EmplaceBack().script.SetId(
                    kIkCheckScriptId);
        }
        animation::AimIkComponent& look = scene.GetSystem<animation::AimIkStorage>()->Add(watcher);
        // The reference points into the bone list, so the neck is filled in before the next
        // EmplaceBack, which may move the list's elements.
        animation::AimIkBone& neck = look.bones.EmplaceBack();
        neck.bone = core::WideString("Neck");
        // The neck takes half of the turn. The head, added next, keeps the default share and comes
        // after it in the list, from the body outwards.
        neck.share = 0.5f;
        look.bones.EmplaceBack().bone = core::WideString("Head");
        look.target.id = EntityId(31);
        // One leg is described by its three bones from the hip down. The pelvis is named
        // separately, as the solver lowers it when the leg cannot reach the ground.
        animation::FootIkComponent& feet = scene.GetSystem<animation::FootIkStorage>()->Add(stander);
        animation::FootIkLegBones& leg = feet.legs.EmplaceBack();
        leg.startBone = core::WideString("Thigh");
        leg.midBone = core::WideString("Shin");
        leg.endBone = core::WideString("Foot");
        feet.pelvisBone = core::WideString("Pelvis");
    }

    // The fountain by the crates, under World: its particle effect and, in the AngelScript Demo,
    // the behaviour that reports it playing.
    void AddFountain(scene::Scene& scene, scene::EntityHandle world, bool withBehaviour)
    {
        // The particle systems are put on the scene here and not in BuildScene, and have to be
        // there before the storage is asked for a line further on.
        particles::SetupParticleScene(&scene);
        scene::EntityHandle fountain = scene.CreateEntity(EntityId(17), "Fountain");
        scene.SetParent(fountain, world);
        scene.SetLocalPosition(fountain, core::Float3{2.5f, 0.0f, -1.5f});
        // The fountain's script asks whether this entity's effect is playing, so the effect and
        // the behaviour belong on the same entity.
        scene.GetSystem<particles::ParticleEffectStorage>()->Add(fountain).effect.SetId(kFountainEffectId);
        if (withBehaviour)
            scene.GetSystem<script::ScriptComponentStorage>()->Add(fountain).behaviors.EmplaceBack().script.SetId(
                kFountainScriptId);
    }

    // The navigation zone over the ground and the Navigator standing west of the block; in the
    // AngelScript Demo, its behaviour walks it round.
    void AddNavigation(scene::Scene& scene, scene::EntityHandle world, bool withBehaviour)
    {
        // The zone has to stay at the origin without a rotation, since NavigationGeometry gives
        // its points in the zone's own space and treats them as world positions.
        scene::EntityHandle zoneEntity = scene.CreateEntity(EntityId(15), "NavZone");
        scene.SetParent(zoneEntity, world);
        navigation::NavMeshZoneComponent& zone = scene.GetSystem<navigation::NavZoneStorage>()->Add(zoneEntity);
        // Larger than the baked ground, which reaches 6 m from the centre in x and z, so the whole
        // slab and the 2 m high block fit inside.
        zone.extents = core::Float3{8.0f, 4.0f, 8.0f};
        zone.zone.SetId(kNavZoneId);
        scene::EntityHandle navigator = scene.CreateEntity(EntityId(16), "Navigator");
        scene.SetParent(navigator, world);
        scene.SetLocalPosition(navigator, kNavigatorStart);
        // The agent keeps its default settings; its target is given by the behaviour at run time.
        scene.GetSystem<navigation::NavAgentStorage>()->Add(navigator);
        // Without the behaviour the scene keeps the zone and an agent that stands still.
        if (!withBehaviour)
            return;
        script::ScriptComponent& behaviours = scene.GetSystem<script::ScriptComponentStorage>()->Add(navigator);
        behaviours.behaviors.EmplaceBack().script.SetId(kNavigatorScriptId);
    }

    // The networked Mover at the origin, above the ground; in the AngelScript Demo its behaviour
    // moves it on a server.
    void AddMover(scene::Scene& scene, scene::EntityHandle world, bool withBehaviour)
    {
        scene::EntityHandle mover = scene.CreateEntity(EntityId(50), "Mover");
        scene.SetParent(mover, world);
        scene.SetLocalPosition(mover, core::Float3{0.0f, 3.0f, 0.0f});
        // Two components are needed: one makes the entity known to the network, the other carries
        // its transform from the server to the clients.
        scene.GetSystem<net::NetworkComponentStorage>()->Add(mover);
        scene.GetSystem<net::NetworkedTransformStorage>()->Add(mover);
        if (!withBehaviour)
            return;
        // The same script runs on both ends and decides for itself, from Net::isServer and
        // Net::isClient, whether it moves the entity or watches it.
        script::ScriptComponent& behaviours = scene.GetSystem<script::ScriptComponentStorage>()->Add(mover);
        behaviours.behaviors.EmplaceBack().script.SetId(kMoverScriptId);
    }

    // A warm lamp between the crates, a little above the ground: a Static point light that casts
    // shadows (the crates stand in its pool of light).
    void AddLamp(scene::Scene& scene, scene::EntityHandle world)
    {
        // Together with the sun this makes two lights in the scene; TheSceneExtracts test counts
        // them and expects the lamp as the second.
        scene::EntityHandle lamp = scene.CreateEntity(EntityId(41), "Lamp");
        scene.SetParent(lamp, world);
        // Between the landing places of the crates, which stand 2 m to either side, well inside
        // the lamp's range of 5 m.
        scene.SetLocalPosition(lamp, core::Float3{0.0f, 1.2f, -0.5f});
        render::LightComponent& light = scene.GetSystem<render::LightStorage>()->Add(lamp);
        light.type = render::LightType::Point;
        light.color = core::Color{1.0f, 0.72f, 0.45f, 1.0f};
        light.intensity = 6.0f;
        light.range = 5.0f;
        light.castsShadows = true;
        // Static, as the light itself does not move. The sun keeps its own default mode.
        light.shadowUpdate = render::ShadowUpdateMode::Static;
    }

    // The sample's sun: 50 degrees down, from the side, casting shadows.
    void AddSampleSun(scene::Scene& scene, scene::EntityHandle light)
    {
        // Shared by Main, the Showcase and the Gallery, so the three are lit alike.
        core::Transform lightPose;
        lightPose.position = core::Float3{0.0f, 10.0f, 0.0f};
        // A turn of 0.6 radians (about 34 degrees) about y combined with a tilt of -0.8726646,
        // which is 50 degrees in radians. The product is not symmetrical: with the two factors
        // swapped, the tilt would no longer be about the light's own level axis.
        lightPose.rotation = core::Quaternion::Mul(core::Quaternion::FromAxisAngle(core::Float3{0.0f, 1.0f, 0.0f}, 0.6f),
                                                   core::Quaternion::FromAxisAngle(core::Float3{1.0f, 0.0f, 0.0f}, -0.8726646f));
        scene.SetLocalTransform(light, lightPose);
        render::LightComponent& sun = scene.GetSystem<render::LightStorage>()->Add(light);
        sun.type = render::LightType::Directional;
        // The value in the file is 3. In Main the crates' Spinner sets it to 2 when the scene
        // starts, and the headless Luau test looks for the line that says so.
        sun.intensity = 3.0f;
        sun.castsShadows = true;
    }

    // The sample's environment: a flat ambient, and a procedural sky behind the scene at half
    // strength with the sun as set; the sky's image-based light at 0.3, about as strong as the flat
    // ambient it replaces, so that the sun's shadows keep their depth.
    void SetSampleEnvironment(scene::Scene& scene)
    {
        // Changes the scene's own settings, which are saved with the scene. The systems of
        // RenderModule::AddSceneSystems have to be on the scene first.
        render::EnvironmentSettings& environment = scene.GetSystem<render::EnvironmentSystem>()->OwnSettings();
        environment.ambientColor = core::Color{0.35f, 0.38f, 0.44f, 1.0f};
        environment.ambientIntensity = 0.4f;
        environment.skyMode = render::SkyMode::Procedural;
        environment.skyIntensity = 1.0f;
        environment.skyBackgroundIntensity = 0.5f;
        environment.sunIntensity = 1.0f;
        environment.iblDiffuseIntensity = 0.3f;
        environment.iblSpecularIntensity = 0.3f;
    }

    // The startup scene: a named hierarchy with the player's camera and two instances of the
    // crate prefab.
    // A world panel showing a GUI document with its sheet, facing back along the entity's z axis.
    void AddWorldPanel(scene::Scene& scene, scene::EntityHandle entity, const core::Guid& document, const core::Guid& sheet,
                       core::Float2 size)
    {
        // Used for the controls panel in Main and for the five panels of the Gallery; the panel's
        // size comes in metres, its picture size follows from the density below.
        gamegui::GuiWorldPanelComponent& panel = scene.GetSystem<gamegui::GuiWorldPanelStorage>()->Add(entity);
        panel.document.SetId(document);
        panel.sheet.SetId(sheet);
        panel.sizeMeters = size;
        // At 400 pixels a metre a panel of 1.6 x 1.2 m is 640 x 480 pixels, the size each gallery
        // sheet sets on its root. Changing one of these numbers alone would crop the document or
        // leave a margin.
        panel.pixelsPerMeter = 400.0f;
    }

    // The HUD canvas over the scene's view and, beside the crates, a world panel of the controls
    // gallery turned towards the camera.
    void AddGui(scene::Scene& scene, scene::EntityHandle world, bool luau)
    {
        // Has to come before the canvas and panel storages are asked for, as it is what adds them
        // to the scene.
        gamegui::AttachGuiScene(&scene);
        scene::EntityHandle hud = scene.CreateEntity(EntityId(60), "Hud");
        scene.SetParent(hud, world);
        // The canvas names a document and a sheet by id, both written by WriteGuiAssets. The HUD's
        // numbers come from the value store, which the game script fills.
        gamegui::GuiCanvasComponent& canvas = scene.GetSystem<gamegui::GuiCanvasStorage>()->Add(hud);
        canvas.document.SetId(kHudDocumentId);
        canvas.sheet.SetId(kHudSheetId);
        // The Luau game script says the HUD's hp itself (its sample has the one scene, with the HUD).
        if (!luau)
            scene.GetSystem<script::ScriptComponentStorage>()->Add(hud).behaviors.EmplaceBack().script.SetId(kHudWatchId);
        scene::EntityHandle board = scene.CreateEntity(EntityId(61), "ControlsPanel");
        scene.SetParent(board, world);
        core::Transform pose;
        pose.position = core::Float3{-3.4f, 1.3f, 0.5f};
        // Nearly a half turn about y, 0.5 radians short of it, so that the board to one side of
        // the crates faces the camera at an angle.
        pose.rotation = core::Quaternion::FromAxisAngle(core::Float3{0.0f, 1.0f, 0.0f}, 3.14159265f - 0.5f);
        scene.SetLocalTransform(board, pose);
        // Shows the same controls document as the Gallery, so what a gallery script looks for by
        // id is also present in this scene's panel.
        AddWorldPanel(scene, board, kControlsDocumentId, kControlsStyleId, core::Float2{1.6f, 1.2f});
    }

    // Puts together the startup scene of both samples. The scene systems come first, because the
    // Add functions ask the scene for their storages; particle and GUI systems are added later by
    // AddFountain and AddGui. Handles are used while building, but references between entities are
    // stored as ids. A change that alters the saved scene needs the samples written again with
    // PLAYER_UPDATE_SAMPLE=1.
    void BuildScene(scene::Scene& scene, bool luau = false)
    {
        render::RenderModule::AddSceneSystems(&scene);
        physics::SetupPhysicsScene(&scene);
        animation::CreateAnimationSceneSystems(&scene);
        // The script component types are registered before the script systems that store them are
        // made.
        script::RegisterScriptComponentTypes();
        script::CreateScriptSceneSystems(&scene);
        terrain::CreateTerrainSystems(&scene);
        terrain::CreateVegetationSystems(&scene);
        audio::CreateAudioSceneSystems(&scene);
        navigation::SetupNavigationScene(&scene);
        net::SetupNetScene(&scene);
        // The names and parents set here form the paths that tests and scripts use, such as
        // "World/Crates", "Player/Camera" and "Light". Renaming an entity breaks those lookups,
        // not the build.
        scene::EntityHandle world = scene.CreateEntity(EntityId(1), "World");
        scene::EntityHandle ground = scene.CreateEntity(EntityId(2), "Ground");
        scene::EntityHandle light = scene.CreateEntity(EntityId(3), "Light");
        scene::EntityHandle crates = scene.CreateEntity(EntityId(4), "Crates");
        scene::EntityHandle player = scene.CreateEntity(EntityId(5), "Player");
        scene::EntityHandle camera = scene.CreateEntity(EntityId(6), "Camera");
        // Player and its camera stay outside World, so moving World would not move the view.
        scene.SetParent(ground, world);
        scene.SetParent(light, world);
        scene.SetParent(crates, world);
        scene.SetParent(camera, player);
        // The sun shines 50 degrees down, from the side, and casts the crates' shadows.
        AddSampleSun(scene, light);
        // The ground: the cube flattened to a 12 x 12 m slab whose top is at y 0.
        core::Transform groundPose;
        // The slab is 0.2 m thick and centred on its entity, so its centre has to be 0.1 m below
        // zero for the top to be at y 0.
        groundPose.position = core::Float3{0.0f, -0.1f, 0.0f};
        groundPose.scale = core::Float3{12.0f, 0.2f, 12.0f};
        scene.SetLocalTransform(ground, groundPose);
        AddCube(scene, ground, kGroundMaterialId);
        // Its collider: a static box of the slab's own size (a box keeps its extents at any scale).
        physics::RigidBodyComponent& slab = physics::RigidBodiesOf(&scene)->Add(ground);
        slab.motion = physics::MotionKind::Static;
        slab.layer = physics::PhysicsLayer::Static;
        // Half of 12 x 0.2 x 12, the slab's scaled size. It is written out by hand and does not
        // follow the scale set above.
        slab.halfExtents = core::Float3{6.0f, 0.1f, 6.0f};
        scene.SetLocalPosition(player, core::Float3{0.0f, 1.0f, -5.0f});
        // The camera turns round to face the crates and looks slightly down at them.
        core::Transform cameraPose;
        // In the world the camera is at (0, 2.5, -5): the Player's height of 1 m plus 1.5 m here.
        cameraPose.position = core::Float3{0.0f, 1.5f, 0.0f};
        // The half turn about y makes it look along +z. The tilt of -0.3805064 has a tangent of
        // 0.4, so over the 5 m to the crates the line of sight drops 2 m, from 2.5 to 0.5, and
        // passes through the middle height of a crate lying on the ground.
        cameraPose.rotation = core::Quaternion::Mul(core::Quaternion::FromAxisAngle(core::Float3{0.0f, 1.0f, 0.0f}, 3.14159265f),
                                                    core::Quaternion::FromAxisAngle(core::Float3{1.0f, 0.0f, 0.0f}, -0.3805064f));
        scene.SetLocalTransform(camera, cameraPose);
        SetSampleEnvironment(scene);
        // Post-processing: GTAO and bloom on the AgX tone curve at exposure 0; no auto exposure, so
        // that a shot does not depend on how long the frames before it took.
        render::PostProcessSettings& post = scene.GetSystem<render::PostProcessSystem>()->OwnSettings();
        post.exposureEV = 0.0f;
        post.tonemapOperator = render::TonemapOperator::AgX;
        post.autoExposure = false;
        post.bloomEnabled = true;
        post.aoMode = render::AoMode::GTAO;
        // The one camera in this scene; a test reads the file back and expects a count of 1 and
        // this entity as its owner.
        static_cast<render::CameraStorage*>(scene.FindStorage(core::TypeInfoOf<render::CameraComponent>()))->Add(camera);
        // The crates are stored as prefab records, not as entities, and are built from the prefab
        // when the scene is loaded by the player. They start at x -2 and 2, 3 m up, and fall onto
        // the slab.
        for (u64 i = 0; i < 2; ++i)
        {
            core::UniquePtr<scene::PrefabInstanceRecord> record = scene::MakePrefabInstanceRecord(core::DefaultAllocator());
            record->prefab = kPrefabId;
            // The parent is given as an id because the record is saved as it is; it is the id of
            // "Crates".
            record->parent = EntityId(4);
            record->transform.position = core::Float3{i == 0 ? -2.0f : 2.0f, 3.0f, 0.0f};
            // The id that the instance's root gets when it is built: 10 and 11. Fixed ids keep the
            // saved scene the same and must not be taken by other entities.
            record->rootLive = EntityId(10 + i);
            // The record is handed over by move and is owned by the scene from here on.
            scene.AddPrefabInstanceRecord(std::move(record));
        }
        AddLamp(scene, world);
        AddTerrain(scene, world);
        AddSound(scene, world, camera);
        // AddSpeakerCheck repeats this lookup for itself; the storage was made by
        // CreateScriptSceneSystems above.
        auto* scripts = static_cast<script::ScriptComponentStorage*>(scene.FindStorage(core::TypeInfoOf<script::ScriptComponent>()));
        ASSERT_NE(scripts, nullptr);
        // The crates turn through the AngelScript Spinner, or in the Luau fixture through its Luau twin.
        script::ScriptBehavior spinner;
        // Exactly one of the two Spinner assets exists in each sample, so a wrong choice here
        // would leave a reference that cannot be loaded.
        spinner.script = resource::ResourceRef<script::ScriptClass>(luau ? kSpinnerId : kSpinnerScriptId);
        scripts->Add(crates).behaviors.PushBack(std::move(spinner));
        // A run has one script language: the Luau fixture leaves the AngelScript behaviours out.
        if (!luau)
            AddSpeakerCheck(scene);
        // The last argument asks for the AngelScript behaviours, so the Luau scene passes false.
        // The entities themselves are the same in both samples.
        AddWalker(scene, world, !luau);
        AddDoor(scene, !luau);
        AddFountain(scene, world, !luau);
        AddHero(scene, world, !luau);
        AddNavigation(scene, world, !luau);
        AddStances(scene, world, !luau);
        AddMover(scene, world, !luau);
        // Takes the luau flag as it is, unlike the calls before it, which take its opposite.
        AddGui(scene, world, luau);
    }

    // The fountain's effect: additive billboards from a cone, pulled down by gravity, fading in
    // colour and growing over their life, prewarmed for a second.
    void WriteFountain(core::AssetFolder& top)
    {
        // The particle types have to be registered before the effect is written, because the
        // writer looks up the types of the modules in it.
        particles::RegisterParticleModuleTypes();
        core::Ref<particles::ParticleEffectResource> fountain =
            core::MakeRef<particles::ParticleEffectResource>(core::DefaultAllocator());
        fountain->effect.SetName(core::WideString("Fountain"));
        // Room for 400 particles, with 11 as the seed. At 120 a second and at most 1.8 s of life
        // about 216 are alive at once, so the limit is not what ends the spray.
        particles::ParticleSystem& spray = *fountain->effect.AddSystem(400, 11);
        spray.name = core::WideString("Spray");
        spray.blendMode = particles::ParticleBlendMode::Additive;
        spray.softParticles = true;
        // The effect starts as if it had run for a second, so the first frame already shows a
        // spray.
        spray.prewarmTime = 1.0f;
        spray.emitter.spawnRate = 120.0f;
        // Each module is made, set up and then handed to the system, which keeps a reference to
        // it. Initializers run when a particle is born, behaviours over its life.
        auto lifetime = core::MakeRef<particles::LifetimeInitializer>(core::DefaultAllocator());
        lifetime->lifetime = particles::RangeFloat{1.2f, 1.8f};
        spray.AddInitializer(lifetime);
        auto position = core::MakeRef<particles::PositionInitializer>(core::DefaultAllocator());
        // Particles start in a narrow cone. Their upward speed comes from the velocity initializer
        // below.
        position->shape = particles::EmissionShape::Cone(0.1f, 0.3f);
        spray.AddInitializer(position);
        auto velocity = core::MakeRef<particles::VelocityInitializer>(core::DefaultAllocator());
        // 4.5 m/s upwards, varied a little on each axis by the randomness below; gravity, added
        // further down, bends the drops back to the ground.
        velocity->baseVelocity = core::Float3{0.0f, 4.5f, 0.0f};
        velocity->randomness = core::Float3{0.6f, 0.5f, 0.6f};
        spray.AddInitializer(velocity);
        auto color = core::MakeRef<particles::ColorInitializer>(core::DefaultAllocator());
        color->color = particles::RangeColor{core::Float4{0.5f, 0.8f, 1.0f, 1.0f}, core::Float4{0.8f, 0.9f, 1.0f, 1.0f}};
        spray.AddInitializer(color);
        auto size = core::MakeRef<particles::SizeInitializer>(core::DefaultAllocator());
        size->size = particles::RangeFloat2{{0.08f, 0.08f}, {0.14f, 0.14f}};
        spray.AddInitializer(size);
        // Gravity with its default direction and strength. The embers in WriteSparks show how both
        // can be changed.
        spray.AddBehavior(core::MakeRef<particles::GravityBehavior>(core::DefaultAllocator()));
        auto fade = core::MakeRef<particles::ColorOverLifetimeBehavior>(core::DefaultAllocator());
        // Sets the colour over the life after the initializer has given a starting one; the
        // fade-out ends the drop without a visible cut.
        fade->curve = particles::ParticleCurveColor::FadeOut(core::Color(0.55f, 0.8f, 1.0f, 0.8f), 0.6f);
        spray.AddBehavior(fade);
        auto grow = core::MakeRef<particles::SizeOverLifetimeBehavior>(core::DefaultAllocator());
        // Sizes over the life are absolute (metres): the drops grow from 8 to 16 cm.
        grow->size = particles::ParticleCurveFloat::Linear(0.08f, 0.16f);
        spray.AddBehavior(grow);
        // The id is fixed by the sample and not made up on creation, so that the scene's reference
        // finds the asset and the file has the same bytes each time.
        core::AssetEntry* entry = top.GetOrCreateSubfolder("Effects")->CreateAssetWithGuid(
            kFountainEffectId, "Fountain", *core::TypeInfoOf<particles::ParticleEffectResource>());
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry->WriteDocument(*fountain), core::ErrorCode::Ok);
    }

    // The crate: a dynamic unit box with the CrateWatch behaviour (in AngelScript or in Luau), and its lid.
    void BuildPrefab(scene::Scene& scene, scene::EntityHandle& root, bool angelScript = true)
    {
        // The prefab is built in a scene of its own, so it needs its own render, physics and
        // script systems, though fewer than the main scene.
        render::RenderModule::AddSceneSystems(&scene);
        physics::SetupPhysicsScene(&scene);
        script::CreateScriptSceneSystems(&scene);
        // The root is handed back to the caller, who saves the subtree below it.
        root = scene.CreateEntity(EntityId(20), "Crate");
        AddCube(scene, root, kCrateMaterialId);
        // The body keeps the component's default box, while the slab in BuildScene sets its own.
        // The crate comes to rest with its centre at 0.50, which is what the scripts report and
        // the headless tests look for.
        physics::RigidBodyComponent& body = physics::RigidBodiesOf(&scene)->Add(root);
        body.motion = physics::MotionKind::Dynamic;
        body.layer = physics::PhysicsLayer::Dynamic;
        script::ScriptBehavior& watch = scene.GetSystem<script::ScriptComponentStorage>()->Add(root).behaviors.EmplaceBack();
        // The behaviour is part of the prefab, so both crates in Main and the ones in the Showcase
        // carry it.
        watch.script.SetId(angelScript ? kCrateWatchId : kLuauCrateWatchId);
        // The lid has a place, 0.5 m up on the crate's top face, but no mesh, so a crate still
        // counts as one drawn item in the extraction test.
        scene::EntityHandle lid = scene.CreateEntity(EntityId(21), "Lid");
        scene.SetParent(lid, root);
        scene.SetLocalPosition(lid, core::Float3{0.0f, 0.5f, 0.0f});
    }

    // Builds the scene in memory and returns the text of its sidecar. Nothing is read from disk,
    // so the result depends on the code alone.
    std::string SceneSidecar(bool luau = false)
    {
        scene::Scene scene(core::DefaultAllocator(), "Main");
        BuildScene(scene, luau);
        core::MemoryStream stream;
        // EXPECT and not ASSERT, since the function returns a value; on failure the test is marked
        // as failed and goes on with whatever was written.
        EXPECT_EQ(scene::SaveSceneDocument(scene, stream, true), core::ErrorCode::Ok);
        core::Span<const u8> bytes = stream.Data();
        // The bytes are copied out because the stream they belong to ends with the function.
        return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
    }

    // Same as SceneSidecar, but for the subtree below the crate's root. The flag is turned round
    // on the way: BuildPrefab asks whether to use AngelScript.
    std::string PrefabSidecar(bool luau = false)
    {
        scene::Scene scene(core::DefaultAllocator(), "Crate");
        scene::EntityHandle root;
        BuildPrefab(scene, root, !luau);
        core::MemoryStream stream;
        core::ErrorCode result = core::ErrorCode::Ok;
        // The result comes back through the first argument, so it is checked after the call and
        // not on the call itself.
        scene::SaveSubtreeDocument(result, scene, root, stream, true);
        EXPECT_EQ(result, core::ErrorCode::Ok);
        core::Span<const u8> bytes = stream.Data();
        return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
    }

    // A view without ownership: the vector has to outlive it. WriteTerrain passes a temporary,
    // which lasts until the end of that statement.
    core::Span<const u8> AsSpan(const std::vector<u8>& bytes) { return core::Span<const u8>(bytes.data(), bytes.size()); }

    // The hill as a heightfield with an 8 x 8 hole (3 m a side) below its top, on the side facing
    // the camera.
    core::Ref<terrain::Heightfield> HillsField()
    {
        // Samples, size in metres, and the lowest and highest height that can be stored, 0 to 8 m.
        core::Ref<terrain::Heightfield> field = core::MakeRef<terrain::Heightfield>(
            core::DefaultAllocator(), kHillsSize, core::Float2{kHillsWorld, kHillsWorld}, 0.0f, kHillsMaxY);
        for (i32 z = 0; z < kHillsSize; ++z)
            for (i32 x = 0; x < kHillsSize; ++x)
            {
                // Turns a sample's indices into metres from the centre. Sample 64 of 0 to 128 is
                // the middle, so (64, 64) gives (0, 0) and the full 6 m.
                core::Float2 local = field->GridToLocal(static_cast<f32>(x), static_cast<f32>(z));
                // The height is rounded to the field's own steps. The terrain test therefore
                // compares the hilltop with 6 m encoded and decoded again, not with 6 itself.
                field->SetRawHeight(x, z, field->EncodeHeight(HillHeight(local.x, local.y)));
            }
        // Rows 52 to 59 and columns 58 to 65, that is 64 holes, which the terrain test counts. In
        // metres the rows start at (52 - 64) * 0.375 = -4.5, so the hole lies on the near side of
        // the top, towards the camera.
        for (i32 z = 52; z < 60; ++z)
            for (i32 x = 58; x < 66; ++x)
                field->SetHole(x, z, true);
        return field;
    }

    // 64 x 64 texels: palette layer 0 where the ground is flat, layer 1 on the slopes.
    core::Ref<terrain::SplatWeights> HillsSplat(const terrain::Heightfield& field)
    {
        // The test reads the map back and expects a width of 64.
        constexpr i32 kTexels = 64;
        core::Ref<terrain::SplatWeights> map = core::MakeRef<terrain::SplatWeights>(core::DefaultAllocator(), kTexels, kTexels);
        for (i32 y = 0; y < kTexels; ++y)
            for (i32 x = 0; x < kTexels; ++x)
            {
                // Spreads the texels over the whole terrain: texel 0 lies at -24 m and texel 63 at
                // +24 m, hence the division by 63 and not by 64.
                f32 lx = (static_cast<f32>(x) / (kTexels - 1) - 0.5f) * kHillsWorld;
                f32 lz = (static_cast<f32>(y) / (kTexels - 1) - 0.5f) * kHillsWorld;
                // The normal's y falls as the ground gets steeper; 0.95 is a slope of about 18
                // degrees.
                bool slope = field.Normal(lx, lz).y < 0.95f;
                usize at = map->TexelOffset(x, y);
                // Each texel names one layer, in its first entry, at the full weight of 255. With
                // no blending between layers the border between grass and rock is sharp.
                map->MutableIndices()[at] = slope ? 1 : 0;
                map->MutableWeights()[at] = 255;
            }
        return map;
    }

    // The RGBA8 image halved by averaging 2 x 2 blocks.
    assets::PixelImage HalveImage(const assets::PixelImage& image)
    {
        // Odd sizes are rounded down, and a size of 1 stays 1, so halving a 64 pixel image gives
        // 32, 16, 8, 4, 2 and 1.
        i32 w = image.Width() > 1 ? image.Width() / 2 : 1;
        i32 h = image.Height() > 1 ? image.Height() / 2 : 1;
        assets::PixelImage half(w, h, assets::ImageFormat::RGBA8);
        for (i32 y = 0; y < h; ++y)
            for (i32 x = 0; x < w; ++x)
            {
                // Sums the four channels apart from each other. Halving the packed numbers
                // directly would let one channel carry over into the next.
                u32 sum[4] = {0, 0, 0, 0};
                for (i32 dy = 0; dy < 2; ++dy)
                    for (i32 dx = 0; dx < 2; ++dx)
                    {
                        // A pixel is four bytes packed into one number, with channel k at bits 8k
                        // to 8k + 7; the inner loop takes them out one by one.
                        u32 c = image.GetPixel(x * 2 + dx, y * 2 + dy);
                        for (u32 k = 0; k < 4; ++k)
                            sum[k] += (c >> (8 * k)) & 0xFF;
                    }
                // Packs the averages again. Adding 2 before dividing by 4 rounds to the nearest: a
                // sum of 42 gives 11 where plain division would give 10.
                u32 color = 0;
                for (u32 k = 0; k < 4; ++k)
                    color |= ((sum[k] + 2) / 4) << (8 * k);
                half.SetPixel(x, y, color);
            }
        return half;
    }

    // The "palette" sidecar: two 64 x 64 layers (grass, rock) with 7 mips each, from PixelImages.
    std::vector<u8> HillsPalette()
    {
        // The layout is a header of three 32-bit numbers followed by the pixels, layer after layer
        // and, within a layer, from the largest mip down.
        std::vector<u8> out;
        // Size, mip count and layer count, each written with its lowest byte first whatever the
        // machine's own order is. The numbers must match the loops below: 64 pixels, 7 mips, 2
        // layers.
        for (u32 v : {64u, 7u, 2u})
            for (u32 k = 0; k < 4; ++k)
                out.push_back(static_cast<u8>(v >> (8 * k)));
        // The order is that of the splat indices: layer 0 is the grass on flat ground, layer 1 the
        // rock on the slopes.
        assets::PixelImage layers[] = {
            assets::PixelImage::Checker(64, 0xFF2E8B3Au, 0xFF3FA24Cu, 8, assets::ImageFormat::RGBA8),
            assets::PixelImage::VerticalGradient(64, 64, 0xFF8C8C8Cu, 0xFF5A5550u, assets::ImageFormat::RGBA8),
        };
        // Taken by reference, because each round replaces the image by its half. One layer takes 4
        // * (4096 + 1024 + 256 + 64 + 16 + 4 + 1) = 21844 bytes, and two take the 43688 that the
        // terrain test expects.
        for (assets::PixelImage& level : layers)
            for (u32 mip = 0; mip < 7; ++mip)
            {
                core::Span<const u8> pixels = level.Pixels();
                out.insert(out.end(), pixels.Data(), pixels.Data() + pixels.Size());
                level = HalveImage(level);
            }
        return out;
    }

    // The terrain assets under Content/Terrain: heights, splat weights, the base texture and the
    // terrain with its palette.
    void WriteTerrain(core::AssetFolder& top)
    {
        // The order is free as far as the links go: the assets name each other by fixed ids, not
        // by objects made here. Each asset is a document, and the large arrays go beside it as
        // sidecars.
        core::AssetFolder* folder = top.GetOrCreateSubfolder("Terrain");
        core::Ref<terrain::Heightfield> field = HillsField();
        // The document holds the field's description, and the sample heights and holes go into the
        // two sidecars written below.
        terrain::HeightfieldSource heights;
        heights.FillFrom(*field);
        core::AssetEntry* heightsEntry =
            folder->CreateAssetWithGuid(kHillsHeightsId, "HillsHeights", *core::TypeInfoOf<terrain::HeightfieldSource>());
        ASSERT_NE(heightsEntry, nullptr);
        ASSERT_EQ(heightsEntry->WriteDocument(heights), core::ErrorCode::Ok);
        // The sidecar's name becomes part of the file name: "heights" on HillsHeights gives
        // HillsHeights.heights.data, the name listed in kSampleFiles.
        ASSERT_EQ(heightsEntry->WriteSidecar("heights", field->HeightBytes(), true), core::ErrorCode::Ok);
        ASSERT_EQ(heightsEntry->WriteSidecar("holes", field->Holes(), true), core::ErrorCode::Ok);

        // Needs the finished field, as the layer of a texel depends on the slope of the ground
        // there.
        core::Ref<terrain::SplatWeights> map = HillsSplat(*field);
        terrain::SplatWeightsSource splat;
        splat.FillFrom(*map);
        core::AssetEntry* splatEntry =
            folder->CreateAssetWithGuid(kHillsSplatId, "HillsSplat", *core::TypeInfoOf<terrain::SplatWeightsSource>());
        ASSERT_NE(splatEntry, nullptr);
        ASSERT_EQ(splatEntry->WriteDocument(splat), core::ErrorCode::Ok);
        // The weights are stored under "pixels" and the layer numbers under "indices"; the two
        // belong together texel by texel.
        ASSERT_EQ(splatEntry->WriteSidecar("pixels", map->Weights(), true), core::ErrorCode::Ok);
        ASSERT_EQ(splatEntry->WriteSidecar("indices", map->Indices(), true), core::ErrorCode::Ok);

        assets::PixelImage ground = assets::PixelImage::Checker(64, 0xFF4F7F3Fu, 0xFF5F8F4Fu, 16, assets::ImageFormat::RGBA8);
        assets::TextureResource texture;
        texture.width = 64;
        texture.height = 64;
        // The document says that no mipmaps are to be made, so the texture is used at its one
        // stored size of 64 x 64.
        texture.generateMipmaps = false;
        core::AssetEntry* textureEntry =
            folder->CreateAssetWithGuid(kGroundTextureId, "HillsGround", *core::TypeInfoOf<assets::TextureResource>());
        ASSERT_NE(textureEntry, nullptr);
        ASSERT_EQ(textureEntry->WriteDocument(texture), core::ErrorCode::Ok);
        ASSERT_EQ(textureEntry->WriteSidecar("data", ground.Pixels(), true), core::ErrorCode::Ok);

        // The terrain itself holds no pixels or heights but the ids of the three assets above,
        // with the palette as its own sidecar.
        terrain::TerrainSource hills;
        hills.heightfieldId = kHillsHeightsId;
        hills.weightsId = kHillsSplatId;
        hills.baseAlbedoId = kGroundTextureId;
        hills.baseTileScale = 8.0f;
        // Two empty ids for two palette layers whose pixels come with the "palette" sidecar. The
        // list still needs one entry a layer, next to the tile scales below; the terrain test
        // expects a palette of 2.
        hills.paletteAlbedoIds.PushBack(core::Guid());
        hills.paletteAlbedoIds.PushBack(core::Guid());
        hills.paletteTileScales.PushBack(6.0f);
        hills.paletteTileScales.PushBack(3.0f);
        core::AssetEntry* hillsEntry = folder->CreateAssetWithGuid(kHillsId, "Hills", *core::TypeInfoOf<terrain::TerrainSource>());
        ASSERT_NE(hillsEntry, nullptr);
        ASSERT_EQ(hillsEntry->WriteDocument(hills), core::ErrorCode::Ok);
        // The temporary from HillsPalette lives until this statement ends, which is long enough
        // for the sidecar to be written.
        ASSERT_EQ(hillsEntry->WriteSidecar("palette", AsSpan(HillsPalette()), true), core::ErrorCode::Ok);
    }

    // Writes the content assets into root/Content through a catalog, as the editor would.
    // A unit cube centred on the origin: four vertices a face with its normal, tangent and UVs.
    assets::StaticMeshSource CubeSource()
    {
        // A face is its normal and two axes in its plane. In each row of the table u x v is the
        // normal, and the index order below relies on that to make the triangles face outwards.
        struct Face
        {
            core::Float3 normal, u, v;
        };
        // The six directions. For a new or changed row check the cross product: for +x, (0, 0, -1)
        // x (0, 1, 0) = (1, 0, 0).
        const Face faces[] = {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                              {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
                              {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},   {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}};
        assets::StaticMeshSource cube;
        cube.name = core::WideString("Cube");
        std::vector<assets::MeshVertex> vertices;
        for (const Face& face : faces)
        {
            // Each face has its own four vertices, 24 in all. Corners cannot be shared between
            // faces, since their normals, tangents and UVs differ.
            const u32 first = static_cast<u32>(vertices.size());
            // The corners run round the face in steps along u and v, so that 0, 1, 2 and 0, 2, 3
            // are its two triangles.
            const f32 corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            for (const auto& corner : corners)
            {
                assets::MeshVertex vertex;
                // Half of normal + a * u + b * v gives a cube with edges of 1. The corner (-1, -1)
                // of the +x face comes out at (0.5, -0.5, 0.5).
                for (int axis = 0; axis < 3; ++axis)
                    (&vertex.position.x)[axis] = 0.5f * ((&face.normal.x)[axis] + corner[0] * (&face.u.x)[axis] +
                                                         corner[1] * (&face.v.x)[axis]);
                vertex.normal = face.normal;
                vertex.tangent = face.u;
                // Maps the corners from -1..1 to 0..1 and turns v round, so the image's top row
                // lies at the face's upper edge: corner (-1, 1) gets (0, 0) and corner (-1, -1)
                // gets (0, 1).
                vertex.uv = core::Float2{0.5f * (corner[0] + 1.0f), 0.5f * (1.0f - corner[1])};
                vertices.push_back(vertex);
            }
            for (u32 index : {0u, 1u, 2u, 0u, 2u, 3u})
                cube.indexData.PushBack(first + index);
        }
        // The vertices are stored as they lie in memory, so the file depends on the layout of
        // MeshVertex. A field added to that struct changes this asset and the grass card and
        // Walker meshes as well.
        const auto* bytes = reinterpret_cast<const u8*>(vertices.data());
        for (usize i = 0; i < vertices.size() * sizeof(assets::MeshVertex); ++i)
            cube.vertexBlob.PushBack(bytes[i]);
        // One part that covers all 36 indices and uses material 0, the first entry of a mesh
        // component's material list.
        cube.subStart.PushBack(0);
        cube.subCount.PushBack(static_cast<i32>(cube.indexData.Size()));
        cube.subMaterial.PushBack(0);
        cube.subPrim.PushBack(0);
        return cube;
    }

    // A grass card: two quads crossed at right angles, 0.8 m wide and 0.5 m tall from the ground up,
    // each with its back face too so it shows from every side.
    assets::StaticMeshSource GrassCardSource()
    {
        assets::StaticMeshSource card;
        card.name = core::WideString("GrassCard");
        std::vector<assets::MeshVertex> vertices;
        // The directions the two quads stretch in, along x and along z, which crosses them at
        // right angles on the same middle line.
        const core::Float3 acrosses[] = {{1, 0, 0}, {0, 0, 1}};
        for (const core::Float3& across : acrosses)
        {
            // Each quad is made twice, with opposite normals, so there are four quads, 16 vertices
            // and 24 indices. The two sides have their own vertices, as one vertex carries one
            // normal.
            for (f32 side : {1.0f, -1.0f})
            {
                // Level and at right angles to the quad: for the one along x and side 1 it is (0,
                // 0, -1), for the one along z it is (1, 0, 0).
                const core::Float3 normal{across.z * side, 0.0f, -across.x * side};
                const u32 first = static_cast<u32>(vertices.size());
                // Here the height runs from 0 to 1 and not from -1 to 1, so the card's lower edge
                // is at its origin and it stands on the ground where it is placed.
                const f32 corners[4][2] = {{-1, 0}, {1, 0}, {1, 1}, {-1, 1}};
                for (const auto& corner : corners)
                {
                    assets::MeshVertex vertex;
                    // The width is 0.4 m to each side and the height 0.5 m; across picks the axis
                    // that the width goes along.
                    vertex.position = core::Float3{0.4f * corner[0] * across.x, 0.5f * corner[1], 0.4f * corner[0] * across.z};
                    vertex.normal = normal;
                    vertex.tangent = across;
                    vertex.uv = core::Float2{0.5f * (corner[0] + 1.0f), 1.0f - corner[1]};
                    vertices.push_back(vertex);
                }
                // The front's triangles run the other way round than the back's. Their order has
                // to agree with the normal above: for the quad along x, corners 0, 2, 1 give a
                // face looking to -z.
                const u32 front[] = {0u, 2u, 1u, 0u, 3u, 2u};
                const u32 back[] = {0u, 1u, 2u, 0u, 2u, 3u};
                for (u32 index : side > 0.0f ? front : back)
                    card.indexData.PushBack(first + index);
            }
        }
        const auto* bytes = reinterpret_cast<const u8*>(vertices.data());
        for (usize i = 0; i < vertices.size() * sizeof(assets::MeshVertex); ++i)
            card.vertexBlob.PushBack(bytes[i]);
        card.subStart.PushBack(0);
        card.subCount.PushBack(static_cast<i32>(card.indexData.Size()));
        card.subMaterial.PushBack(0);
        card.subPrim.PushBack(0);
        return card;
    }

    // A "forward" material from the template, with its albedo map or its base colour set.
    void WriteMaterial(core::AssetFolder& folder, const core::Guid& id, const char* name, const core::Guid& albedo,
                       const core::Color& baseColor, f32 metallic = -1.0f, f32 roughness = -1.0f)
    {
        // The materials start from template 0 and change only what the arguments name, so a change
        // to the template reaches the files of all sample materials.
        core::Ref<materials::Material> material = materials::BuildTemplateMaterial(0, name);
        // A template that cannot be built ends the function here; the material's file is then not
        // written and its comparison fails.
        ASSERT_TRUE(material);
        material->SetColor("BaseColor", baseColor);
        // Negative: the template's own.
        if (metallic >= 0.0f)
            material->SetFloat("Metallic", metallic);
        // Negative values are free to mean "not given" because roughness and metalness run from 0
        // upwards. 0 itself is a value and is set.
        if (roughness >= 0.0f)
            material->SetFloat("Roughness", roughness);
        materials::MaterialSource source;
        // Takes the runtime material's values over into the form that is stored; the empty id is
        // passed as no reference is set here.
        materials::MaterialSourceFromMaterial(*material, core::Guid(), source);
        // The runtime material names no texture assets: the albedo slot and its id are added here.
        if (!albedo.IsNil())
        {
            // Slots and ids are two lists read side by side, so both get their entry in the same
            // step. The crate material's test pairs them by index.
            source.textureSlots.PushBack(core::WideString("AlbedoMap"));
            source.textureIds.PushBack(albedo);
        }
        core::AssetEntry* entry = folder.CreateAssetWithGuid(id, name, *core::TypeInfoOf<materials::MaterialSource>());
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry->WriteDocument(source), core::ErrorCode::Ok);
    }

    // The cube mesh and the crate and ground materials, under Meshes and Materials (cooked: their
    // factories read no source).
    void WriteRenderSources(core::AssetFolder& top)
    {
        // Types go in before the first TypeInfoOf and WriteDocument below that need them.
        assets::RegisterGeometryTypes();
        materials::RegisterMaterialTypes();
        assets::StaticMeshSource cube = CubeSource();
        core::AssetEntry* cubeEntry =
            top.GetOrCreateSubfolder("Meshes")->CreateAssetWithGuid(kCubeMeshId, "Cube", *core::TypeInfoOf<assets::StaticMeshSource>());
        ASSERT_NE(cubeEntry, nullptr);
        ASSERT_EQ(cubeEntry->WriteDocument(cube), core::ErrorCode::Ok);
        core::AssetFolder* folder = top.GetOrCreateSubfolder("Materials");
        // The crate's base colour is white, which leaves the checker's own colours as they are;
        // ground and grass name no texture and show their base colour.
        WriteMaterial(*folder, kCrateMaterialId, "Crate", kCheckerTextureId, core::Color{1.0f, 1.0f, 1.0f, 1.0f});
        WriteMaterial(*folder, kGroundMaterialId, "Ground", core::Guid(), core::Color{0.5f, 0.5f, 0.5f, 1.0f});
        WriteMaterial(*folder, kGrassMaterialId, "Grass", core::Guid(), core::Color{0.35f, 0.62f, 0.22f, 1.0f});
        assets::StaticMeshSource card = GrassCardSource();
        // The folder made for the cube is found again by name, as GetOrCreateSubfolder creates it
        // the first time only.
        core::AssetEntry* cardEntry = top.GetOrCreateSubfolder("Meshes")->CreateAssetWithGuid(
            kGrassCardMeshId, "GrassCard", *core::TypeInfoOf<assets::StaticMeshSource>());
        ASSERT_NE(cardEntry, nullptr);
        ASSERT_EQ(cardEntry->WriteDocument(card), core::ErrorCode::Ok);
    }

    // The crates' checker texture, cooked (the texture factory reads no source).
    void WriteChecker(core::AssetFolder& top)
    {
        // Two colours in fields of 8 pixels. As the numbers are packed pixels, the lowest byte is
        // the first channel and the top byte, 0xFF, the alpha.
        assets::PixelImage checker = assets::PixelImage::Checker(64, 0xFF3A6EA8u, 0xFFD8C8A0u, 8, assets::ImageFormat::RGBA8);
        assets::TextureResource texture;
        texture.width = 64;
        texture.height = 64;
        texture.format = 19;
        texture.generateMipmaps = false;
        core::AssetEntry* entry = top.GetOrCreateSubfolder("Textures")->CreateAssetWithGuid(
            kCheckerTextureId, "Checker", *core::TypeInfoOf<assets::TextureResource>());
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry->WriteDocument(texture), core::ErrorCode::Ok);
        // 64 x 64 pixels of four bytes, 16384 bytes, with no mipmaps after them, in keeping with
        // the document above.
        ASSERT_EQ(entry->WriteSidecar("data", checker.Pixels(), true), core::ErrorCode::Ok);
    }

    // The Walker's skeleton: Hips at the entity, Chest and Head each a bone length above.
    animation::SkeletonSource WalkerSkeleton()
    {
        // Built as a runtime skeleton first and then turned into its stored form, so the writer
        // goes through the same class that the player uses.
        core::Ref<animation::Skeleton> rig = core::MakeRef<animation::Skeleton>(core::DefaultAllocator());
        animation::Skeleton& skeleton = *rig;
        skeleton.SetName(core::StringView("Walker"));
        // Makes room for the bones; they are then filled in by index.
        skeleton.Reset(3);
        const char* names[] = {"Hips", "Chest", "Head"};
        for (i32 i = 0; i < 3; ++i)
        {
            animation::Bone* bone = skeleton.Bone(i);
            bone->name = core::StringView(names[i]);
            // A plain chain: bone 0 gets parent -1 and is the root, each other bone hangs from the
            // one before it.
            bone->parent = i - 1;
            // Positions are relative to the parent, so the bones stand at 0.5, 1.0 and 1.5 m.
            // WalkerMesh puts its boxes at the same heights.
            bone->bindPose.position = core::Float3{0.0f, kWalkerBoneLength, 0.0f};
        }
        // These four steps work from the names, parents and poses set above, so they come after
        // the loop. A bone changed after them would leave the lookups and inverse poses out of
        // date.
        skeleton.BuildNameLookup();
        skeleton.CollectRoots();
        skeleton.BuildHierarchy();
        skeleton.ComputeInverseBindPoses();
        animation::SkeletonSource source;
        animation::SkeletonSource::FromSkeleton(skeleton, source);
        return source;
    }

    // The walk: 1 s, looping, the chest swaying about y; the root moves 1.25 m along +z per cycle.
    animation::AnimationClipSource WalkerWalk()
    {
        core::Ref<animation::AnimationClip> walk =
            core::MakeRef<animation::AnimationClip>(core::DefaultAllocator(), core::StringView("Walk"), 1.0f, true);
        animation::AnimationClip& clip = *walk;
        // The track belongs to bone 1, the Chest. Tracks go by index, so the bone order of
        // WalkerSkeleton must not change without the clips.
        animation::RotationTrack* sway = clip.RotationTrack(1);
        // Keys at 0, 0.5 and 1 s. The last equals the first, so the loop joins without a jump.
        const f32 angles[] = {-0.2f, 0.2f, -0.2f};
        for (i32 k = 0; k < 3; ++k)
        {
            animation::RotationKey key;
            key.time = 0.5f * static_cast<f32>(k);
            key.value = core::Quaternion::FromAxisAngle(core::Float3{0.0f, 1.0f, 0.0f}, angles[k]);
            sway->keys.PushBack(key);
        }
        // The root moves in a straight line between two keys, 0 at the start and 1.25 m along z at
        // the end. The three lists belong together and get one entry for each time.
        for (f32 t : {0.0f, 1.0f})
        {
            clip.rootTimes.PushBack(t);
            clip.rootPositions.PushBack(core::Float3{0.0f, 0.0f, t * kWalkerStride});
            clip.rootYaws.PushBack(0.0f);
        }
        // Tells that the clip carries horizontal root motion, which the Walker's component applies
        // to its entity.
        clip.rootHorizontal = true;
        animation::AnimationClipSource source;
        animation::AnimationClipSource::FromClip(clip, source);
        // Set on the stored form after the conversion. It names the bone that the root motion
        // belongs to, which has to exist in WalkerSkeleton.
        source.rootMotion.rootBone = core::WideString("Hips");
        return source;
    }

    // The idle: 1 s, looping, the chest still; no root motion.
    animation::AnimationClipSource WalkerIdle()
    {
        core::Ref<animation::AnimationClip> idle =
            core::MakeRef<animation::AnimationClip>(core::DefaultAllocator(), core::StringView("Idle"), 1.0f, true);
        // Two keys with their default rotation hold the chest still. The clip has the walk's
        // length of 1 s and moves the same bone, so the graph can blend the two.
        animation::RotationTrack* still = idle->RotationTrack(1);
        for (f32 t : {0.0f, 1.0f})
        {
            animation::RotationKey key;
            key.time = t;
            still->keys.PushBack(key);
        }
        animation::AnimationClipSource source;
        animation::AnimationClipSource::FromClip(*idle, source);
        return source;
    }

    // The wave: 1 s, once, the head tilting sideways about z and back.
    animation::AnimationClipSource WalkerWave()
    {
        core::Ref<animation::AnimationClip> wave =
            core::MakeRef<animation::AnimationClip>(core::DefaultAllocator(), core::StringView("Wave"), 1.0f, false);
        // Bone 2, the Head. The walk turns the chest, so the wave laid over it uses another bone.
        animation::RotationTrack* tilt = wave->RotationTrack(2);
        // Up to 0.5 radians (about 29 degrees) and back to 0 at the end, so the head is straight
        // again when the one-shot stops.
        const f32 angles[] = {0.0f, 0.5f, 0.0f};
        for (i32 k = 0; k < 3; ++k)
        {
            animation::RotationKey key;
            key.time = 0.5f * static_cast<f32>(k);
            key.value = core::Quaternion::FromAxisAngle(core::Float3{0.0f, 0.0f, 1.0f}, angles[k]);
            tilt->keys.PushBack(key);
        }
        animation::AnimationClipSource source;
        animation::AnimationClipSource::FromClip(*wave, source);
        return source;
    }

    // The Hero's arm: a shoulder 1.4 m up, an upper arm and a forearm of 0.3 m along +x, the
    // hand at the end.
    animation::SkeletonSource HeroSkeleton()
    {
        // Built in the same steps as WalkerSkeleton: bones first, then the lookups and inverse
        // poses made from them.
        core::Ref<animation::Skeleton> rig = core::MakeRef<animation::Skeleton>(core::DefaultAllocator());
        animation::Skeleton& skeleton = *rig;
        skeleton.SetName(core::StringView("Hero"));
        skeleton.Reset(4);
        const char* names[] = {"Shoulder", "UpperArm", "Forearm", "Hand"};
        // Relative to the parent bone. Added up, the shoulder is at (0, 1.4, 0), the upper arm at
        // x 0.1, the forearm at 0.4 and the hand at 0.7. The two equal lengths of 0.3 m are what
        // limits the reach to 0.6 m.
        const core::Float3 offsets[] = {{0.0f, 1.4f, 0.0f}, {0.1f, 0.0f, 0.0f}, {0.3f, 0.0f, 0.0f}, {0.3f, 0.0f, 0.0f}};
        for (i32 i = 0; i < 4; ++i)
        {
            animation::Bone* bone = skeleton.Bone(i);
            bone->name = core::StringView(names[i]);
            bone->parent = i - 1;
            bone->bindPose.position = offsets[i];
        }
        skeleton.BuildNameLookup();
        skeleton.CollectRoots();
        skeleton.BuildHierarchy();
        skeleton.ComputeInverseBindPoses();
        animation::SkeletonSource source;
        animation::SkeletonSource::FromSkeleton(skeleton, source);
        return source;
    }

    // The hold: 1 s, looping, the elbow still at a slight bend.
    animation::AnimationClipSource HeroHold()
    {
        core::Ref<animation::AnimationClip> hold =
            core::MakeRef<animation::AnimationClip>(core::DefaultAllocator(), core::StringView("Hold"), 1.0f, true);
        // Bone 2 is the Forearm, so this is the bend at the elbow, 0.3 radians or about 17
        // degrees. Two equal keys keep it still for the whole clip.
        animation::RotationTrack* elbow = hold->RotationTrack(2);
        for (f32 t : {0.0f, 1.0f})
        {
            animation::RotationKey key;
            key.time = t;
            key.value = core::Quaternion::FromAxisAngle(core::Float3{0.0f, 0.0f, 1.0f}, 0.3f);
            elbow->keys.PushBack(key);
        }
        animation::AnimationClipSource source;
        animation::AnimationClipSource::FromClip(*hold, source);
        return source;
    }

    // The stance skeleton: a pelvis 1 m up, one leg (thigh 0.15 to the side, shin and foot 0.45
    // down each, the foot 0.1 above the ground) and a neck and head above the pelvis.
    animation::SkeletonSource StanceSkeleton()
    {
        // Heights from the offsets: pelvis 1.0, shin 0.55, foot 0.1, neck 1.5 and head 1.65 m. The
        // foot's 0.1 is the height the foot IK is meant to give back when the Stander stands on
        // the ground.
        core::Ref<animation::Skeleton> rig = core::MakeRef<animation::Skeleton>(core::DefaultAllocator());
        animation::Skeleton& skeleton = *rig;
        skeleton.SetName(core::StringView("Stance"));
        skeleton.Reset(6);
        const char* names[] = {"Pelvis", "Thigh", "Shin", "Foot", "Neck", "Head"};
        // Not a plain chain: the leg runs 0, 1, 2, 3 and the neck (4) goes back to the pelvis,
        // with the head on the neck. Each parent has a lower index than its child.
        const i32 parents[] = {-1, 0, 1, 2, 0, 4};
        const core::Float3 offsets[] = {{0.0f, 1.0f, 0.0f},   {0.15f, 0.0f, 0.0f}, {0.0f, -0.45f, 0.0f},
                                        {0.0f, -0.45f, 0.0f}, {0.0f, 0.5f, 0.0f},  {0.0f, 0.15f, 0.0f}};
        for (i32 i = 0; i < 6; ++i)
        {
            animation::Bone* bone = skeleton.Bone(i);
            bone->name = core::StringView(names[i]);
            bone->parent = parents[i];
            bone->bindPose.position = offsets[i];
        }
        skeleton.BuildNameLookup();
        skeleton.CollectRoots();
        skeleton.BuildHierarchy();
        skeleton.ComputeInverseBindPoses();
        animation::SkeletonSource source;
        animation::SkeletonSource::FromSkeleton(skeleton, source);
        return source;
    }

    // The still pose: 1 s, looping, the knee slightly bent.
    animation::AnimationClipSource StanceStill()
    {
        core::Ref<animation::AnimationClip> still =
            core::MakeRef<animation::AnimationClip>(core::DefaultAllocator(), core::StringView("Still"), 1.0f, true);
        // Bone 2 is the Shin, so the turn of 0.05 radians (about 3 degrees) is at the knee. The
        // leg is thus not quite straight before the foot IK works on it.
        animation::RotationTrack* knee = still->RotationTrack(2);
        for (f32 t : {0.0f, 1.0f})
        {
            animation::RotationKey key;
            key.time = t;
            key.value = core::Quaternion::FromAxisAngle(core::Float3{1.0f, 0.0f, 0.0f}, 0.05f);
            knee->keys.PushBack(key);
        }
        animation::AnimationClipSource source;
        animation::AnimationClipSource::FromClip(*still, source);
        return source;
    }

    // The Walker's graph: one layer, one state blending idle (speed 0) and walk (speed 1) on the
    // "speed" parameter, which starts at 1.
    animation::AnimationGraphSource WalkerGraph()
    {
        // The graph is described by parallel lists. Index 0 of each parameter list belongs to
        // "speed".
        animation::AnimationGraphSource graph;
        graph.paramNames.PushBack(core::WideString("speed"));
        // A float parameter, so its value is the one in paramFloats. The int and bool lists still
        // get an entry to keep the indices in step.
        graph.paramTypes.PushBack(static_cast<u8>(animation::kParameterFloat));
        graph.paramFloats.PushBack(1.0f);
        graph.paramInts.PushBack(0);
        graph.paramBools.PushBack(0);
        animation::GraphLayerDesc& layer = graph.layers.EmplaceBack();
        layer.name = core::WideString("Base");
        animation::GraphStateDesc& move = layer.states.EmplaceBack();
        move.name = core::WideString("Move");
        move.node.kind = static_cast<u8>(animation::kNodeBlend1D);
        // The blend reads parameter 0, "speed". At the default of 1 it stands on the second entry
        // and plays the walk alone; at 0.5 it would mix idle and walk.
        move.node.paramIndex = 0;
        // Thresholds and clips are two lists read side by side, in rising order: 0 is idle and 1
        // is walk. The read-back test fills in the clips by the same positions.
        move.node.entryThresholds.PushBack(0.0f);
        move.node.entryThresholds.PushBack(1.0f);
        move.node.entryClips.PushBack(kWalkerIdleId);
        move.node.entryClips.PushBack(kWalkerWalkId);
        return graph;
    }

    // The door's opening: 1 s, its position from (0, 0, 0) to (2, 0, 0).
    animation::PropertyAnimationClipSource DoorOpen()
    {
        // A track names what it drives as text, the "position" of the "Transform", and keeps its
        // keys in flat lists shared by all channels.
        animation::PropertyAnimationClipSource source;
        source.duration = 1.0f;
        source.trackComponent.PushBack(core::WideString("Transform"));
        source.trackPath.PushBack(core::WideString("position"));
        source.trackKind.PushBack(static_cast<u8>(animation::PropertyTrackKind::Float3));
        // Start and end for x, y and z. Y and z have keys too, both 0, because a Float3 track has
        // three channels.
        const f32 ends[3][2] = {{0.0f, 2.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}};
        for (const auto& channel : ends)
        {
            // Where this channel's keys begin in the shared lists, taken before they are added: 0,
            // 2 and 4.
            source.channelKeyStart.PushBack(static_cast<u32>(source.keyTime.Size()));
            source.channelKeyCount.PushBack(2);
            for (u32 k = 0; k < 2; ++k)
            {
                // The key's number is its time in seconds, 0 and 1. With straight lines between
                // the keys the door is at x = 1 after half a second, which the read-back test
                // checks.
                source.keyTime.PushBack(static_cast<f32>(k));
                source.keyValue.PushBack(channel[k]);
                source.keyTangentIn.PushBack(0.0f);
                source.keyTangentOut.PushBack(0.0f);
                source.keyInterp.PushBack(static_cast<u8>(core::CurveKeyInterpolation::Linear));
                source.keyTangentMode.PushBack(0);
            }
        }
        // The track has no rotation keys, but the lists have one entry a track, so an empty range
        // is added for it.
        source.trackQuatStart.PushBack(0);
        source.trackQuatCount.PushBack(0);
        return source;
    }

    // One box per bone, each bound wholly to its bone: 8 corners and 12 triangles.
    assets::SkinnedMeshSource WalkerMesh()
    {
        // Three boxes, 24 vertices and 108 indices. Vertices and skin weights are two lists in the
        // same order, one weight entry for each vertex.
        assets::SkinnedMeshSource source;
        source.name = core::WideString("Walker");
        std::vector<assets::MeshVertex> vertices;
        std::vector<assets::SkinWeights> weights;
        // The triangles of one box, by corner number. A corner's number is made of bits: 1 for the
        // right side in x, 2 for the top, 4 for the far side in z, so corner 3 is right, top and
        // near.
        const u32 faces[36] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                               2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
        for (u16 bone = 0; bone < 3; ++bone)
        {
            // The box is 0.4 m high and centred on its bone, which stands at 0.5 * (bone + 1). For
            // bone 0 that is 0.3 to 0.7 m, for bone 2 it is 1.3 to 1.7 m.
            f32 bottom = kWalkerBoneLength * static_cast<f32>(bone + 1) - 0.2f;
            u32 first = static_cast<u32>(vertices.size());
            for (u32 corner = 0; corner < 8; ++corner)
            {
                assets::MeshVertex v;
                v.position = core::Float3{(corner & 1) != 0 ? 0.15f : -0.15f, (corner & 2) != 0 ? bottom + 0.4f : bottom,
                                          (corner & 4) != 0 ? 0.15f : -0.15f};
                // All corners are given a normal pointing up, as the corners are shared by the
                // faces of their box.
                v.normal = core::Float3{0.0f, 1.0f, 0.0f};
                vertices.push_back(v);
                assets::SkinWeights w;
                // Sets which bone the first of the vertex's joints is; the weights stay as
                // SkinWeights makes them.
                w.joints[0] = bone;
                weights.push_back(w);
            }
            for (u32 index : faces)
                source.indexData.PushBack(first + index);
        }
        // Vertices and weights are copied byte by byte as they lie in memory, so this file follows
        // the layouts of both structs.
        const u8* vertexBytes = reinterpret_cast<const u8*>(vertices.data());
        for (usize i = 0; i < vertices.size() * sizeof(assets::MeshVertex); ++i)
            source.vertexBlob.PushBack(vertexBytes[i]);
        const u8* weightBytes = reinterpret_cast<const u8*>(weights.data());
        for (usize i = 0; i < weights.size() * sizeof(assets::SkinWeights); ++i)
            source.skinningBlob.PushBack(weightBytes[i]);
        source.subStart.PushBack(0);
        source.subCount.PushBack(static_cast<i32>(source.indexData.Size()));
        source.subMaterial.PushBack(0);
        source.subPrim.PushBack(0);
        // One level of detail that applies at full coverage.
        source.lodCoverage.PushBack(1.0f);
        source.skeletonIndex = 0;
        return source;
    }

    // The Walker's cooked assets (their factories do not read source assets): skeleton and walk
    // under Animation, the mesh under Meshes.
    void WriteWalker(core::AssetFolder& top)
    {
        // Besides the Walker's assets the function stores the door's animation and the skeletons
        // and poses of the Hero, the Watcher and the Stander. For each of them it builds the
        // source, creates the entry under a fixed id and writes the document; an ASSERT that fails
        // skips the ones after it.
        animation::RegisterAnimationTypes();
        assets::RegisterGeometryTypes();
        core::AssetFolder* folder = top.GetOrCreateSubfolder("Animation");
        // The sources are built anew from the functions above, the same ones the read-back tests
        // use to fill their scenes.
        animation::SkeletonSource skeleton = WalkerSkeleton();
        core::AssetEntry* skeletonEntry = folder->CreateAssetWithGuid(kWalkerSkeletonId, "WalkerSkeleton",
                                                                      *core::TypeInfoOf<animation::SkeletonSource>());
        ASSERT_NE(skeletonEntry, nullptr);
        ASSERT_EQ(skeletonEntry->WriteDocument(skeleton), core::ErrorCode::Ok);
        animation::AnimationClipSource walk = WalkerWalk();
        core::AssetEntry* walkEntry =
            folder->CreateAssetWithGuid(kWalkerWalkId, "WalkerWalk", *core::TypeInfoOf<animation::AnimationClipSource>());
        ASSERT_NE(walkEntry, nullptr);
        ASSERT_EQ(walkEntry->WriteDocument(walk), core::ErrorCode::Ok);
        animation::AnimationClipSource idle = WalkerIdle();
        core::AssetEntry* idleEntry =
            folder->CreateAssetWithGuid(kWalkerIdleId, "WalkerIdle", *core::TypeInfoOf<animation::AnimationClipSource>());
        ASSERT_NE(idleEntry, nullptr);
        ASSERT_EQ(idleEntry->WriteDocument(idle), core::ErrorCode::Ok);
        animation::AnimationClipSource wave = WalkerWave();
        core::AssetEntry* waveEntry =
            folder->CreateAssetWithGuid(kWalkerWaveId, "WalkerWave", *core::TypeInfoOf<animation::AnimationClipSource>());
        ASSERT_NE(waveEntry, nullptr);
        ASSERT_EQ(waveEntry->WriteDocument(wave), core::ErrorCode::Ok);
        // The graph names the idle and walk clips by id, so it could be written before them as
        // well.
        animation::AnimationGraphSource graph = WalkerGraph();
        core::AssetEntry* graphEntry =
            folder->CreateAssetWithGuid(kWalkerGraphId, "WalkerGraph", *core::TypeInfoOf<animation::AnimationGraphSource>());
        ASSERT_NE(graphEntry, nullptr);
        ASSERT_EQ(graphEntry->WriteDocument(graph), core::ErrorCode::Ok);
        // Property animations have a registration of their own, needed before the door's clip is
        // written.
        animation::RegisterPropertyAnimationTypes();
        animation::PropertyAnimationClipSource door = DoorOpen();
        core::AssetEntry* doorEntry = folder->CreateAssetWithGuid(
            kDoorClipId, "DoorOpen", *core::TypeInfoOf<animation::PropertyAnimationClipSource>());
        ASSERT_NE(doorEntry, nullptr);
        ASSERT_EQ(doorEntry->WriteDocument(door), core::ErrorCode::Ok);
        animation::SkeletonSource heroSkeleton = HeroSkeleton();
        core::AssetEntry* heroSkeletonEntry = folder->CreateAssetWithGuid(kHeroSkeletonId, "HeroSkeleton",
                                                                          *core::TypeInfoOf<animation::SkeletonSource>());
        ASSERT_NE(heroSkeletonEntry, nullptr);
        ASSERT_EQ(heroSkeletonEntry->WriteDocument(heroSkeleton), core::ErrorCode::Ok);
        animation::AnimationClipSource heroHold = HeroHold();
        core::AssetEntry* heroHoldEntry =
            folder->CreateAssetWithGuid(kHeroHoldId, "HeroHold", *core::TypeInfoOf<animation::AnimationClipSource>());
        ASSERT_NE(heroHoldEntry, nullptr);
        ASSERT_EQ(heroHoldEntry->WriteDocument(heroHold), core::ErrorCode::Ok);
        // One skeleton and one pose serve the Watcher and the Stander.
        animation::SkeletonSource stance = StanceSkeleton();
        core::AssetEntry* stanceEntry = folder->CreateAssetWithGuid(kStanceSkeletonId, "StanceSkeleton",
                                                                    *core::TypeInfoOf<animation::SkeletonSource>());
        ASSERT_NE(stanceEntry, nullptr);
        ASSERT_EQ(stanceEntry->WriteDocument(stance), core::ErrorCode::Ok);
        animation::AnimationClipSource still = StanceStill();
        core::AssetEntry* stillEntry =
            folder->CreateAssetWithGuid(kStanceStillId, "StanceStill", *core::TypeInfoOf<animation::AnimationClipSource>());
        ASSERT_NE(stillEntry, nullptr);
        ASSERT_EQ(stillEntry->WriteDocument(still), core::ErrorCode::Ok);
        // The mesh goes to the Meshes folder, next to the cube and the grass card, and not into
        // Animation.
        assets::SkinnedMeshSource mesh = WalkerMesh();
        core::AssetEntry* meshEntry = top.GetOrCreateSubfolder("Meshes")->CreateAssetWithGuid(
            kWalkerMeshId, "Walker", *core::TypeInfoOf<assets::SkinnedMeshSource>());
        ASSERT_NE(meshEntry, nullptr);
        ASSERT_EQ(meshEntry->WriteDocument(mesh), core::ErrorCode::Ok);
    }

    // The Walker's behaviour, under Scripts.
    void WriteWalkerScript(core::AssetFolder& top)
    {
        // A script asset holds its class name, a name for messages, its text and the list of its
        // handlers. No .as file is written; the source name only looks like a path to one.
        script::ScriptClassSource behaviour;
        behaviour.className = core::WideString("Walker");
        behaviour.sourceName = core::WideString("Scripts/Walker.as");
        behaviour.source = core::WideString(kWalkerScript);
        // The list names the entry points that the script text defines. A handler added to
        // kWalkerScript has to be added here too. It is the only one of the Demo's scripts with
        // onAnimationFinished.
        for (const char* handler : {"onStart", "onUpdate", "onAnimationFinished"})
            behaviour.handlers.PushBack(core::WideString(handler));
        core::AssetEntry* behaviourEntry = top.GetOrCreateSubfolder("Scripts")->CreateAssetWithGuid(
            kWalkerScriptId, "Walker", *core::TypeInfoOf<script::ScriptClassSource>());
        ASSERT_NE(behaviourEntry, nullptr);
        ASSERT_EQ(behaviourEntry->WriteDocument(behaviour), core::ErrorCode::Ok);
    }

    // The Navigator's behaviour, under Scripts.
    void WriteNavigatorScript(core::AssetFolder& top)
    {
        // The class name has to be the name of the class in the script text, as that is what gets
        // created for the entity.
        script::ScriptClassSource behaviour;
        behaviour.className = core::WideString("Navigator");
        behaviour.sourceName = core::WideString("Scripts/Navigator.as");
        behaviour.source = core::WideString(kNavigatorScript);
        behaviour.handlers.PushBack(core::WideString("onUpdate"));
        core::AssetEntry* entry = top.GetOrCreateSubfolder("Scripts")->CreateAssetWithGuid(
            kNavigatorScriptId, "Navigator", *core::TypeInfoOf<script::ScriptClassSource>());
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry->WriteDocument(behaviour), core::ErrorCode::Ok);
    }

    // The Mover's behaviour, under Scripts.
    void WriteMoverScript(core::AssetFolder& top)
    {
        // Built like the Navigator's, with onUpdate as its one handler; the split between server
        // and client lies in the script.
        script::ScriptClassSource behaviour;
        behaviour.className = core::WideString("Mover");
        behaviour.sourceName = core::WideString("Scripts/Mover.as");
        behaviour.source = core::WideString(kMoverScript);
        behaviour.handlers.PushBack(core::WideString("onUpdate"));
        core::AssetEntry* entry = top.GetOrCreateSubfolder("Scripts")->CreateAssetWithGuid(
            kMoverScriptId, "Mover", *core::TypeInfoOf<script::ScriptClassSource>());
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry->WriteDocument(behaviour), core::ErrorCode::Ok);
    }

    // The baked zone, cooked under Navigation (the zone factory does not read source assets).
    void WriteNavigationZone(core::AssetFolder& top)
    {
        // The type has to be known before the zone is written, and again in the tests that read it
        // back.
        navigation::RegisterNavigationTypes();
        navigation::NavigationZoneSource zone;
        // Bakes the mesh each time the cooked files are written, which the sample tests do once
        // for every file they compare.
        zone.navMeshBlob = NavigationBlob();
        core::AssetEntry* entry = top.GetOrCreateSubfolder("Navigation")->CreateAssetWithGuid(
            kNavZoneId, "Ground", *core::TypeInfoOf<navigation::NavigationZoneSource>());
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry->WriteDocument(zone), core::ErrorCode::Ok);
    }

    // ---- the Showcase scene: one fixed camera over a row of small arrangements, each drawing or
    // doing one thing the engine can, and one behaviour that says so once it has seen it work.

    constexpr core::Guid kShowcaseSceneId{0x2c4e6a8b0d1f4a3cull, 0x8e5f7a9b1c3d5e7full};
    // The behaviour of the checks sits on the Showcase's World entity, from where it finds the
    // others by name.
    constexpr core::Guid kShowcaseScriptId{0x3d5f7b9c1e204b4dull, 0x9f6a8b0c2d4e6f80ull};
    // On the follower itself, as it watches its own path component.
    constexpr core::Guid kFollowerScriptId{0x4e6a8c0d2f315c5eull, 0xa07b9c1d3e5f7091ull};
    // A warm 16-step grading strip (256 x 16) and the render texture the monitor camera draws into.
    constexpr core::Guid kGradingLutId{0x5f7b9d1e30426d6full, 0xb18cad2e4f6081a2ull};
    // The link between the monitor camera, which draws into this texture, and the sprite that
    // shows it.
    constexpr core::Guid kMonitorTextureId{0x608cae2f41537e70ull, 0xc29dbe3f507192b3ull};
    // A material without a texture, metallic and nearly smooth, so that the probe's picture shows
    // in it.
    constexpr core::Guid kMirrorMaterialId{0x719dbf3052648f81ull, 0xd3aecf40618203c4ull};
    // Laid out as 4 x 4 in BuildShowcase. The script's line says "crowd of 16" as fixed text, so
    // the number is in two places.
    constexpr u32 kCrowdSize = 16;
    // The script belongs to the scene's settings and not to an entity; its class is built with a
    // Scene and not with an Entity.
    constexpr core::Guid kShowcaseLevelId{0x82aec04163759092ull, 0xe4bfd05172930415ull};
    // The sparks: trails, tumbling mesh chips and glowing embers that light what is round them.
    constexpr core::Guid kSparksEffectId{0x93bfd1527486a1a3ull, 0xf5c0e16283a41526ull};

    // The Showcase's level script: the scene's own script object, told when the scene starts.
    constexpr const char* kShowcaseLevelScript = "class ShowcaseLevel\n"
                                                 "{\n"
                                                 "    Scene level;\n"
                                                 "    ShowcaseLevel(Scene owner) { level = owner; }\n"
                                                 "    void onStart()\n"
                                                 "    {\n"
                                                 "        Log::info(\"showcase: level script started in '\" + level.name() + \"'\");\n"
                                                 "    }\n"
                                                 "}\n";

    // Works like EntityId but from another base, so Showcase ids cannot be mistaken for Main's:
    // ShowcaseEntityId(5) is 0x2000000000055000, 0x9000000000000005. The scene uses the numbers 1
    // to 23.
    core::Guid ShowcaseEntityId(u64 n)
    {
        return core::Guid(0x2000000000005000ull + (n << 16), 0x9000000000000000ull + n);
    }

    // The Showcase's behaviour: each check runs until it has seen its capability work, says so
    // once, and stops.
    constexpr const char* kShowcaseScript =
        "class Showcase\n"
        "{\n"
        "    Entity self;\n"
        "    float elapsed = 0.0f;\n"
        "    bool crowdTold = false;\n"
        "    bool rayTold = false;\n"
        "    bool spawned = false;\n"
        "    bool spawnTold = false;\n"
        "    bool characterTold = false;\n"
        "    bool eventSent = false;\n"
        "    bool audioTold = false;\n"
        "    bool inputTold = false;\n"
        "    bool probeTold = false;\n"
        "    bool postTold = false;\n"
        "    bool jointTold = false;\n"
        "    bool sparksTold = false;\n"
        "    uint pick = 0;\n"
        "    bool pickTold = false;\n"
        "    Entity crate;\n"
        "\n"
        "    Showcase(Entity owner) { self = owner; }\n"
        "\n"
        "    void onStart()\n"
        "    {\n"
        "        startCoroutine(ScriptCoroutine(this.later));\n"
        "    }\n"
        "\n"
        "    // Resumed by the coroutine scheduler half a second of updates later.\n"
        "    void later()\n"
        "    {\n"
        "        wait(0.5f);\n"
        "        Log::info(\"showcase: coroutine resumed after its wait\");\n"
        "    }\n"
        "\n"
        "    void onPing()\n"
        "    {\n"
        "        Log::info(\"showcase: event 'Ping' delivered\");\n"
        "    }\n"
        "\n"
        "    void onUpdate(float dt)\n"
        "    {\n"
        "        elapsed += dt;\n"
        "        if (!eventSent)\n"
        "        {\n"
        "            eventSent = true;\n"
        "            self.scene.events.emit(\"Ping\");\n"
        "        }\n"
        "        if (!crowdTold)\n"
        "        {\n"
        "            Entity crowd = self.scene.find(\"Crowd\");\n"
        "            if (crowd.isValid() && InstancedMeshComponent::of(crowd) !is null)\n"
        "            {\n"
        "                crowdTold = true;\n"
        "                Log::info(\"showcase: crowd of 16 playing 2 clips\");\n"
        "            }\n"
        "        }\n"
        "        if (!rayTold)\n"
        "        {\n"
        "            RayCastHit hit = self.scene.physics.rayCast(Float3(3.0f, 4.0f, -1.0f), Float3(0.0f, -1.0f, 0.0f), 10.0f);\n"
        "            if (hit.hit)\n"
        "            {\n"
        "                rayTold = true;\n"
        "                Log::info(\"showcase: ray hit '\" + hit.entity().name() + \"'\");\n"
        "            }\n"
        "        }\n"
        "        if (!spawned && elapsed >= 0.2f)\n"
        "        {\n"
        "            spawned = true;\n"
        "            crate = self.scene.prefabs.spawn(Guid(0x6b4d2e3f50714b82, 0x9cad1e2f30415263), Float3(4.5f, 2.0f, 1.0f));\n"
        "        }\n"
        "        if (spawned && !spawnTold && crate.isValid())\n"
        "        {\n"
        "            spawnTold = true;\n"
        "            Log::info(\"showcase: spawned '\" + crate.name() + \"' from its prefab\");\n"
        "        }\n"
        "        if (!characterTold)\n"
        "        {\n"
        "            Entity hero = self.scene.find(\"Character\");\n"
        "            if (hero.isValid() && self.scene.physics.isCharacterGrounded(hero))\n"
        "            {\n"
        "                characterTold = true;\n"
        "                Log::info(\"showcase: character grounded\");\n"
        "            }\n"
        "        }\n"
        "        if (!audioTold)\n"
        "        {\n"
        "            audioTold = true;\n"
        "            VoiceHandle voice = Audio::playOneShot(Guid(0xd2b495a6c74ee2f9, 0x031485960718c9da));\n"
        "            Log::info(\"showcase: one-shot voice valid: \" + (voice.isValid() ? \"true\" : \"false\"));\n"
        "        }\n"
        "        if (!inputTold)\n"
        "        {\n"
        "            inputTold = true;\n"
        "            Log::info(\"showcase: input map read, Jump is \" + (Input::isDown(\"Jump\") ? \"down\" : \"up\"));\n"
        "        }\n"
        "        if (!probeTold)\n"
        "        {\n"
        "            Entity probe = self.scene.find(\"Probe\");\n"
        "            ReflectionProbeComponent@ box = probe.isValid() ? ReflectionProbeComponent::of(probe) : null;\n"
        "            if (box !is null && box.update == 1)\n"
        "            {\n"
        "                probeTold = true;\n"
        "                Log::info(\"showcase: probe capturing in real time\");\n"
        "            }\n"
        "        }\n"
        "        if (!jointTold)\n"
        "        {\n"
        "            Entity bob = self.scene.find(\"Bob\");\n"
        "            Entity hook = self.scene.find(\"Hook\");\n"
        "            if (bob.isValid() && hook.isValid())\n"
        "            {\n"
        "                Float3 b = bob.worldPosition();\n"
        "                Float3 h = hook.worldPosition();\n"
        "                float dx = b.x - h.x;\n"
        "                float dy = b.y - h.y;\n"
        "                float dz = b.z - h.z;\n"
        "                float apart = dx * dx + dy * dy + dz * dz;\n"
        "                if (dy < -0.5f && apart > 0.81f && apart < 1.21f)\n"
        "                {\n"
        "                    jointTold = true;\n"
        "                    Log::info(\"showcase: bob swings 1 m below its hook on a joint\");\n"
        "                }\n"
        "            }\n"
        "        }\n"
        "        if (!postTold)\n"
        "        {\n"
        "            PostProcessSettings@ post = self.scene.postProcess;\n"
        "            if (post !is null && post.ssrEnabled && post.ssgiEnabled && post.autoExposure)\n"
        "            {\n"
        "                postTold = true;\n"
        "                Log::info(\"showcase: SSR, SSGI, auto exposure and grading on\");\n"
        "            }\n"
        "        }\n"
        "        if (!sparksTold)\n"
        "        {\n"
        "            Entity sparks = self.scene.find(\"Sparks\");\n"
        "            if (sparks.isValid() && self.scene.particles.isPlaying(sparks))\n"
        "            {\n"
        "                sparksTold = true;\n"
        "                Log::info(\"showcase: sparks playing with trails, mesh chips and light embers\");\n"
        "            }\n"
        "        }\n"
        "        // Half a second in, the pixel at the Mirror's middle in the sample's 640 x 360 window is\n"
        "        // picked; the answer comes back a few frames later.\n"
        "        if (pick == 0 && !pickTold && elapsed >= 0.5f)\n"
        "            pick = self.scene.render.requestPick(228, 172);\n"
        "        if (pick != 0 && !self.scene.render.isPickPending(pick))\n"
        "        {\n"
        "            Entity picked = self.scene.render.takePick(pick);\n"
        "            pick = 0;\n"
        "            pickTold = true;\n"
        "            Log::info(\"showcase: pick answered\");\n"
        "            if (picked.isValid())\n"
        "                Log::info(\"showcase: picked '\" + picked.name() + \"'\");\n"
        "        }\n"
        "    }\n"
        "}\n";

    // The follower's behaviour: says once that it came to the end of its spline.
    constexpr const char* kFollowerScript = "class FollowerCheck\n"
                                            "{\n"
                                            "    Entity self;\n"
                                            "    bool told = false;\n"
                                            "    FollowerCheck(Entity owner) { self = owner; }\n"
                                            "    void onUpdate(float dt)\n"
                                            "    {\n"
                                            "        PathFollowComponent@ follow = PathFollowComponent::of(self);\n"
                                            "        if (told || follow is null || follow.playing)\n"
                                            "            return;\n"
                                            "        told = true;\n"
                                            "        Log::info(\"showcase: follower reached the spline's end\");\n"
                                            "    }\n"
                                            "}\n";

    // An entity of the Showcase under parent at a local position and scale.
    scene::EntityHandle ShowcaseEntity(scene::Scene& scene, u64 n, const char* name, scene::EntityHandle parent, core::Float3 at,
                                       core::Float3 size = {1.0f, 1.0f, 1.0f})
    {
        // Sets parent, position and scale in one go; the rotation stays as it is by default.
        // Entities that need a turn are made by hand in BuildShowcase.
        scene::EntityHandle e = scene.CreateEntity(ShowcaseEntityId(n), name);
        scene.SetParent(e, parent);
        core::Transform pose;
        pose.position = at;
        pose.scale = size;
        scene.SetLocalTransform(e, pose);
        return e;
    }

    // A cube entity under parent with a material, a pose and, when asked, a static box collider.
    scene::EntityHandle ShowcaseBlock(scene::Scene& scene, u64 n, const char* name, scene::EntityHandle parent, core::Float3 at,
                                      core::Float3 size, const core::Guid& material, bool solid)
    {
        // The size is used as the scale of the unit cube, so it is also the block's size in
        // metres.
        scene::EntityHandle e = ShowcaseEntity(scene, n, name, parent, at, size);
        AddCube(scene, e, material);
        if (solid)
        {
            physics::RigidBodyComponent& body = physics::RigidBodiesOf(&scene)->Add(e);
            body.motion = physics::MotionKind::Static;
            body.layer = physics::PhysicsLayer::Static;
            // Half the drawn size, so collider and picture agree: the ground of 16 x 0.2 x 10 m
            // gets 8 x 0.1 x 5. Blocks that fall or walk pass solid as false and get their own
            // kind of body from the caller.
            body.halfExtents = core::Float3{size.x * 0.5f, size.y * 0.5f, size.z * 0.5f};
        }
        return e;
    }

    // Builds the scene that kShowcaseScript checks. The script finds its subjects by name
    // ("Crowd", "Character", "Probe", "Bob", "Hook", "Sparks") and depends on some of their
    // values, so a change here should be read against that script. As in BuildScene the systems
    // come before the entities that use them.
    void BuildShowcase(scene::Scene& scene)
    {
        render::RenderModule::AddSceneSystems(&scene);
        physics::SetupPhysicsScene(&scene);
        animation::CreateAnimationSceneSystems(&scene);
        script::RegisterScriptComponentTypes();
        script::CreateScriptSceneSystems(&scene);
        audio::CreateAudioSceneSystems(&scene);
        // The spline systems are needed only here; the terrain, navigation, network and GUI
        // systems of Main are left out.
        spline::SetupSplineScene(&scene);
        scene::EntityHandle world = scene.CreateEntity(ShowcaseEntityId(1), "World");
        // The ground, 16 x 10 m with its top at y 0, and a back wall 3 m high the SSR and SSGI show on.
        ShowcaseBlock(scene, 2, "Ground", world, {0.0f, -0.1f, 1.0f}, {16.0f, 0.2f, 10.0f}, kGroundMaterialId, true);
        // The wall spans z 5.4 to 5.6 and stands on the ground, its centre at half its height of 3
        // m.
        ShowcaseBlock(scene, 3, "Wall", world, {0.0f, 1.5f, 5.5f}, {16.0f, 3.0f, 0.2f}, kGroundMaterialId, true);
        // The sun, as in Main, casting shadows.
        scene::EntityHandle light = scene.CreateEntity(ShowcaseEntityId(4), "Sun");
        scene.SetParent(light, world);
        AddSampleSun(scene, light);
        // The fixed camera, 9 m back and 4 m up, looking down at the row.
        scene::EntityHandle camera = scene.CreateEntity(ShowcaseEntityId(5), "Camera");
        core::Transform cameraPose;
        // From 4 m up with a tilt of 0.42 radians, about 24 degrees, the line of sight meets the
        // ground some 9 m ahead, near z 1, which is the middle of the row.
        cameraPose.position = core::Float3{0.0f, 4.0f, -8.0f};
        cameraPose.rotation = core::Quaternion::Mul(core::Quaternion::FromAxisAngle(core::Float3{0.0f, 1.0f, 0.0f}, 3.14159265f),
                                                    core::Quaternion::FromAxisAngle(core::Float3{1.0f, 0.0f, 0.0f}, -0.42f));
        scene.SetLocalTransform(camera, cameraPose);
        auto* cameras = static_cast<render::CameraStorage*>(scene.FindStorage(core::TypeInfoOf<render::CameraComponent>()));
        // This camera keeps its default settings and gives the main view; the monitor's camera
        // added later is marked as not primary.
        cameras->Add(camera);
        scene.GetSystem<audio::AudioListenerStorage>()->Add(camera);

        // The same ambient light and sky as in Main and in the Gallery.
        SetSampleEnvironment(scene);
        // Screen-space reflections and global illumination, auto exposure and a warm grade over AgX.
        render::PostProcessSettings& post = scene.GetSystem<render::PostProcessSystem>()->OwnSettings();
        // These settings are read back by the script, which reports once SSR, SSGI and auto
        // exposure are all on. Turning one off silences that line.
        post.tonemapOperator = render::TonemapOperator::AgX;
        post.bloomEnabled = true;
        post.aoMode = render::AoMode::GTAO;
        post.ssrEnabled = true;
        post.ssgiEnabled = true;
        // Unlike Main, whose picture is to be the same at any frame rate, this scene lets the
        // exposure adjust itself over time.
        post.autoExposure = true;
        post.autoExposureKey = 0.1f;
        post.autoExposureSpeed = 4.0f;
        post.gradingLut.SetId(kGradingLutId);
        post.gradingIntensity = 0.6f;

        // The camera looks along +z, so +x is on the left of the view. Right: the crowd, 16
        // Walkers in a 4 x 4 block, alternate ones walking and waving.
        scene::EntityHandle crowd = ShowcaseEntity(scene, 10, "Crowd", world, {-5.5f, 0.0f, 0.0f});
        // One component draws the whole crowd: a mesh, a material and a matrix for each Walker.
        render::InstancedMeshComponent& set = scene.GetSystem<render::InstancedMeshStorage>()->Add(crowd);
        set.mesh.SetId(kWalkerMeshId);
        set.materials.EmplaceBack().SetId(kGrassMaterialId);
        for (u32 i = 0; i < kCrowdSize; ++i)
        {
            core::Float4x4 m = core::Float4x4::Identity();
            m(0, 0) = m(1, 1) = m(2, 2) = 0.6f;
            // Columns by i % 4 and rows by i / 4, 0.8 m apart from -1.2 to 1.2, so the block is
            // centred on the entity.
            m(3, 0) = -1.2f + 0.8f * static_cast<f32>(i % 4);
            m(3, 2) = -1.2f + 0.8f * static_cast<f32>(i / 4);
            set.instances.PushBack(m);
            // A number into the list of clips below: even instances take clip 0, the walk, odd
            // ones clip 1, the wave. There has to be one entry for each matrix.
            set.instanceClips.PushBack(i % 2);
        }
        // The second half of the crowd: the skeleton and clips that move the instances of the mesh
        // component on the same entity.
        animation::InstancedSkinningComponent& skinning = scene.GetSystem<animation::InstancedSkinningStorage>()->Add(crowd);
        skinning.skeleton.SetId(kWalkerSkeletonId);
        // The order counts, because instanceClips above refers to the clips by position.
        skinning.clips.EmplaceBack().SetId(kWalkerWalkId);
        skinning.clips.EmplaceBack().SetId(kWalkerWaveId);
        skinning.poseCount = 8;

        // Right of centre: a camera-facing sprite, and beside it the monitor: a sprite showing what
        // a second camera, looking at the crowd from above, draws into a render texture.
        scene::EntityHandle sprite = ShowcaseEntity(scene, 11, "Sprite", world, {-2.6f, 2.2f, 0.5f});
        render::SpriteComponent& badge = scene.GetSystem<render::SpriteStorage>()->Add(sprite);
        badge.texture.SetId(kCheckerTextureId);
        badge.size = core::Float2{1.0f, 1.0f};
        // Made by hand and not with ShowcaseEntity, because it needs a rotation.
        scene::EntityHandle monitorCamera = scene.CreateEntity(ShowcaseEntityId(12), "MonitorCamera");
        scene.SetParent(monitorCamera, world);
        core::Transform monitorPose;
        // Above the crowd, which stands around x -5.5, and 2 m in front of it, tilted steeply down
        // by 1.1 radians, about 63 degrees.
        monitorPose.position = core::Float3{-5.5f, 5.0f, -2.0f};
        monitorPose.rotation = core::Quaternion::Mul(core::Quaternion::FromAxisAngle(core::Float3{0.0f, 1.0f, 0.0f}, 3.14159265f),
                                                     core::Quaternion::FromAxisAngle(core::Float3{1.0f, 0.0f, 0.0f}, -1.1f));
        scene.SetLocalTransform(monitorCamera, monitorPose);
        render::CameraComponent& monitorView = cameras->Add(monitorCamera);
        // Marked as not primary so that the scene's view stays with the fixed camera; this one
        // draws into the texture only.
        monitorView.primary = false;
        monitorView.target.SetId(kMonitorTextureId);
        monitorView.clearColor = core::Color{0.1f, 0.1f, 0.15f, 1.0f};
        scene::EntityHandle monitor = ShowcaseEntity(scene, 13, "Monitor", world, {-2.6f, 0.9f, 0.5f});
        render::SpriteComponent& screen = scene.GetSystem<render::SpriteStorage>()->Add(monitor);
        // Shows the texture that the monitor camera fills. Both name it by the same id, there is
        // no other link between them.
        screen.texture.SetId(kMonitorTextureId);
        screen.size = core::Float2{1.4f, 1.4f};

        // Centre: a checker decal projected onto the ground, and a spline the follower rides to its end.
        scene::EntityHandle decal = scene.CreateEntity(ShowcaseEntityId(14), "Decal");
        scene.SetParent(decal, world);
        // The decal projects along its z axis: turned to look down onto the ground.
        core::Transform decalPose;
        decalPose.position = core::Float3{0.0f, 0.0f, -2.5f};
        decalPose.rotation = core::Quaternion::FromAxisAngle(core::Float3{1.0f, 0.0f, 0.0f}, 1.5707964f);
        scene.SetLocalTransform(decal, decalPose);
        render::DecalComponent& mark = scene.GetSystem<render::DecalStorage>()->Add(decal);
        mark.texture.SetId(kCheckerTextureId);
        // 2 x 2 m on the ground and 1 m deep along the direction of projection, centred on the
        // ground so that it reaches half a metre to each side of it.
        mark.size = core::Float3{2.0f, 2.0f, 1.0f};
        scene::EntityHandle track = scene.CreateEntity(ShowcaseEntityId(15), "Track");
        scene.SetParent(track, world);
        // The four points are relative to the track entity, which stands at the origin, so they
        // are also world positions.
        spline::SplineComponent& path = scene.GetSystem<spline::SplineStorage>()->Add(track);
        for (core::Float3 p : {core::Float3{-1.5f, 0.3f, 0.5f}, core::Float3{-0.5f, 1.2f, 1.5f}, core::Float3{0.5f, 0.3f, 2.5f},
                               core::Float3{1.5f, 1.2f, 1.5f}})
        {
            spline::SplinePoint point;
            point.position = p;
            path.points.PushBack(point);
        }
        // Starts at the first point of the spline, so the follower does not jump when the ride
        // begins. It has no collider, as its path sets its position.
        scene::EntityHandle follower = ShowcaseBlock(scene, 16, "Follower", world, {-1.5f, 0.3f, 0.5f}, {0.4f, 0.4f, 0.4f},
                                                     kCrateMaterialId, false);
        spline::PathFollowComponent& ride = scene.GetSystem<spline::PathFollowStorage>()->Add(follower);
        // Refers to the track by its entity id, which has to stay 15.
        ride.spline.id = ShowcaseEntityId(15);
        ride.speed = 1.5f;
        // Without a loop the ride ends and playing turns false, which is the sign the follower's
        // script waits for.
        ride.loop = false;
        scene.GetSystem<script::ScriptComponentStorage>()->Add(follower).behaviors.EmplaceBack().script.SetId(kFollowerScriptId);

        // Left of centre: a mirror-like block inside a probe that captures in real time; the ray
        // cast and the spawned crate land beside it.
        ShowcaseBlock(scene, 17, "Mirror", world, {3.0f, 0.6f, 1.5f}, {1.2f, 1.2f, 1.2f}, kMirrorMaterialId, true);
        // The probe stands above the mirror at the same x and z, and its box of 6 x 4 x 6 m takes
        // the mirror in.
        scene::EntityHandle probe = ShowcaseEntity(scene, 18, "Probe", world, {3.0f, 1.5f, 1.5f});
        render::ReflectionProbeComponent& capture = scene.GetSystem<render::ReflectionProbeStorage>()->Add(probe);
        capture.halfExtents = core::Float3{3.0f, 2.0f, 3.0f};
        // The script compares this setting with 1 and reports the probe once it matches.
        capture.update = render::ProbeUpdateMode::Realtime;

        // Left: a crate falling onto the ground and a character standing on it.
        core::UniquePtr<scene::PrefabInstanceRecord> record = scene::MakePrefabInstanceRecord(core::DefaultAllocator());
        // The same record as in Main, here below the Showcase's own World entity, with a root id
        // taken from this scene's numbers.
        record->prefab = kPrefabId;
        record->parent = ShowcaseEntityId(1);
        record->transform.position = core::Float3{5.5f, 3.0f, 0.0f};
        record->rootLive = ShowcaseEntityId(19);
        scene.AddPrefabInstanceRecord(std::move(record));
        // The block is 1.8 m tall with its centre at 1 m, so it starts 0.1 m above the ground and
        // has to settle before the physics calls it grounded, which the script waits for.
        scene::EntityHandle character = ShowcaseBlock(scene, 20, "Character", world, {6.5f, 1.0f, 2.0f}, {0.6f, 1.8f, 0.6f},
                                                      kCrateMaterialId, false);
        // A character instead of a rigid body, hence solid is false above: the block must not have
        // both.
        physics::CharactersOf(&scene)->Add(character);

        // At the back: a bob on a 1 m distance joint to a fixed hook, let go level with it.
        scene::EntityHandle hook = ShowcaseBlock(scene, 21, "Hook", world, {1.0f, 3.2f, 4.5f}, {0.2f, 0.2f, 0.2f},
                                                 kGroundMaterialId, true);
        // The handle is not needed, since the joint below names the hook by its id.
        static_cast<void>(hook);
        // Hung level with the hook and exactly 1 m to its side, the length of the joint, so the
        // bob swings down from rest.
        scene::EntityHandle bob = ShowcaseBlock(scene, 22, "Bob", world, {2.0f, 3.2f, 4.5f}, {0.4f, 0.4f, 0.4f},
                                                kCrateMaterialId, false);
        physics::RigidBodyComponent& bobBody = physics::RigidBodiesOf(&scene)->Add(bob);
        bobBody.motion = physics::MotionKind::Dynamic;
        bobBody.layer = physics::PhysicsLayer::Dynamic;
        bobBody.halfExtents = core::Float3{0.2f, 0.2f, 0.2f};
        physics::JointComponent& rope = physics::JointsOf(&scene)->Add(bob);
        // The distance has the same value as lower and upper limit, which makes the joint a stiff
        // rod and not a slack rope. The script accepts a squared distance from 0.81 to 1.21, that
        // is 0.9 to 1.1 m, once the bob is more than half a metre below the hook.
        rope.kind = physics::JointKind::Distance;
        rope.targetEntity.id = ShowcaseEntityId(21);
        rope.minDistance = rope.maxDistance = 1.0f;

        // Front left: the sparks, whose trails, chips and embers the particle systems draw.
        particles::SetupParticleScene(&scene);
        // Near the camera at z -2.6, in front of the mirror, which shows the embers' light.
        scene::EntityHandle sparks = ShowcaseEntity(scene, 23, "Sparks", world, {2.4f, 0.0f, -2.6f});
        scene.GetSystem<particles::ParticleEffectStorage>()->Add(sparks).effect.SetId(kSparksEffectId);

        // The scene's level script.
        scene.GetSystem<script::LevelScriptSystem>()->ScriptSettings().script.SetId(kShowcaseLevelId);

        // The checks' behaviour on the showcase's root.
        scene.GetSystem<script::ScriptComponentStorage>()->Add(world).behaviors.EmplaceBack().script.SetId(kShowcaseScriptId);
    }

    // As SceneSidecar, for the Showcase. The entity id test calls it too, so a repeated number in
    // BuildShowcase is found without a look at the file.
    std::string ShowcaseSidecar()
    {
        scene::Scene scene(core::DefaultAllocator(), "Showcase");
        BuildShowcase(scene);
        core::MemoryStream stream;
        EXPECT_EQ(scene::SaveSceneDocument(scene, stream, true), core::ErrorCode::Ok);
        core::Span<const u8> bytes = stream.Data();
        return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
    }

    // The gallery's behaviour: says when the Music box (bound to "music") or the Search field
    // (bound to "search") changes, shows the name of a file dropped on the panels gallery in its
    // label, opens the controls gallery's message box on M (and says when its opening has ended
    // and when an answered one has gone), says when a drag in the World tree begins and ends,
    // posts a toast to the panels gallery's host on T, and says whether the World tree shows its
    // Barn row (once at the start, Farm closed, and again when a drag resting over Farm has opened
    // it). It frames one panel at a time, Controls from the start and another when its Show action
    // is pressed, and says which.
    constexpr core::Guid kGalleryScriptId{0x3d597bfc1e2094bdull, 0x9f6a8b0c8e4ebfd0ull};
    // Panels are built some frames after the scene starts, so the script asks for each document
    // root again in every update until its event handlers are attached. dropHooked and dragHooked
    // turn true only when on() gave a handle other than 0. The world tree is searched for "Barn"
    // at most six levels deep, and barn keeps the last answer, so a line is logged only when it
    // changes; at 2 the search ends. answered holds the open message box until it has closed and
    // left the screen, which takes more frames than its answer.
    constexpr const char* kGalleryScript = "// Metres from a panel to the camera that frames it: the camera's 60 degree view is\n"
                                           "// then 1.25 m high, and the 1.2 m of a panel fill 96% of it.\n"
                                           "const float panelDistance = 1.08f;\n"
                                           "\n"
                                           "// The name of a file dropped on the panels gallery, shown by its label.\n"
                                           "bool galleryDropped(GuiEvent e)\n"
                                           "{\n"
                                           "    string name = e.text;\n"
                                           "    int slash = name.findLast(\"/\");\n"
                                           "    if (slash >= 0)\n"
                                           "        name = name.substr(slash + 1);\n"
                                           "    gui::set(\"dropped\", name);\n"
                                           "    Log::info(\"gallery: dropped '\" + name + \"'\");\n"
                                           "    return true;\n"
                                           "}\n"
                                           "\n"
                                           "// A drag begun and ended on the World tree, said so that a driver waits for them.\n"
                                           "bool galleryDragStarted(GuiEvent e)\n"
                                           "{\n"
                                           "    Log::info(\"gallery: drag started\");\n"
                                           "    return false;\n"
                                           "}\n"
                                           "\n"
                                           "bool galleryDragEnded(GuiEvent e)\n"
                                           "{\n"
                                           "    Log::info(\"gallery: drag ended\");\n"
                                           "    return false;\n"
                                           "}\n"
                                           "\n"
                                           "// Whether a label at most depth levels under node shows text.\n"
                                           "bool showsText(Node@ node, const string &in text, int depth)\n"
                                           "{\n"
                                           "    Label@ label = Label::of(node);\n"
                                           "    if (label !is null && label.text == text)\n"
                                           "        return true;\n"
                                           "    if (depth == 0)\n"
                                           "        return false;\n"
                                           "    int count = node.childCount();\n"
                                           "    for (int i = 0; i < count; ++i)\n"
                                           "    {\n"
                                           "        Node@ child = node.childAt(i);\n"
                                           "        if (child !is null && showsText(child, text, depth - 1))\n"
                                           "            return true;\n"
                                           "    }\n"
                                           "    return false;\n"
                                           "}\n"
                                           "\n"
                                           "class GalleryCheck\n"
                                           "{\n"
                                           "    Entity self;\n"
                                           "    bool music = false;\n"
                                           "    string search = \"\";\n"
                                           "    bool dropHooked = false;\n"
                                           "    bool dragHooked = false;\n"
                                           "    // The message box opened last, until it has gone, and whether its opening has\n"
                                           "    // ended (said once per opening).\n"
                                           "    MessageBox@ answered;\n"
                                           "    bool boxShown = false;\n"
                                           "    // Whether the World tree shows the Barn row under Farm: 0 not yet looked at, 1 hidden\n"
                                           "    // (Farm closed), 2 shown.\n"
                                           "    int barn = 0;\n"
                                           "    // The panel the camera frames, empty before the first frame.\n"
                                           "    string shown = \"\";\n"
                                           "    GalleryCheck(Entity owner) { self = owner; }\n"
                                           "\n"
                                           "    // Moves the camera before the named panel, at the distance where the panel's\n"
                                           "    // height fills nearly all of the view's.\n"
                                           "    void show(const string &in name)\n"
                                           "    {\n"
                                           "        Entity holder = self.scene.find(name);\n"
                                           "        if (!holder.isValid() || name == shown)\n"
                                           "            return;\n"
                                           "        Float3 p = holder.position();\n"
                                           "        self.setPosition(p.x, p.y, p.z + panelDistance);\n"
                                           "        shown = name;\n"
                                           "        Log::info(\"gallery: showing '\" + name + \"'\");\n"
                                           "    }\n"
                                           "\n"
                                           "    // The document root of the named world panel, null until it is built.\n"
                                           "    Node@ panel(const string &in name)\n"
                                           "    {\n"
                                           "        Entity holder = self.scene.find(name);\n"
                                           "        if (!holder.isValid())\n"
                                           "            return null;\n"
                                           "        GuiWorldPanelComponent@ component = GuiWorldPanelComponent::of(holder);\n"
                                           "        return component is null ? null : component.root();\n"
                                           "    }\n"
                                           "\n"
                                           "    void onUpdate(float dt)\n"
                                           "    {\n"
                                           "        if (shown.isEmpty())\n"
                                           "            show(\"Controls\");\n"
                                           "        const string[] names = {\"Controls\", \"Lists\", \"TextEntry\", \"Panels\", \"Collections\"};\n"
                                           "        for (uint i = 0; i < names.length(); ++i)\n"
                                           "            if (Input::wasPressed(\"Show\" + names[i]))\n"
                                           "                show(names[i]);\n"
                                           "        if (!dropHooked)\n"
                                           "        {\n"
                                           "            Node@ panels = panel(\"Panels\");\n"
                                           "            if (panels !is null)\n"
                                           "                dropHooked = panels.on(\"drop\", @galleryDropped) != 0;\n"
                                           "        }\n"
                                           "        if (!dragHooked)\n"
                                           "        {\n"
                                           "            Node@ collections = panel(\"Collections\");\n"
                                           "            Node@ world = collections is null ? null : collections.find(\"world\");\n"
                                           "            if (world !is null)\n"
                                           "                dragHooked = world.on(\"dragstart\", @galleryDragStarted) != 0 && world.on(\"dragend\", @galleryDragEnded) != 0;\n"
                                           "        }\n"
                                           "        if (barn < 2)\n"
                                           "        {\n"
                                           "            Node@ collections = panel(\"Collections\");\n"
                                           "            Node@ world = collections is null ? null : collections.find(\"world\");\n"
                                           "            if (world !is null)\n"
                                           "            {\n"
                                           "                int now = showsText(world, \"Barn\", 6) ? 2 : 1;\n"
                                           "                if (now != barn)\n"
                                           "                    Log::info(\"gallery: World row 'Barn' \" + (now == 2 ? \"shown\" : \"hidden\"));\n"
                                           "                barn = now;\n"
                                           "            }\n"
                                           "        }\n"
                                           "        bool musicNow = gui::getBool(\"music\");\n"
                                           "        if (musicNow != music)\n"
                                           "        {\n"
                                           "            music = musicNow;\n"
                                           "            Log::info(\"gallery: Music \" + (music ? \"checked\" : \"cleared\"));\n"
                                           "        }\n"
                                           "        string searchNow = gui::getText(\"search\");\n"
                                           "        if (searchNow != search)\n"
                                           "        {\n"
                                           "            search = searchNow;\n"
                                           "            Log::info(\"gallery: search '\" + search + \"'\");\n"
                                           "        }\n"
                                           "        if (Input::wasPressed(\"Message\"))\n"
                                           "        {\n"
                                           "            Node@ controls = panel(\"Controls\");\n"
                                           "            MessageBox@ box = controls is null ? null : MessageBox::of(controls.find(\"quit\"));\n"
                                           "            if (box !is null && box.openModal())\n"
                                           "            {\n"
                                           "                Log::info(\"gallery: message box open\");\n"
                                           "                @answered = box;\n"
                                           "                boxShown = false;\n"
                                           "            }\n"
                                           "        }\n"
                                           "        // Its entering ends a frame or more after it opened: from then on it is drawn\n"
                                           "        // whole, buttons and all.\n"
                                           "        if (answered !is null && !boxShown && answered.isOpen() && !answered.isEntering())\n"
                                           "        {\n"
                                           "            Log::info(\"gallery: message box shown\");\n"
                                           "            boxShown = true;\n"
                                           "        }\n"
                                           "        // Once answered the box leaves (animated) and goes back to its place, hidden.\n"
                                           "        if (answered !is null && !answered.isOpen() && !answered.displayed)\n"
                                           "        {\n"
                                           "            Log::info(\"gallery: message box gone\");\n"
                                           "            @answered = null;\n"
                                           "        }\n"
                                           "        if (Input::wasPressed(\"Toast\"))\n"
                                           "        {\n"
                                           "            Node@ panels = panel(\"Panels\");\n"
                                           "            ToastHost@ host = panels is null ? null : ToastHost::of(panels.find(\"toasts\"));\n"
                                           "            if (host !is null)\n"
                                           "            {\n"
                                           "                ToastRequest request;\n"
                                           "                request.title = \"Saved\";\n"
                                           "                request.message = \"Your progress is kept.\";\n"
                                           "                host.post(request);\n"
                                           "                Log::info(\"gallery: toast posted\");\n"
                                           "            }\n"
                                           "        }\n"
                                           "    }\n"
                                           "}\n";

    // The Showcase scene and its two behaviours, in root/Content.
    // The gallery: the five GUI documents of the widget galleries on world panels, three above and
    // two below, before a camera that carries the gallery's behaviour and frames one panel at a
    // time, Controls first. The panels stand 2 m apart: the view before one is 2.2 m wide and
    // shows nothing of its 1.6 m wide neighbours.
    std::string GallerySidecar()
    {
        // Builds and saves the Gallery in one function. It has only render, GUI and script
        // systems, as nothing in it falls, sounds or moves on its own.
        scene::Scene scene(core::DefaultAllocator(), "Gallery");
        render::RenderModule::AddSceneSystems(&scene);
        gamegui::AttachGuiScene(&scene);
        script::RegisterScriptComponentTypes();
        // The camera's behaviour is the one script of this scene; it moves the camera, which is
        // its own entity.
        script::CreateScriptSceneSystems(&scene);
        scene::EntityHandle light = scene.CreateEntity(EntityId(70), "Light");
        AddSampleSun(scene, light);
        SetSampleEnvironment(scene);
        scene::EntityHandle camera = scene.CreateEntity(EntityId(71), "Camera");
        // Where the behaviour's panelDistance puts it before Controls.
        scene.SetLocalPosition(camera, core::Float3{-2.0f, 2.6f, 1.08f});
        static_cast<render::CameraStorage*>(scene.FindStorage(core::TypeInfoOf<render::CameraComponent>()))->Add(camera);
        scene.GetSystem<script::ScriptComponentStorage>()->Add(camera).behaviors.EmplaceBack().script.SetId(kGalleryScriptId);
        // The names are the ones the gallery script looks up with find and joins to "Show" for the
        // actions. Controls comes first, as in the script.
        const struct
        {
            const char* name;
            core::Guid document;
            core::Guid sheet;
            core::Float3 position;
        } panels[] = {
            {"Controls", kControlsDocumentId, kControlsStyleId, {-2.0f, 2.6f, 0.0f}},
            {"Lists", kListsDocumentId, kListsStyleId, {0.0f, 2.6f, 0.0f}},
            {"TextEntry", kTextEntryDocumentId, kTextEntryStyleId, {2.0f, 2.6f, 0.0f}},
            {"Panels", kPanelsDocumentId, kPanelsStyleId, {-1.0f, 1.25f, 0.0f}},
            {"Collections", kCollectionsDocumentId, kCollectionsStyleId, {1.0f, 1.25f, 0.0f}},
        };
        // The panels take the ids 72 to 76, following the light's 70 and the camera's 71.
        u64 id = 72;
        for (const auto& p : panels)
        {
            scene::EntityHandle entity = scene.CreateEntity(EntityId(id++), p.name);
            scene.SetLocalPosition(entity, p.position);
            // 1.6 x 1.2 m at 400 pixels a metre, the 640 x 480 pixels that the five sheets are
            // laid out for.
            AddWorldPanel(scene, entity, p.document, p.sheet, core::Float2{1.6f, 1.2f});
        }
        core::MemoryStream stream;
        EXPECT_EQ(scene::SaveSceneDocument(scene, stream, true), core::ErrorCode::Ok);
        core::Span<const u8> bytes = stream.Data();
        return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
    }

    // Stores the gallery's script and its scene. The script comes first here, but the scene refers
    // to it by id, so the order has no effect on the link.
    void WriteGalleryContent(core::AssetFolder& top)
    {
        script::ScriptClassSource check;
        check.className = core::WideString("GalleryCheck");
        check.sourceName = core::WideString("Scripts/GalleryCheck.as");
        check.source = core::WideString(kGalleryScript);
        check.handlers.PushBack(core::WideString("onUpdate"));
        core::AssetEntry* checkEntry = top.GetOrCreateSubfolder("Scripts")->CreateAssetWithGuid(
            kGalleryScriptId, "GalleryCheck", *core::TypeInfoOf<script::ScriptClassSource>());
        ASSERT_NE(checkEntry, nullptr);
        ASSERT_EQ(checkEntry->WriteDocument(check), core::ErrorCode::Ok);

        // The document of a scene holds just its name; the entities are in the sidecar called
        // "scene" next to it, which is the .scene.data file in the sample.
        scene::SceneDocument document;
        document.name = core::WideString("Gallery");
        core::AssetEntry* entry = top.GetOrCreateSubfolder("Scenes")->CreateAssetWithGuid(
            kGallerySceneId, "Gallery", *core::TypeInfoOf<scene::SceneDocument>());
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry->WriteDocument(document), core::ErrorCode::Ok);
        // Kept in a variable, because the span passed below only points at the bytes.
        std::string bytes = GallerySidecar();
        ASSERT_EQ(entry->WriteSidecar("scene", core::Span<const u8>(reinterpret_cast<const u8*>(bytes.data()), bytes.size()), true),
                  core::ErrorCode::Ok);
    }

    // Stores the Showcase's scene and its three scripts: the checks, the follower's and the level
    // script.
    void WriteShowcaseContent(core::AssetFolder& top)
    {
        scene::SceneDocument document;
        document.name = core::WideString("Showcase");
        core::AssetEntry* entry = top.GetOrCreateSubfolder("Scenes")->CreateAssetWithGuid(
            kShowcaseSceneId, "Showcase", *core::TypeInfoOf<scene::SceneDocument>());
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry->WriteDocument(document), core::ErrorCode::Ok);
        std::string bytes = ShowcaseSidecar();
        ASSERT_EQ(entry->WriteSidecar("scene", core::Span<const u8>(reinterpret_cast<const u8*>(bytes.data()), bytes.size()), true),
                  core::ErrorCode::Ok);
        // One row for each script. The name serves as class name, asset name and, with folder and
        // ending, as source name, so it has to be the name of the class in the text.
        struct Behaviour
        {
            core::Guid id;
            const char* name;
            const char* source;
            // True for the checks' script, which starts a coroutine in onStart and waits in it;
            // the other two run straight through.
            bool coroutines;
            std::vector<const char*> handlers;
        };
        // The handlers are the methods the engine is to call. "onPing" answers the event "Ping"
        // that the script itself sends in its first update.
        const Behaviour behaviours[] = {
            {kShowcaseScriptId, "Showcase", kShowcaseScript, true, {"onStart", "onUpdate", "onPing"}},
            {kFollowerScriptId, "FollowerCheck", kFollowerScript, false, {"onUpdate"}},
            {kShowcaseLevelId, "ShowcaseLevel", kShowcaseLevelScript, false, {"onStart"}},
        };
        for (const Behaviour& b : behaviours)
        {
            script::ScriptClassSource source;
            source.className = core::WideString(b.name);
            // The joined name lives in a temporary string, which lasts until the wide string has
            // been made from it.
            source.sourceName = core::WideString((std::string("Scripts/") + b.name + ".as").c_str());
            source.source = core::WideString(b.source);
            source.usesCoroutines = b.coroutines;
            for (const char* handler : b.handlers)
                source.handlers.PushBack(core::WideString(handler));
            core::AssetEntry* script = top.GetOrCreateSubfolder("Scripts")->CreateAssetWithGuid(
                b.id, b.name, *core::TypeInfoOf<script::ScriptClassSource>());
            ASSERT_NE(script, nullptr);
            ASSERT_EQ(script->WriteDocument(source), core::ErrorCode::Ok);
        }
    }

    // The sparks' effect: three systems spraying up from one point. Streaks draw as trails behind
    // their particles, chips as small tumbling crate cubes, embers as glowing billboards that also
    // light the ground and the mirror.
    void WriteSparks(core::AssetFolder& top)
    {
        particles::RegisterParticleModuleTypes();
        core::Ref<particles::ParticleEffectResource> sparks = core::MakeRef<particles::ParticleEffectResource>(core::DefaultAllocator());
        sparks->effect.SetName(core::WideString("Sparks"));
        // What differs between the three systems. What they share, such as life, place of birth
        // and prewarming, is set in the loop.
        struct Spray
        {
            const char* name;
            particles::ParticleRenderMode mode;
            i32 capacity;
            f32 rate;
            f32 speed;
            core::Float4 color;
            f32 size;
        };
        // The capacities leave room above rate times the longest life of 1.6 s: 12 * 1.6 = 19.2 of
        // 24 for the streaks, 9.6 of 16 for the chips and 6.4 of 8 for the embers. A higher rate
        // needs a higher capacity or particles will not be born.
        const Spray sprays[] = {
            {"Streaks", particles::ParticleRenderMode::Trail, 24, 12.0f, 4.0f, {1.0f, 0.75f, 0.3f, 1.0f}, 0.06f},
            {"Chips", particles::ParticleRenderMode::Mesh, 16, 6.0f, 3.0f, {1.0f, 1.0f, 1.0f, 1.0f}, 0.2f},
            {"Embers", particles::ParticleRenderMode::Light, 8, 4.0f, 1.2f, {1.0f, 0.45f, 0.15f, 1.0f}, 0.2f},
        };
        // The systems get the seeds 23, 24 and 25, so they do not spray alike and still come out
        // the same each time.
        u64 seed = 23;
        for (const Spray& spray : sprays)
        {
            particles::ParticleSystem& system = *sparks->effect.AddSystem(spray.capacity, seed++);
            system.name = core::WideString(spray.name);
            system.renderMode = spray.mode;
            // The starting value for each of them; the chips change it further down, as solid
            // cubes should not add up to light.
            system.blendMode = particles::ParticleBlendMode::Additive;
            system.prewarmTime = 1.0f;
            system.emitter.spawnRate = spray.rate;
            auto lifetime = core::MakeRef<particles::LifetimeInitializer>(core::DefaultAllocator());
            lifetime->lifetime = particles::RangeFloat{1.0f, 1.6f};
            system.AddInitializer(lifetime);
            auto position = core::MakeRef<particles::PositionInitializer>(core::DefaultAllocator());
            position->shape = particles::EmissionShape::Sphere(0.15f, false);
            system.AddInitializer(position);
            auto velocity = core::MakeRef<particles::VelocityInitializer>(core::DefaultAllocator());
            velocity->baseVelocity = core::Float3{0.0f, spray.speed, 0.0f};
            velocity->randomness = core::Float3{0.7f, 0.5f, 0.7f};
            system.AddInitializer(velocity);
            auto color = core::MakeRef<particles::ColorInitializer>(core::DefaultAllocator());
            // Both ends of the range are the same, so each particle of a system has the same
            // colour. The size below is fixed in the same way.
            color->color = particles::RangeColor{spray.color, spray.color};
            system.AddInitializer(color);
            auto size = core::MakeRef<particles::SizeInitializer>(core::DefaultAllocator());
            size->size = particles::RangeFloat2{{spray.size, spray.size}, {spray.size, spray.size}};
            system.AddInitializer(size);
            // Streaks and chips fall back; embers drift up at a tenth of gravity.
            auto gravity = core::MakeRef<particles::GravityBehavior>(core::DefaultAllocator());
            // The mode tells the embers from the others, so a further system in Light mode would
            // also float up.
            if (spray.mode == particles::ParticleRenderMode::Light)
            {
                gravity->direction = core::Float3{0.0f, 1.0f, 0.0f};
                gravity->multiplier = 0.1f;
            }
            system.AddBehavior(gravity);
            // The streaks' trail keeps at most 12 points and 0.4 s of path, so its length follows
            // from the particle's speed.
            if (spray.mode == particles::ParticleRenderMode::Trail)
            {
                system.trail.enabled = true;
                system.trail.maxPoints = 12;
                system.trail.lifetime = 0.4f;
                system.trail.widthStart = 0.06f;
            }
            if (spray.mode == particles::ParticleRenderMode::Mesh)
            {
                // Replaces the additive blending set above for all three.
                system.blendMode = particles::ParticleBlendMode::Alpha;
                // Drawn with the shared cube and the crate's material, so a chip looks like a
                // small crate. Its size of 0.2 comes from the table.
                system.meshRef = kCubeMeshId;
                system.materialRefs.PushBack(kCrateMaterialId);
                // These two give each chip its own orientation and spin; the streaks and embers go
                // without them.
                system.AddInitializer(core::MakeRef<particles::MeshOrientationInitializer>(core::DefaultAllocator()));
                system.AddInitializer(core::MakeRef<particles::RotationInitializer>(core::DefaultAllocator()));
            }
        }
        core::AssetEntry* entry = top.GetOrCreateSubfolder("Effects")->CreateAssetWithGuid(
            kSparksEffectId, "Sparks", *core::TypeInfoOf<particles::ParticleEffectResource>());
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry->WriteDocument(*sparks), core::ErrorCode::Ok);
    }

    // The Showcase's cooked assets: the grading strip, the monitor's render texture, the mirror's
    // material and the sparks' effect.
    void WriteShowcaseCooked(core::AssetFolder& top)
    {
        WriteSparks(top);
        // Steps for each colour channel, so the table has 16 * 16 * 16 = 4096 colours.
        constexpr u32 kSteps = 16;
        // The cube of colours is cut into 16 tiles side by side, one for each step of blue. Inside
        // a tile red runs to the right and green downwards, which makes 256 x 16 pixels.
        assets::PixelImage strip(kSteps * kSteps, kSteps, assets::ImageFormat::RGBA8);
        for (u32 b = 0; b < kSteps; ++b)
            for (u32 g = 0; g < kSteps; ++g)
                for (u32 r = 0; r < kSteps; ++r)
                {
                    // Warmer: red lifted, blue lowered a little.
                    auto channel = [](f32 v) { return static_cast<u32>(std::lround(std::fmin(1.0f, std::fmax(0.0f, v)) * 255.0f)); };
                    // The colour each pixel stands for, from 0 to 1; dividing by 15 lets the last
                    // step reach 1.
                    const f32 fr = static_cast<f32>(r) / (kSteps - 1), fg = static_cast<f32>(g) / (kSteps - 1),
                              fb = static_cast<f32>(b) / (kSteps - 1);
                    // The warm grade: red goes from r to 0.95 r + 0.05, so black becomes 13 of 255
                    // in red and white stays at 255, while blue ends at 217 instead of 255. Green
                    // is left as it is. The bytes are packed with red lowest and a full alpha on
                    // top.
                    const u32 color = channel(fr * 0.95f + 0.05f) | (channel(fg) << 8) | (channel(fb * 0.85f) << 16) | 0xFF000000u;
                    // The tile of blue step b begins at column 16 b; red 3 in blue tile 2 is
                    // column 35.
                    strip.SetPixel(static_cast<i32>(b * kSteps + r), static_cast<i32>(g), color);
                }
        assets::TextureResource lut;
        lut.width = kSteps * kSteps;
        lut.height = kSteps;
        // A lookup table must be read at its full size; smaller copies would mix neighbouring
        // tiles, which belong to different blues.
        lut.generateMipmaps = false;
        core::AssetEntry* lutEntry = top.GetOrCreateSubfolder("Textures")->CreateAssetWithGuid(
            kGradingLutId, "Grading", *core::TypeInfoOf<assets::TextureResource>());
        ASSERT_NE(lutEntry, nullptr);
        ASSERT_EQ(lutEntry->WriteDocument(lut), core::ErrorCode::Ok);
        ASSERT_EQ(lutEntry->WriteSidecar("data", strip.Pixels(), true), core::ErrorCode::Ok);
        // A render texture has a size but no stored pixels, so there is no sidecar for it: the
        // monitor camera draws its picture at run time.
        assets::RenderTextureResource monitor;
        monitor.width = 256;
        monitor.height = 256;
        core::AssetEntry* monitorEntry = top.GetOrCreateSubfolder("Textures")->CreateAssetWithGuid(
            kMonitorTextureId, "Monitor", *core::TypeInfoOf<assets::RenderTextureResource>());
        ASSERT_NE(monitorEntry, nullptr);
        ASSERT_EQ(monitorEntry->WriteDocument(monitor), core::ErrorCode::Ok);
        // Fully metallic and with a roughness of 0.08, both given here instead of the template's
        // values.
        WriteMaterial(*top.GetOrCreateSubfolder("Materials"), kMirrorMaterialId, "Mirror", core::Guid(),
                      core::Color{0.9f, 0.9f, 0.95f, 1.0f}, 1.0f, 0.08f);
    }

    // Declared ahead because WriteContent calls the two before they are defined further down.
    void WriteAngelScriptBehaviours(core::AssetFolder& top);
    void WriteLuauBehaviours(core::AssetFolder& top);

    // ---- GUI documents under Content/Gui: markup through the XML writer, sheets as text ----

    // One markup element: a type name, its attributes and its children.
    struct MarkupNode
    {
        // Name, attributes and texts are plain pointers that the tree does not own, so they have
        // to outlive it. Most are literals; the HUD's icon id is the one that needs a buffer of
        // its own.
        const char* name;
        // A list and not a map: the attributes are set on the element in the order they are
        // written here.
        std::vector<std::pair<const char*, const char*>> attributes;
        // Children by value, so a whole document can be written as one nested expression.
        std::vector<MarkupNode> children;
    };

    // Turns a node and everything below it into XML elements, the element first and then its
    // children in order. The document makes the elements and the parent they are appended to holds
    // them; the document itself is the parent of the first one.
    xml::Element* AppendMarkup(xml::Document& document, xml::Node& parent, const MarkupNode& node)
    {
        xml::Element* element = document.CreateElement(node.name);
        for (const auto& [name, value] : node.attributes)
            element->SetAttribute(name, value);
        parent.AppendChild(element);
        for (const MarkupNode& child : node.children)
            AppendMarkup(document, *element, child);
        return element;
    }

    // The markup text of a document tree, ending in a line break.
    std::string MarkupText(const MarkupNode& markup)
    {
        // The document has to stay alive until the writer has gone through it, so both are local
        // to this function.
        xml::Document document(core::DefaultAllocator());
        AppendMarkup(document, document, markup);
        core::WideString text;
        xml::Writer writer(text);
        writer.WriteDocument(document);
        // Part of the compared bytes: the files in Content/Gui and the cooked text both end with
        // it, as both come from here.
        text.Append("\n");
        return std::string(text.CStr(), text.Size());
    }

    // Writes Content/Gui/<name>.markup and <name>.css.
    void WriteGuiDocument(const std::string& root, const char* name, const MarkupNode& markup, const char* sheet)
    {
        const std::string folder = root + "/Content/Gui/";
        // The call creates the folders above a file, so a made-up file name is added; no file "x"
        // is written.
        core::CreateParentDirectories((folder + "x").c_str());
        // Written in binary mode, so a line end is one byte on every system and the comparison
        // holds.
        std::ofstream(folder + name + ".markup", std::ios::binary) << MarkupText(markup);
        std::ofstream(folder + name + ".css", std::ios::binary) << sheet;
    }

    // The controls gallery: toggles (the Music box bound to "music"), ranges, containers, a window
    // and a message box that stays hidden until the gallery's behaviour opens it.
    constexpr const char* kControlsSheet =
        "/* The controls gallery of the Demo. */\n"
        "* { font-family: \"DejaVu Sans\"; font-size: 13px; color: #dfe4ec; }\n"
        "#controls { width: 640px; height: 480px; padding: 16px; row-gap: 12px; background-color: #1b1e25; }\n"
        ".heading { font-size: 20px; color: #ffffff; }\n"
        ".row { flex-direction: row; column-gap: 16px; flex-grow: 1; }\n"
        ".column { row-gap: 8px; width: 200px; }\n"
        "checkbox, switch, radio { height: 24px; }\n"
        "switch::track { background-color: #3b4150; }\n"
        "switch:checked::track { background-color: #4fa36b; }\n"
        "slider, progressbar { width: 200px; }\n"
        "expanderheader { height: 24px; }\n"
        "expandercontent { padding: 4px 0 0 16px; row-gap: 4px; }\n"
        "scrollbar { height: 200px; }\n"
        "window { width: 150px; height: 140px; }\n"
        "window::title { background-color: #34405a; }\n"
        ".dialogbutton { background-color: #3a4252; border-radius: 4px; padding: 0 12px; text-align: center; }\n"
        ".dialogbutton.primary { background-color: #2f6fb0; }\n";

    // The Gallery's script and value store meet this document in two places: the Music box shows
    // and sets "music", and the message box is found by its id "quit". The radio buttons form one
    // group through their common name.
    MarkupNode ControlsMarkup()
    {
        return MarkupNode{"Panel", {{"id", "controls"}}, {
            {"Label", {{"class", "heading"}, {"text", "Controls"}}, {}},
            {"Panel", {{"class", "row"}}, {
                {"Panel", {{"class", "column"}}, {
                    {"CheckBox", {{"text", "Sound"}, {"checked", "true"}}, {}},
                    {"CheckBox", {{"text", "Music"}, {"checked", "{{music}}"}}, {}},
                    {"CheckBox", {{"text", "Subtitles"}, {"indeterminate", "true"}}, {}},
                    {"ToggleSwitch", {{"text", "Vibration"}, {"checked", "true"}}, {}},
                    {"ToggleSwitch", {{"text", "Auto-save"}}, {}},
                    {"Separator", {}, {}},
                    {"RadioButton", {{"name", "difficulty"}, {"text", "Easy"}}, {}},
                    {"RadioButton", {{"name", "difficulty"}, {"text", "Normal"}, {"checked", "true"}}, {}},
                    {"RadioButton", {{"name", "difficulty"}, {"text", "Hard"}}, {}},
                }},
                {"Separator", {}, {}},
                {"Panel", {{"class", "column"}}, {
                    {"Label", {{"text", "Volume"}}, {}},
                    {"Slider", {{"value", "0.7"}, {"ticks", "5"}}, {}},
                    {"Label", {{"text", "Loading"}}, {}},
                    {"ProgressBar", {{"value", "0.4"}}, {}},
                    {"Spacer", {{"size", "4"}}, {}},
                    {"Expander", {{"title", "Advanced"}, {"open", "true"}}, {
                        {"Label", {{"text", "Field of view"}}, {}},
                        {"Slider", {{"min", "60"}, {"max", "120"}, {"value", "90"}}, {}},
                    }},
                    {"Expander", {{"title", "Credits"}}, {
                        {"Label", {{"text", "Made with our own engine"}}, {}},
                    }},
                }},
                {"ScrollBar", {{"max", "100"}, {"page", "25"}, {"value", "30"}}, {}},
                {"Window", {{"title", "Inventory"}}, {
                    {"Label", {{"text", "Empty"}}, {}},
                }},
            }},
            {"MessageBox", {{"id", "quit"}, {"title", "Quit"}, {"text", "Leave the game? Unsaved progress is lost."}, {"buttons", "yes-no"}}, {}},
        }};
    }

    // The lists gallery: a list box of levels, combo boxes with and without a choice, and a progress
    // bar that the game tweens.
    constexpr const char* kListsSheet =
        "/* The lists gallery of the Demo. */\n"
        "* { font-family: \"DejaVu Sans\"; font-size: 13px; color: #dfe4ec; }\n"
        "#lists { width: 640px; height: 480px; padding: 16px; row-gap: 12px; background-color: #1b1e25; }\n"
        ".heading { font-size: 20px; color: #ffffff; }\n"
        ".row { flex-direction: row; column-gap: 24px; }\n"
        ".column { row-gap: 8px; width: 220px; }\n"
        "#levels { height: 122px; }\n"
        "listbox::selection { background-color: #2f6fb0; border-radius: 3px; }\n"
        "combobox { height: 26px; padding: 0 8px; border-radius: 4px; background-color: #2e3340; }\n"
        "progressbar { width: 220px; }\n";

    // A choice list is given as one text with "|" between the entries. The "levels" box is 122
    // pixels high in the sheet above, so its height has to be looked at when rows are added.
    MarkupNode ListsMarkup()
    {
        return MarkupNode{"Panel", {{"id", "lists"}}, {
            {"Label", {{"class", "heading"}, {"text", "Lists"}}, {}},
            {"Panel", {{"class", "row"}}, {
                {"Panel", {{"class", "column"}}, {
                    {"Label", {{"text", "Levels"}}, {}},
                    {"ListBox", {{"id", "levels"}, {"items", "Harbour|Old Town|Lighthouse|Caves|Summit|Sky Bridge"}}, {}},
                    {"Label", {{"text", "Loading"}}, {}},
                    {"ProgressBar", {{"id", "loading"}, {"value", "0"}}, {}},
                }},
                {"Panel", {{"class", "column"}}, {
                    {"Label", {{"text", "Quality"}}, {}},
                    {"ComboBox", {{"id", "quality"}, {"items", "Low|Medium|High|Ultra"}, {"placeholder", "Choose a quality"}}, {}},
                    {"Label", {{"text", "Difficulty"}}, {}},
                    {"ComboBox", {{"id", "difficulty"}, {"items", "Easy|Normal|Hard|Nightmare"}, {"selected", "1"}}, {}},
                }},
            }},
        }};
    }

    // The text entry gallery: a menu bar over fields (the Search field bound to "search"), a
    // password, a number, a text area and a label renamed in place.
    constexpr const char* kTextEntrySheet =
        "/* The text entry gallery of the Demo. */\n"
        "* { font-family: \"DejaVu Sans\"; font-size: 13px; color: #dfe4ec; }\n"
        "#textentry { width: 640px; height: 480px; padding-bottom: 16px; row-gap: 12px; background-color: #1b1e25; }\n"
        "menubar { background-color: #232833; }\n"
        ".menubutton { text-align: center; }\n"
        ".menubutton.selected { background-color: #34405a; }\n"
        "menu { padding: 4px 0; border-radius: 4px; background-color: #292e39; }\n"
        ".heading { font-size: 20px; color: #ffffff; padding: 0 16px; }\n"
        ".row { flex-direction: row; column-gap: 24px; padding: 0 16px; }\n"
        ".column { row-gap: 6px; width: 280px; }\n"
        "textfield, numberfield { height: 26px; padding: 2px 6px; background-color: #262a33; border-radius: 3px; }\n"
        "textarea { padding: 4px 6px; background-color: #262a33; border-radius: 3px; }\n"
        "editablelabel { height: 26px; }\n";

    // The Search field is tied to the value "search", which the gallery's script compares in each
    // update and reports when it changes. The menus and the other fields are there to be tried out
    // and have no script behind them.
    MarkupNode TextEntryMarkup()
    {
        return MarkupNode{"Panel", {{"id", "textentry"}}, {
            {"MenuBar", {{"id", "menubar"}}, {
                {"Menu", {{"text", "&File"}}, {
                    {"MenuItem", {{"text", "&New"}, {"shortcut", "Ctrl+N"}}, {}},
                    {"MenuItem", {{"text", "&Open..."}, {"shortcut", "Ctrl+O"}}, {}},
                    {"Menu", {{"text", "&Recent"}}, {
                        {"MenuItem", {{"text", "level1.scene"}}, {}},
                        {"MenuItem", {{"text", "level2.scene"}}, {}},
                    }},
                    {"MenuSeparator", {}, {}},
                    {"MenuItem", {{"text", "Save && Close"}}, {}},
                    {"MenuItem", {{"text", "E&xit"}}, {}},
                }},
                {"Menu", {{"text", "&Edit"}}, {
                    {"MenuItem", {{"text", "&Undo"}, {"shortcut", "Ctrl+Z"}}, {}},
                    {"MenuItem", {{"text", "&Redo"}, {"shortcut", "Ctrl+Y"}}, {}},
                    {"MenuSeparator", {}, {}},
                    {"MenuItem", {{"text", "&Wrap lines"}, {"checkable", "true"}, {"checked", "true"}}, {}},
                    {"Menu", {{"text", "&Insert"}}, {
                        {"MenuItem", {{"text", "&Date"}}, {}},
                        {"MenuItem", {{"text", "&Time"}}, {}},
                    }},
                }},
                {"Menu", {{"text", "&View"}}, {
                    {"MenuItem", {{"text", "Zoom &in"}, {"shortcut", "Ctrl++"}}, {}},
                    {"MenuItem", {{"text", "Zoom &out"}, {"shortcut", "Ctrl+-"}}, {}},
                }},
            }},
            {"Label", {{"class", "heading"}, {"text", "Text entry"}}, {}},
            {"Panel", {{"class", "row"}}, {
                {"Panel", {{"class", "column"}}, {
                    {"Label", {{"text", "Name"}}, {}},
                    {"TextField", {{"id", "name"}, {"text", "Ada Lovelace"}}, {}},
                    {"Label", {{"text", "Password"}}, {}},
                    {"TextField", {{"id", "password"}, {"password", "true"}, {"text", "secret"}}, {}},
                    {"Label", {{"text", "Search"}}, {}},
                    {"TextField", {{"id", "search"}, {"placeholder", "Search levels"}, {"text", "{{search}}"}}, {}},
                    {"Label", {{"text", "Quantity"}}, {}},
                    {"NumberField", {{"id", "quantity"}, {"min", "0"}, {"max", "10"}, {"step", "1"}, {"value", "3"}}, {}},
                }},
                {"Panel", {{"class", "column"}}, {
                    {"Label", {{"text", "Notes"}}, {}},
                    {"TextArea", {{"id", "notes"}, {"rows", "5"}, {"text", "First line\nA second, longer line that wraps inside the area\nThird"}}, {}},
                    {"Label", {{"text", "Level name (double-click to rename)"}}, {}},
                    {"EditableLabel", {{"id", "level"}, {"text", "Untitled level"}}, {}},
                }},
            }},
        }};
    }

    // The panels gallery: a splitter holding a tab view and a colour picker, a toast host over
    // everything, and a label naming the last file dropped on the gallery.
    constexpr const char* kPanelsSheet =
        "/* The panels gallery of the Demo. */\n"
        "* { font-family: \"DejaVu Sans\"; font-size: 13px; color: #dfe4ec; }\n"
        "#panels { width: 640px; height: 480px; padding: 16px; row-gap: 12px; background-color: #1b1e25; }\n"
        ".heading { font-size: 20px; color: #ffffff; }\n"
        "splitter { flex-grow: 1; background-color: #20242c; }\n"
        "splitter-handle { background-color: #3b4150; }\n"
        "splitter-handle:hover { background-color: #4f6fa0; }\n"
        "tabview { min-width: 120px; }\n"
        "tabbar { height: 28px; background-color: #262a33; }\n"
        "tab { padding: 0 12px; column-gap: 6px; background-color: #2c313c; border-radius: 4px 4px 0 0; }\n"
        "tab:checked { background-color: #3a4660; color: #ffffff; }\n"
        "tabpage { padding: 12px; row-gap: 6px; background-color: #2a303b; }\n"
        ".side { padding: 12px; row-gap: 8px; min-width: 200px; }\n"
        "colorpicker { width: 220px; }\n"
        "toast { width: 260px; padding: 10px; border-radius: 6px; background-color: #2d3442; }\n"
        "toastmark { width: 4px; align-self: stretch; border-radius: 2px; background-color: #4f8fe0; }\n"
        "toast.success toastmark { background-color: #4fa36b; }\n"
        "toast.warning toastmark { background-color: #d9a441; }\n"
        "toast.error toastmark { background-color: #d0524a; }\n"
        "toast .title { color: #ffffff; }\n"
        "toast .close { width: 16px; height: 16px; }\n";

    // The gallery's script depends on two things here: the root accepts dropped files, which makes
    // the drop event reach its handler, and "toasts" is the host that the T key posts to. The
    // handler puts the file's name into "dropped", which the last label shows.
    MarkupNode PanelsMarkup()
    {
        return MarkupNode{"Panel", {{"id", "panels"}, {"drop-types", "files"}}, {
            {"Label", {{"class", "heading"}, {"text", "Panels"}}, {}},
            {"Splitter", {{"weights", "3 2"}}, {
                {"TabView", {{"close-display", "hover"}, {"reorderable", "true"}}, {
                    {"TabPage", {{"title", "Scene"}}, {
                        {"Label", {{"text", "Entities: 42"}}, {}},
                        {"Label", {{"text", "Selected: Crate"}}, {}},
                    }},
                    {"TabPage", {{"title", "Assets"}}, {
                        {"Label", {{"text", "Textures, meshes and sounds"}}, {}},
                    }},
                    {"TabPage", {{"title", "Log"}, {"closable", "false"}}, {
                        {"Label", {{"text", "Nothing to report"}}, {}},
                    }},
                }},
                {"Panel", {{"class", "side"}}, {
                    {"Label", {{"text", "Tint"}}, {}},
                    {"ColorPicker", {{"id", "tint"}, {"color-value", "#3A7BD5"}}, {}},
                    {"Label", {{"id", "dropped"}, {"text", "Dropped: {{dropped}}"}}, {}},
                }},
            }},
            {"ToastHost", {{"id", "toasts"}}, {}},
        }};
    }

    // The collections gallery: a multiple-selection list of many rows, a list whose rows come
    // from a template, a list laid out as a grid, a table and a tree.
    constexpr const char* kCollectionsSheet =
        "/* The collections gallery of the Demo. */\n"
        "* { font-family: \"DejaVu Sans\"; font-size: 13px; color: #dfe4ec; }\n"
        "#collections { width: 640px; height: 480px; padding: 16px; row-gap: 12px; background-color: #1b1e25; }\n"
        ".heading { font-size: 20px; color: #ffffff; }\n"
        ".row { flex-direction: row; column-gap: 16px; }\n"
        ".column { row-gap: 8px; width: 190px; }\n"
        "listview { height: 220px; background-color: #232833; border-radius: 4px; }\n"
        "listview::selection { background-color: #2f6fb0; }\n"
        "listviewrow:selected listcell { color: #ffffff; }\n"
        ".quest { padding: 0 8px; color: #c9d3e3; }\n"
        "#icons listcell { text-align: center; }\n"
        ".wide { row-gap: 8px; width: 296px; }\n"
        "/* The table's 26px header and four rows of 24px: its fourth row shows whole, the tree's five. */\n"
        "tableview, treeview { height: 122px; background-color: #232833; border-radius: 4px; }\n"
        "tableview::selection, treeview::selection { background-color: #2f6fb0; }\n"
        "tableheadercell { padding: 0 8px; }\n";

    // The script listens on the tree "world" and searches it for "Barn". Valley starts open and
    // Farm closed, so the first answer is "hidden", and it changes when a drag resting over Farm
    // opens it. Renaming either row silences that check.
    MarkupNode CollectionsMarkup()
    {
        return MarkupNode{"Panel", {{"id", "collections"}}, {
            {"Label", {{"class", "heading"}, {"text", "Collections"}}, {}},
            {"Panel", {{"class", "row"}}, {
                {"Panel", {{"class", "column"}}, {
                    {"Label", {{"text", "Inventory"}}, {}},
                    {"ListView", {{"id", "inventory"}, {"selection-mode", "multi"},
                                  {"items", "Apple|Arrow|Axe|Bandage|Bow|Bread|Candle|Cheese|Cloak|Compass|Dagger|"
                                            "Feather|Flint|Gem|Helmet|Herb|Key|Lantern|Map|Mushroom|Potion|Quiver|"
                                            "Ring|Rope|Scroll|Shield|Spear|Sword|Torch|Wand"}}, {}},
                }},
                {"Panel", {{"class", "column"}}, {
                    {"Label", {{"text", "Quests"}}, {}},
                    {"ListView", {{"id", "quests"}, {"items", "Find the key|Light the beacon|Cross the bridge|Open the gate"}}, {
                        {"template", {}, {
                            {"Label", {{"class", "quest"}, {"text", "{{index}}. {{item}}"}}, {}},
                        }},
                    }},
                }},
                {"Panel", {{"class", "column"}}, {
                    {"Label", {{"text", "Icons"}}, {}},
                    {"ListView", {{"id", "icons"}, {"layout", "grid"}, {"cell-width", "60"}, {"cell-height", "40"},
                                  {"items", "N|NE|E|SE|S|SW|W|NW|Up|Down|In|Out"}}, {}},
                }},
            }},
            // A sortable table of heroes and a tree of places.
            {"Panel", {{"class", "row"}}, {
                {"Panel", {{"class", "wide"}}, {
                    {"Label", {{"text", "Heroes"}}, {}},
                    {"TableView", {{"id", "heroes"}, {"columns", "Name|Level|Gold"}, {"column-widths", "120px 25% auto"}}, {
                        {"TableItem", {{"cells", "Ayla|12|310"}}, {}},
                        {"TableItem", {{"cells", "Brom|7|95.5"}}, {}},
                        {"TableItem", {{"cells", "Cass|15|1200"}}, {}},
                        {"TableItem", {{"cells", "Dain|7|42"}}, {}},
                        {"TableItem", {{"cells", "Esme|3|-"}}, {}},
                    }},
                }},
                {"Panel", {{"class", "wide"}}, {
                    {"Label", {{"text", "World"}}, {}},
                    // Its rows can be dragged to rearrange it; a drag resting over a closed row opens it.
                    {"TreeView", {{"id", "world"}, {"drag-type", "place"}}, {
                        {"TreeItem", {{"text", "Valley"}, {"expanded", "true"}}, {
                            {"TreeItem", {{"text", "Mill"}}, {}},
                            {"TreeItem", {{"text", "Farm"}}, {
                                {"TreeItem", {{"text", "Barn"}}, {}},
                            }},
                        }},
                        {"TreeItem", {{"text", "Mountains"}}, {
                            {"TreeItem", {{"text", "Pass"}}, {}},
                        }},
                        {"TreeItem", {{"text", "Coast"}}, {}},
                    }},
                }},
            }},
        }};
    }

    // The GUI documents of the sample: the Content files and their cooked assets (a document and
    // a style sheet each).
    struct SampleGuiDocument
    {
        // Used for the file names in Content/Gui, for the cooked document's name and, with "Style"
        // added, for its sheet.
        const char* name;
        // The cooked document's id, named by the world panel that shows it.
        core::Guid markupId;
        core::Guid sheetId;
        // A function and not a finished tree, since the tree is built anew for each use: once for
        // the Content file and once for the cooked asset.
        MarkupNode (*markup)();
        const char* sheet;
    };

    // The five galleries. A new row also needs its two files in Content and two in Cooked added to
    // kSampleFiles, or they are written but not compared; if the Gallery is to show it, its panel
    // table needs a row as well.
    const SampleGuiDocument kGuiDocuments[] = {
        {"Controls", kControlsDocumentId, kControlsStyleId, &ControlsMarkup, kControlsSheet},
        {"Lists", kListsDocumentId, kListsStyleId, &ListsMarkup, kListsSheet},
        {"TextEntry", kTextEntryDocumentId, kTextEntryStyleId, &TextEntryMarkup, kTextEntrySheet},
        {"Panels", kPanelsDocumentId, kPanelsStyleId, &PanelsMarkup, kPanelsSheet},
        {"Collections", kCollectionsDocumentId, kCollectionsStyleId, &CollectionsMarkup, kCollectionsSheet},
    };

    // The HUD over the Main scene: a title with the icon, the run from the value store, a bar
    // on "hp" that the game script tweens, and the Jump prompt.
    constexpr const char* kHudSheet =
        "/* The Demo's HUD. */\n"
        "* { font-family: \"DejaVu Sans\"; font-size: 14px; color: #ffffff; }\n"
        "#hudlayer { align-items: flex-start; padding: 12px; }\n"
        "#hud { width: 240px; padding: 10px; row-gap: 6px; background-color: rgba(16, 20, 28, 0.75); border-radius: 6px; }\n"
        ".title { flex-direction: row; column-gap: 8px; align-items: center; }\n"
        ".title image { width: 24px; height: 24px; }\n"
        ".heading { font-size: 18px; }\n"
        "progressbar { width: 220px; height: 12px; }\n"
        ".jump { flex-direction: row; column-gap: 6px; align-items: center; }\n"
        "prompt { background-color: #3a4252; border-radius: 3px; padding: 0 6px; }\n";

    // The HUD reads two values from the store: "runs", which the game script sets, and "hp", which
    // it tweens to 75. The bar's id "hp" is what HudWatch looks for before it reports, so id and
    // binding share a name for two purposes.
    MarkupNode HudMarkup()
    {
        // The tree keeps the text's address: the icon's reference lives as long as the program.
        static char icon[core::Guid::kTextLength + 1];
        // Fills the buffer with the same text on each call. The array has one place more than the
        // text's length, for the closing zero.
        core::Guid::ToString(kIconId, icon);
        return MarkupNode{"Panel", {{"id", "hudlayer"}}, {
            {"Panel", {{"id", "hud"}}, {
                {"Panel", {{"class", "title"}}, {
                    {"Image", {{"src", icon}}, {}},
                    {"Label", {{"class", "heading"}, {"text", "Demo"}}, {}},
                }},
                {"Label", {{"id", "run"}, {"text", "Run {{runs}}"}}, {}},
                {"ProgressBar", {{"id", "hp"}, {"min", "0"}, {"max", "100"}, {"value", "{{hp}}"}}, {}},
                {"Panel", {{"class", "jump"}}, {
                    {"Prompt", {{"action", "Jump"}}, {}},
                    {"Label", {{"text", "Jump"}}, {}},
                }},
            }},
        }};
    }

    // The loading screen the player shows while Scenes/Main loads: a title over a bar bound to
    // the boot progress, styled inline (a document shown on its own has no sheet).
    MarkupNode LoadingMarkup()
    {
        // The styles are given as attributes here. The bar follows "bootProgress" with no limits
        // of its own, so the value is expected in the bar's default range.
        return MarkupNode{"Panel",
                          {{"id", "demo-loading"},
                           {"background-color", "#101420"},
                           {"justify-content", "center"},
                           {"align-items", "center"},
                           {"row-gap", "12px"}},
                          {
                              {"Label", {{"text", "Demo"}, {"font-size", "20px"}, {"color", "#ffffff"}}, {}},
                              {"ProgressBar", {{"id", "boot"}, {"value", "{{bootProgress}}"}, {"width", "320px"}, {"height", "8px"}}, {}},
                          }};
    }

    // Writes the pairs of markup and sheet for the five galleries. The HUD and the loading screen
    // have no files in Content; they exist as cooked assets only.
    void WriteGuiDocuments(const std::string& root)
    {
        for (const SampleGuiDocument& document : kGuiDocuments)
            WriteGuiDocument(root, document.name, document.markup(), document.sheet);
    }

    // Writes the sample's Content folder: scene, prefab, input map and scripts, as XML documents
    // with their sidecars. With luau set, the game script, the behaviours and the references to
    // them are the Luau ones, and the GUI files, the Showcase and the Gallery are left out. An
    // ASSERT that fails ends the function early; the files not written then show up in the
    // comparison.
    void WriteContent(const std::string& root, bool luau = false)
    {
        std::string content = root + "/Content";
        // The folders are made before the catalog is opened on them. The "x" stands for any file
        // inside.
        core::CreateParentDirectories((content + "/Scenes/x").c_str());
        core::CreateParentDirectories((content + "/Prefabs/x").c_str());
        core::CreateParentDirectories((content + "/Input/x").c_str());
        core::CreateParentDirectories((content + "/Scripts/x").c_str());
        // The Luau sample has no GUI sources; it uses the cooked documents that both samples get.
        if (!luau)
            WriteGuiDocuments(root);
        core::DirectoryFileSystem fs(content.c_str());
        // XML and ".xasset" are what make this the source form; WriteCooked opens its catalog with
        // the binary form and ".rasset".
        core::AssetCatalog catalog(core::DefaultAllocator(), &fs, core::SerializerFactory(&xml::XmlSerializerFactory),
                                   ".xasset", core::FactoryRegistry::Get(), core::TypeRegistry::Get());
        core::AssetFolder& top = catalog.Root();
        // Needed before the scene and prefab documents are written.
        scene::RegisterPrefabTypes();

        scene::SceneDocument sceneDocument;
        sceneDocument.name = core::WideString("Main");
        core::AssetEntry* sceneEntry =
            top.GetOrCreateSubfolder("Scenes")->CreateAssetWithGuid(kSceneId, "Main", *core::TypeInfoOf<scene::SceneDocument>());
        ASSERT_NE(sceneEntry, nullptr);
        ASSERT_EQ(sceneEntry->WriteDocument(sceneDocument), core::ErrorCode::Ok);
        // Held in a variable until the sidecar is written, as the span does not own the bytes.
        std::string sceneBytes = SceneSidecar(luau);
        ASSERT_EQ(sceneEntry->WriteSidecar("scene",
                                           core::Span<const u8>(reinterpret_cast<const u8*>(sceneBytes.data()), sceneBytes.size()),
                                           true),
                  core::ErrorCode::Ok);

        scene::PrefabDocument prefabDocument;
        prefabDocument.name = core::WideString("Crate");
        core::AssetEntry* prefabEntry = top.GetOrCreateSubfolder("Prefabs")->CreateAssetWithGuid(
            kPrefabId, "Crate", *core::TypeInfoOf<scene::PrefabDocument>());
        ASSERT_NE(prefabEntry, nullptr);
        ASSERT_EQ(prefabEntry->WriteDocument(prefabDocument), core::ErrorCode::Ok);
        // The prefab is chosen by the same flag as the scene, so that the crate carries a
        // behaviour that the sample contains.
        std::string prefabBytes = PrefabSidecar(luau);
        ASSERT_EQ(prefabEntry->WriteSidecar(
                      "scene", core::Span<const u8>(reinterpret_cast<const u8*>(prefabBytes.data()), prefabBytes.size()),
                      true),
                  core::ErrorCode::Ok);

        // The same function as for the cooked map, which keeps the two forms equal in content.
        input::InputMapResource map = InputMap();
        core::AssetEntry* mapEntry = top.GetOrCreateSubfolder("Input")->CreateAssetWithGuid(
            kInputMapId, "Default", *core::TypeInfoOf<input::InputMapResource>());
        ASSERT_NE(mapEntry, nullptr);
        ASSERT_EQ(mapEntry->WriteDocument(map), core::ErrorCode::Ok);

        // The types of script assets, needed by the scripts written from here on, also by the two
        // functions called at the end.
        script::RegisterScriptResources();
        script::ScriptClassSource game;
        game.className = core::WideString("Game");
        game.sourceName = core::WideString(luau ? "Scripts/Game.luau" : "Scripts/Game.as");
        // Text, source name and language have to be chosen together; the language is set for Luau
        // only, so the AngelScript asset keeps the default.
        game.source = core::WideString(luau ? kLuauGameScript : kGameScript);
        if (luau)
            game.language = core::WideString("luau");
        // The startup script has its own entry points, launch, update and exit, and not the
        // onStart and onUpdate of the behaviours.
        for (const char* handler : {"launch", "update", "exit"})
            game.handlers.PushBack(core::WideString(handler));
        core::AssetEntry* gameEntry = top.GetOrCreateSubfolder("Scripts")->CreateAssetWithGuid(
            kGameScriptId, "Game", *core::TypeInfoOf<script::ScriptClassSource>());
        ASSERT_NE(gameEntry, nullptr);
        ASSERT_EQ(gameEntry->WriteDocument(game), core::ErrorCode::Ok);

        // The Luau fixture writes its own Spinner below, under the same name.
        if (!luau)
        {
            // Spinner is written here and not with the other AngelScript behaviours. Its handler
            // onStart is what sets the light's intensity.
            script::ScriptClassSource spinner;
            spinner.className = core::WideString("Spinner");
            spinner.sourceName = core::WideString("Scripts/Spinner.as");
            spinner.source = core::WideString(kSpinnerScript);
            spinner.handlers.PushBack(core::WideString("onUpdate"));
            spinner.handlers.PushBack(core::WideString("onStart"));
            core::AssetEntry* spinnerEntry = top.GetOrCreateSubfolder("Scripts")->CreateAssetWithGuid(
                kSpinnerScriptId, "Spinner", *core::TypeInfoOf<script::ScriptClassSource>());
            ASSERT_NE(spinnerEntry, nullptr);
            ASSERT_EQ(spinnerEntry->WriteDocument(spinner), core::ErrorCode::Ok);
        }

        if (!luau)
            WriteAngelScriptBehaviours(top);
        else
            WriteLuauBehaviours(top);
    }

    // The AngelScript demo's behaviours and the Showcase.
    void WriteAngelScriptBehaviours(core::AssetFolder& top)
    {
        // Each script is stored in the same four steps: fill the source, create the entry under
        // its id, check it, write the document. When a script gets a new handler, the list has to
        // follow, or the method is there but not named.
        script::ScriptClassSource speaker;
        speaker.className = core::WideString("SpeakerCheck");
        speaker.sourceName = core::WideString("Scripts/SpeakerCheck.as");
        speaker.source = core::WideString(kSpeakerScript);
        speaker.handlers.PushBack(core::WideString("onUpdate"));
        core::AssetEntry* speakerEntry = top.GetOrCreateSubfolder("Scripts")->CreateAssetWithGuid(
            kSpeakerScriptId, "SpeakerCheck", *core::TypeInfoOf<script::ScriptClassSource>());
        ASSERT_NE(speakerEntry, nullptr);
        ASSERT_EQ(speakerEntry->WriteDocument(speaker), core::ErrorCode::Ok);
        script::ScriptClassSource watch;
        watch.className = core::WideString("CrateWatch");
        watch.sourceName = core::WideString("Scripts/CrateWatch.as");
        watch.source = core::WideString(kCrateWatchScript);
        // "onHop" and "onPush" answer the events "Hop" and "Push" that the game script emits for
        // the keys; the other two are called by the physics and by the update.
        for (const char* handler : {"onContactBegin", "onUpdate", "onHop", "onPush"})
            watch.handlers.PushBack(core::WideString(handler));
        core::AssetEntry* watchEntry = top.GetOrCreateSubfolder("Scripts")->CreateAssetWithGuid(
            kCrateWatchId, "CrateWatch", *core::TypeInfoOf<script::ScriptClassSource>());
        ASSERT_NE(watchEntry, nullptr);
        ASSERT_EQ(watchEntry->WriteDocument(watch), core::ErrorCode::Ok);
        script::ScriptClassSource hudWatch;
        hudWatch.className = core::WideString("HudWatch");
        hudWatch.sourceName = core::WideString("Scripts/HudWatch.as");
        hudWatch.source = core::WideString(kHudWatchScript);
        hudWatch.handlers.PushBack(core::WideString("onUpdate"));
        core::AssetEntry* hudWatchEntry = top.GetOrCreateSubfolder("Scripts")->CreateAssetWithGuid(
            kHudWatchId, "HudWatch", *core::TypeInfoOf<script::ScriptClassSource>());
        ASSERT_NE(hudWatchEntry, nullptr);
        ASSERT_EQ(hudWatchEntry->WriteDocument(hudWatch), core::ErrorCode::Ok);
        // Three of the scripts have functions of their own, this one and the Navigator's and
        // Mover's below; the order is of no importance.
        WriteWalkerScript(top);
        // One asset that two entities name, the Watcher and the Stander.
        script::ScriptClassSource ikCheck;
        ikCheck.className = core::WideString("IkCheck");
        ikCheck.sourceName = core::WideString("Scripts/IkCheck.as");
        ikCheck.source = core::WideString(kIkCheckScript);
        ikCheck.handlers.PushBack(core::WideString("onUpdate"));
        core::AssetEntry* ikCheckEntry = top.GetOrCreateSubfolder("Scripts")->CreateAssetWithGuid(
            kIkCheckScriptId, "IkCheck", *core::TypeInfoOf<script::ScriptClassSource>());
        ASSERT_NE(ikCheckEntry, nullptr);
        ASSERT_EQ(ikCheckEntry->WriteDocument(ikCheck), core::ErrorCode::Ok);
        script::ScriptClassSource swordCheck;
        swordCheck.className = core::WideString("SwordCheck");
        swordCheck.sourceName = core::WideString("Scripts/SwordCheck.as");
        swordCheck.source = core::WideString(kSwordScript);
        swordCheck.handlers.PushBack(core::WideString("onUpdate"));
        core::AssetEntry* swordEntry = top.GetOrCreateSubfolder("Scripts")->CreateAssetWithGuid(
            kSwordScriptId, "SwordCheck", *core::TypeInfoOf<script::ScriptClassSource>());
        ASSERT_NE(swordEntry, nullptr);
        ASSERT_EQ(swordEntry->WriteDocument(swordCheck), core::ErrorCode::Ok);
        WriteNavigatorScript(top);
        WriteMoverScript(top);
        script::ScriptClassSource doorCheck;
        doorCheck.className = core::WideString("DoorCheck");
        doorCheck.sourceName = core::WideString("Scripts/DoorCheck.as");
        doorCheck.source = core::WideString(kDoorScript);
        doorCheck.handlers.PushBack(core::WideString("onUpdate"));
        core::AssetEntry* doorEntry = top.GetOrCreateSubfolder("Scripts")->CreateAssetWithGuid(
            kDoorScriptId, "DoorCheck", *core::TypeInfoOf<script::ScriptClassSource>());
        ASSERT_NE(doorEntry, nullptr);
        ASSERT_EQ(doorEntry->WriteDocument(doorCheck), core::ErrorCode::Ok);
        script::ScriptClassSource fountainCheck;
        fountainCheck.className = core::WideString("FountainCheck");
        fountainCheck.sourceName = core::WideString("Scripts/FountainCheck.as");
        fountainCheck.source = core::WideString(kFountainScript);
        fountainCheck.handlers.PushBack(core::WideString("onUpdate"));
        core::AssetEntry* fountainEntry = top.GetOrCreateSubfolder("Scripts")->CreateAssetWithGuid(
            kFountainScriptId, "FountainCheck", *core::TypeInfoOf<script::ScriptClassSource>());
        ASSERT_NE(fountainEntry, nullptr);
        ASSERT_EQ(fountainEntry->WriteDocument(fountainCheck), core::ErrorCode::Ok);
        // The two further scenes with their scripts belong to the AngelScript Demo alone.
        WriteShowcaseContent(top);
        WriteGalleryContent(top);
    }

    // The Luau demo's behaviours: the crates' Spinner and the crate's CrateWatch.
    void WriteLuauBehaviours(core::AssetFolder& top)
    {
        // The Luau sample holds three scripts: Game from WriteContent and the two written here.
        // Each sets its language to "luau"; without that it would be taken for an AngelScript
        // text.
        script::ScriptClassSource luauWatch;
        luauWatch.language = core::WideString("luau");
        luauWatch.className = core::WideString("CrateWatch");
        luauWatch.sourceName = core::WideString("Scripts/CrateWatch.luau");
        luauWatch.source = core::WideString(kLuauCrateWatch);
        // The same handlers as for the AngelScript crate, so the events of the Luau game script
        // reach this one in the same way.
        for (const char* handler : {"onContactBegin", "onUpdate", "onHop", "onPush"})
            luauWatch.handlers.PushBack(core::WideString(handler));
        core::AssetEntry* luauWatchEntry = top.GetOrCreateSubfolder("Scripts")->CreateAssetWithGuid(
            kLuauCrateWatchId, "CrateWatch", *core::TypeInfoOf<script::ScriptClassSource>());
        ASSERT_NE(luauWatchEntry, nullptr);
        ASSERT_EQ(luauWatchEntry->WriteDocument(luauWatch), core::ErrorCode::Ok);
        script::ScriptClassSource luauSpinner;
        luauSpinner.language = core::WideString("luau");
        // The same class and asset name as in the Demo but another id, kSpinnerId, which is the
        // one BuildScene uses for the Luau scene.
        luauSpinner.className = core::WideString("Spinner");
        luauSpinner.sourceName = core::WideString("Scripts/Spinner.luau");
        luauSpinner.source = core::WideString(kLuauSpinner);
        luauSpinner.handlers.PushBack(core::WideString("onStart"));
        luauSpinner.handlers.PushBack(core::WideString("onUpdate"));
        core::AssetEntry* luauSpinnerEntry = top.GetOrCreateSubfolder("Scripts")->CreateAssetWithGuid(
            kSpinnerId, "Spinner", *core::TypeInfoOf<script::ScriptClassSource>());
        ASSERT_NE(luauSpinnerEntry, nullptr);
        ASSERT_EQ(luauSpinnerEntry->WriteDocument(luauSpinner), core::ErrorCode::Ok);
    }

    // The default bus layout (a custom bus "Ambience" with a low-pass, under Effects) and the hum
    // clip, under Audio.
    void WriteAudio(core::AssetFolder& top)
    {
        // The bus layout and the hum are independent assets; the project file names the first, the
        // scene the second.
        core::AssetFolder* folder = top.GetOrCreateSubfolder("Audio");
        audio::AudioBusLayoutSource layout;
        audio::AudioCustomBusDesc ambience;
        // The speaker finds its bus by this name. Its sound runs through the low-pass at 2000 Hz
        // and then on to "Effects", the parent.
        ambience.name = core::WideString("Ambience");
        ambience.parent = core::WideString("Effects");
        ambience.volume = 0.8f;
        audio::AudioBusEffectDesc lowPass;
        // The kind is stored as a number; the frequency is the one further value set for it.
        lowPass.kind = static_cast<u8>(audio::BusEffectKind::LowPass);
        lowPass.frequencyHz = 2000.0f;
        ambience.effects.PushBack(lowPass);
        layout.layout.customBuses.PushBack(std::move(ambience));
        core::AssetEntry* layoutEntry =
            folder->CreateAssetWithGuid(kBusLayoutId, "Layout", *core::TypeInfoOf<audio::AudioBusLayoutSource>());
        ASSERT_NE(layoutEntry, nullptr);
        ASSERT_EQ(layoutEntry->WriteDocument(layout), core::ErrorCode::Ok);

        // One second of samples. 220 is a whole number of waves in that second, so the end runs
        // into the beginning and the loop makes no click.
        std::vector<i16> samples(kHumRate);
        for (u32 i = 0; i < kHumRate; ++i)
            samples[i] = static_cast<i16>(std::lround(16383.0 * std::sin(2.0 * 3.14159265358979323846 * 220.0 * i / kHumRate)));
        core::Array<u8> wav;
        // Turns the samples into a complete WAV file in memory, one channel at 48 kHz. That is why
        // the clip's extension below is "wav".
        ASSERT_TRUE(audio::EncodePcm16Wav(core::Span<const i16>(samples.data(), samples.size()), 1, kHumRate, wav));
        audio::AudioClipSource hum;
        hum.channels = 1;
        hum.sampleRate = kHumRate;
        // As many frames as the rate has in a second, in keeping with the duration of 1 s below.
        // The four numbers describe the data and do not follow it on their own.
        hum.frameCount = kHumRate;
        hum.durationSeconds = 1.0f;
        hum.containerExtension = core::WideString("wav");
        core::AssetEntry* humEntry = folder->CreateAssetWithGuid(kHumId, "Hum", *core::TypeInfoOf<audio::AudioClipSource>());
        ASSERT_NE(humEntry, nullptr);
        ASSERT_EQ(humEntry->WriteDocument(hum), core::ErrorCode::Ok);
        ASSERT_EQ(humEntry->WriteSidecar("data", wav.AsSpan(), true), core::ErrorCode::Ok);
    }

    // The cooked input map and terrain: binary envelopes in root/Cooked, which the player loads
    // first (their factories do not read source assets).
    // The GUI's icon (vector images load from cooked assets only).
    void WriteIcon(core::AssetFolder& top)
    {
        // Registers the vector image types, then stores the SVG as text. It is parsed after
        // loading, not here.
        vg::RegisterVectorImageTypes();
        vg::VectorImageSource icon;
        icon.svg = core::WideString(kIconSvg);
        core::AssetEntry* entry =
            top.GetOrCreateSubfolder("Gui")->CreateAssetWithGuid(kIconId, "Icon", *core::TypeInfoOf<vg::VectorImageSource>());
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry->WriteDocument(icon), core::ErrorCode::Ok);
    }

    // The GUI's assets: the documents and sheets of Content/Gui, the project's theme, and DejaVu
    // Sans baked at 16 and 32 px with its font file and its licence beside it.
    void WriteGuiAssets(core::AssetFolder& top, const std::string& cooked)
    {
        // GUI and font types both go in first, since the function writes assets of the two kinds.
        gamegui::RegisterGuiAssetTypes();
        fonts::RegisterFontTypes();
        core::AssetFolder* gui = top.GetOrCreateSubfolder("Gui");
        // Creates and writes one asset in the Gui folder, with the type taken from the source
        // itself. An ASSERT in here leaves just the lambda, so the function goes on with the next
        // asset.
        auto write = [gui](const core::Guid& id, const std::string& name, core::ISerializable& source) {
            core::AssetEntry* entry = gui->CreateAssetWithGuid(id, core::StringView(name.c_str()), *source.GetType());
            ASSERT_NE(entry, nullptr);
            ASSERT_EQ(entry->WriteDocument(source), core::ErrorCode::Ok);
        };
        // The cooked text is made from the same functions and sheets as the files in Content/Gui,
        // so the two cannot drift apart.
        for (const SampleGuiDocument& document : kGuiDocuments)
        {
            gamegui::GuiDocumentSource markup;
            const std::string text = MarkupText(document.markup());
            // Passed on with its length, so that the text is taken over in full.
            markup.m_text = core::WideString(core::StringView(text.data(), text.size()));
            write(document.markupId, document.name, markup);
            gamegui::GuiStyleSheetSource sheet;
            sheet.m_text = core::WideString(document.sheet);
            // The sheet needs a name other than the document's, as both are in the same folder:
            // "Controls" and "ControlsStyle".
            write(document.sheetId, std::string(document.name) + "Style", sheet);
        }
        gamegui::GuiDocumentSource hud;
        const std::string hudText = MarkupText(HudMarkup());
        hud.m_text = core::WideString(core::StringView(hudText.data(), hudText.size()));
        write(kHudDocumentId, "Hud", hud);
        // This one is called "HudSheet" and not "HudStyle", because it is written by hand and not
        // in the loop.
        gamegui::GuiStyleSheetSource hudSheet;
        hudSheet.m_text = core::WideString(kHudSheet);
        write(kHudSheetId, "HudSheet", hudSheet);
        gamegui::GuiDocumentSource loading;
        const std::string loadingText = MarkupText(LoadingMarkup());
        loading.m_text = core::WideString(core::StringView(loadingText.data(), loadingText.size()));
        write(kLoadingDocumentId, "Loading", loading);
        gamegui::GuiStyleSheetSource theme;
        theme.m_text = core::WideString(kGuiThemeSheet);
        write(kGuiThemeId, "Theme", theme);

        // The font is read from a place set when the test was compiled, and the whole file is
        // taken into memory.
        std::ifstream in(PLAYER_SAMPLE_FONT, std::ios::binary);
        std::vector<u8> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // An unreadable file gives an empty vector, and the message then shows the path that was
        // tried.
        ASSERT_FALSE(file.empty()) << PLAYER_SAMPLE_FONT;
        fonts::FontResource font;
        std::vector<u8> data;
        // Bakes the font at two sizes. The baked bytes are compared with the checked-in ones, so
        // another font file or a change in the baking means writing the sample again.
        ASSERT_TRUE(fontstest::BakeFontResource(file, {16.0f, 32.0f}, font, data));
        core::AssetEntry* entry =
            top.GetOrCreateSubfolder("Fonts")->CreateAssetWithGuid(kUiFontId, "DejaVuSans", *core::TypeInfoOf<fonts::FontResource>());
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry->WriteDocument(font), core::ErrorCode::Ok);
        // Two sidecars: "data" holds what was baked, "font" the font file as it was read.
        ASSERT_EQ(entry->WriteSidecar("data", core::Span<const u8>(data.data(), data.size()), true), core::ErrorCode::Ok);
        ASSERT_EQ(entry->WriteSidecar("font", core::Span<const u8>(file.data(), file.size()), true), core::ErrorCode::Ok);
        std::ifstream licence(PLAYER_SAMPLE_FONT_LICENCE, std::ios::binary);
        std::string licenceText((std::istreambuf_iterator<char>(licence)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(licenceText.empty()) << PLAYER_SAMPLE_FONT_LICENCE;
        // Written past the catalog as a plain file. It relies on the Fonts folder that WriteCooked
        // has made before.
        std::ofstream(cooked + "/Fonts/DejaVuSans.LICENSE", std::ios::binary) << licenceText;
    }

    // The render quality levels: High (4x MSAA with TAA) and Low (no MSAA, FXAA, AO and bloom at
    // their low tiers).
    void WriteQualityLevels(core::AssetFolder& top)
    {
        // Both levels are filled first and written together in the loop below.
        render::RegisterRenderTypes();
        core::AssetFolder* folder = top.GetOrCreateSubfolder("Quality");
        // High leaves the tiers for ambient occlusion and bloom as they are by default; the
        // project test expects both to be High, so a changed default would show there.
        render::RenderQualitySource high;
        high.settings.label = core::WideString("High");
        high.settings.msaaSamples = 4;
        high.settings.antialiasing = render::AaMode::TAA;
        render::RenderQualitySource low;
        low.settings.label = core::WideString("Low");
        low.settings.msaaSamples = 1;
        low.settings.antialiasing = render::AaMode::FXAA;
        low.settings.ambientOcclusion = render::QualityTier::Low;
        low.settings.bloom = render::QualityTier::Low;
        // Points at the two sources above, which stay alive until the loop is done.
        const struct
        {
            core::Guid id;
            const char* name;
            render::RenderQualitySource* source;
        } levels[] = {{kQualityHighId, "High", &high}, {kQualityLowId, "Low", &low}};
        for (const auto& level : levels)
        {
            core::AssetEntry* entry = folder->CreateAssetWithGuid(level.id, level.name, *core::TypeInfoOf<render::RenderQualitySource>());
            ASSERT_NE(entry, nullptr);
            ASSERT_EQ(entry->WriteDocument(*level.source), core::ErrorCode::Ok);
        }
    }

    // Writes the whole Cooked folder. It takes no language flag: both samples get the same cooked
    // assets, which are written twice but made once in code. LuauSampleFiles counts on this when
    // it takes over the "Cooked/" names of the Demo.
    void WriteCooked(const std::string& root)
    {
        std::string cooked = root + "/Cooked";
        // One line for each folder that the writers below use. A new kind of asset in a folder of
        // its own needs its line here.
        core::CreateParentDirectories((cooked + "/Input/x").c_str());
        core::CreateParentDirectories((cooked + "/Terrain/x").c_str());
        core::CreateParentDirectories((cooked + "/Audio/x").c_str());
        core::CreateParentDirectories((cooked + "/Textures/x").c_str());
        core::CreateParentDirectories((cooked + "/Meshes/x").c_str());
        core::CreateParentDirectories((cooked + "/Materials/x").c_str());
        core::CreateParentDirectories((cooked + "/Animation/x").c_str());
        core::CreateParentDirectories((cooked + "/Effects/x").c_str());
        core::CreateParentDirectories((cooked + "/Gui/x").c_str());
        core::CreateParentDirectories((cooked + "/Fonts/x").c_str());
        core::CreateParentDirectories((cooked + "/Navigation/x").c_str());
        core::CreateParentDirectories((cooked + "/Quality/x").c_str());
        // The types that the writers do not register themselves. WriteTerrain, WriteAudio and
        // WriteChecker depend on these three calls.
        terrain::RegisterTerrainModuleTypes();
        audio::RegisterAudioModuleTypes();
        assets::RegisterTextureTypes();
        core::DirectoryFileSystem fs(cooked.c_str());
        // Binary documents ending in ".rasset". A player run reads these before the ones in
        // Content.
        core::AssetCatalog catalog(core::DefaultAllocator(), &fs, core::SerializerFactory(&core::BinarySerializerFactory),
                                   ".rasset", core::FactoryRegistry::Get(), core::TypeRegistry::Get());
        input::InputMapResource map = InputMap();
        core::AssetEntry* mapEntry = catalog.Root().GetOrCreateSubfolder("Input")->CreateAssetWithGuid(
            kInputMapId, "Default", *core::TypeInfoOf<input::InputMapResource>());
        ASSERT_NE(mapEntry, nullptr);
        ASSERT_EQ(mapEntry->WriteDocument(map), core::ErrorCode::Ok);
        // Each writer gets the catalog's top folder and finds or makes its own subfolder there.
        WriteTerrain(catalog.Root());
        WriteAudio(catalog.Root());
        WriteChecker(catalog.Root());
        WriteFountain(catalog.Root());
        WriteRenderSources(catalog.Root());
        WriteWalker(catalog.Root());
        WriteIcon(catalog.Root());
        // Also gets the folder's path, as it writes the font's licence directly to disk.
        WriteGuiAssets(catalog.Root(), cooked);
        WriteNavigationZone(catalog.Root());
        WriteQualityLevels(catalog.Root());
        WriteShowcaseCooked(catalog.Root());
    }

    // The project file stands at the top of the sample and is written without a catalog. The
    // folder has to exist: for the temporary folder it does, and for the Luau sample the test
    // creates it first.
    void WriteProjectFile(const std::string& root, bool luau = false)
    {
        std::ofstream out(root + "/Project.xml", std::ios::binary);
        out << ProjectText(luau);
    }

    // The Luau sample lies beside the Demo and is a full project of its own.
    std::string LuauSampleDir()
    {
        return std::string(ENGINE_SOURCE_DIR) + "/Samples/DemoLuau";
    }

    // Every file of the sample, relative to its folder.
    const char* const kSampleFiles[] = {
        "Project.xml",
        "Content/Gui/Controls.markup",
        "Content/Gui/Controls.css",
        "Content/Gui/Lists.markup",
        "Content/Gui/Lists.css",
        "Content/Gui/TextEntry.markup",
        "Content/Gui/TextEntry.css",
        "Content/Gui/Panels.markup",
        "Content/Gui/Panels.css",
        "Content/Gui/Collections.markup",
        "Content/Gui/Collections.css",
        "Content/Scenes/Main.xasset",
        "Content/Scenes/Main.scene.data",
        "Content/Prefabs/Crate.xasset",
        "Content/Prefabs/Crate.scene.data",
        "Content/Input/Default.xasset",
        "Content/Scripts/Game.xasset",
        "Content/Scripts/Spinner.xasset",
        "Content/Scripts/SpeakerCheck.xasset",
        "Content/Scripts/CrateWatch.xasset",
        "Content/Scripts/HudWatch.xasset",
        "Content/Scripts/Walker.xasset",
        "Content/Scripts/SwordCheck.xasset",
        "Content/Scripts/IkCheck.xasset",
        "Content/Scripts/DoorCheck.xasset",
        "Content/Scripts/FountainCheck.xasset",
        "Cooked/Input/Default.rasset",
        "Cooked/Terrain/HillsHeights.rasset",
        "Cooked/Terrain/HillsHeights.heights.data",
        "Cooked/Terrain/HillsHeights.holes.data",
        "Cooked/Terrain/HillsSplat.rasset",
        "Cooked/Terrain/HillsSplat.pixels.data",
        "Cooked/Terrain/HillsSplat.indices.data",
        "Cooked/Terrain/HillsGround.rasset",
        "Cooked/Terrain/HillsGround.data.data",
        "Cooked/Terrain/Hills.rasset",
        "Cooked/Terrain/Hills.palette.data",
        "Cooked/Audio/Layout.rasset",
        "Cooked/Audio/Hum.rasset",
        "Cooked/Audio/Hum.data.data",
        "Cooked/Textures/Checker.rasset",
        "Cooked/Textures/Checker.data.data",
        "Cooked/Meshes/Cube.rasset",
        "Cooked/Materials/Crate.rasset",
        "Cooked/Materials/Ground.rasset",
        "Cooked/Meshes/GrassCard.rasset",
        "Cooked/Materials/Grass.rasset",
        "Cooked/Effects/Fountain.rasset",
        "Cooked/Animation/WalkerSkeleton.rasset",
        "Cooked/Animation/WalkerWalk.rasset",
        "Cooked/Animation/WalkerIdle.rasset",
        "Cooked/Animation/WalkerWave.rasset",
        "Cooked/Animation/HeroSkeleton.rasset",
        "Cooked/Animation/HeroHold.rasset",
        "Cooked/Animation/StanceSkeleton.rasset",
        "Cooked/Animation/StanceStill.rasset",
        "Cooked/Animation/WalkerGraph.rasset",
        "Cooked/Animation/DoorOpen.rasset",
        "Cooked/Meshes/Walker.rasset",
        "Cooked/Gui/Icon.rasset",
        "Cooked/Gui/Controls.rasset",
        "Cooked/Gui/ControlsStyle.rasset",
        "Cooked/Gui/Lists.rasset",
        "Cooked/Gui/ListsStyle.rasset",
        "Cooked/Gui/TextEntry.rasset",
        "Cooked/Gui/TextEntryStyle.rasset",
        "Cooked/Gui/Panels.rasset",
        "Cooked/Gui/PanelsStyle.rasset",
        "Cooked/Gui/Collections.rasset",
        "Cooked/Gui/CollectionsStyle.rasset",
        "Cooked/Gui/Hud.rasset",
        "Cooked/Gui/HudSheet.rasset",
        "Cooked/Gui/Loading.rasset",
        "Cooked/Gui/Theme.rasset",
        "Cooked/Fonts/DejaVuSans.rasset",
        "Cooked/Fonts/DejaVuSans.data.data",
        "Cooked/Fonts/DejaVuSans.font.data",
        "Cooked/Fonts/DejaVuSans.LICENSE",
        "Cooked/Navigation/Ground.rasset",
        "Content/Scripts/Navigator.xasset",
        "Content/Scripts/Mover.xasset",
        "Cooked/Quality/High.rasset",
        "Cooked/Quality/Low.rasset",
        "Content/Scenes/Showcase.xasset",
        "Content/Scenes/Showcase.scene.data",
        "Content/Scenes/Gallery.xasset",
        "Content/Scenes/Gallery.scene.data",
        "Content/Scripts/Showcase.xasset",
        "Content/Scripts/FollowerCheck.xasset",
        "Content/Scripts/ShowcaseLevel.xasset",
        "Content/Scripts/GalleryCheck.xasset",
        "Cooked/Textures/Grading.rasset",
        "Cooked/Textures/Grading.data.data",
        "Cooked/Textures/Monitor.rasset",
        "Cooked/Materials/Mirror.rasset",
        "Cooked/Effects/Sparks.rasset",
    };

    // The parameter is one path from kSampleFiles, so each file is a test of its own and a
    // difference names the file.
    class SampleProject : public ::testing::TestWithParam<const char*>
    {
    };

    // Writes the whole sample into a temporary folder and compares the one file of its parameter.
    // Writing it all each time is slower, but no test depends on what another one left behind.
    TEST_P(SampleProject, FileIsWhatOurWritersMake)
    {
        // With writing turned on the checked-in files are made first and then compared like any
        // others, which also shows whether two runs of the writers give the same bytes.
        if (Updating())
        {
            WriteProjectFile(SampleDir());
            WriteContent(SampleDir());
            WriteCooked(SampleDir());
        }
        // A folder of its own for each test; the check below makes sure it was created before
        // anything is written to it.
        coretest::TempFolder folder;
        ASSERT_FALSE(folder.Path().empty());
        WriteProjectFile(folder.Path());
        WriteContent(folder.Path());
        WriteCooked(folder.Path());
        // Reads the checked-in file, which is the expected side of the comparison.
        std::string expected = ReadAll(SampleDir() + "/" + GetParam());
        // Without this an absent checked-in file and one that the writers failed to make would
        // both be empty and would pass as equal.
        ASSERT_FALSE(expected.empty()) << GetParam() << " is missing (PLAYER_UPDATE_SAMPLE=1 writes it)";
        EXPECT_EQ(ReadAll(folder / GetParam()), expected) << GetParam();
    }

    // Makes one test for each entry of the list. A file that is written but not listed is not
    // compared here.
    INSTANTIATE_TEST_SUITE_P(Files, SampleProject, ::testing::ValuesIn(kSampleFiles));

    // The Luau demo: its own project file and scripts, the Demo's scene without the AngelScript
    // behaviours, and the Demo's cooked assets written again by the same writers.
    const char* const kLuauSampleFiles[] = {
        "Project.xml",
        "Content/Scenes/Main.xasset",
        "Content/Scenes/Main.scene.data",
        "Content/Prefabs/Crate.xasset",
        "Content/Prefabs/Crate.scene.data",
        "Content/Input/Default.xasset",
        "Content/Scripts/Game.xasset",
        "Content/Scripts/Spinner.xasset",
        "Content/Scripts/CrateWatch.xasset",
    };

    // The nine files of its own plus the Demo's cooked ones, picked by their path, so a new cooked
    // file in the Demo's list is expected in this sample as well.
    std::vector<std::string> LuauSampleFiles()
    {
        std::vector<std::string> files(std::begin(kLuauSampleFiles), std::end(kLuauSampleFiles));
        // rfind with position 0 can match only at the start, so this asks whether the path begins
        // with "Cooked/".
        for (const char* file : kSampleFiles)
            if (std::string(file).rfind("Cooked/", 0) == 0)
                files.push_back(file);
        return files;
    }

    // Its parameter is a std::string and not a pointer, since the list is put together at run
    // time.
    class LuauSampleProject : public ::testing::TestWithParam<std::string>
    {
    };

    // The same check as for the Demo, with the Luau versions of project file and content.
    TEST_P(LuauSampleProject, FileIsWhatOurWritersMake)
    {
        if (Updating())
        {
            // Makes the sample's folder when it is not there yet; the project file is written
            // straight into it.
            core::CreateParentDirectories((LuauSampleDir() + "/x").c_str());
            WriteProjectFile(LuauSampleDir(), true);
            WriteContent(LuauSampleDir(), true);
            WriteCooked(LuauSampleDir());
        }
        coretest::TempFolder folder;
        ASSERT_FALSE(folder.Path().empty());
        WriteProjectFile(folder.Path(), true);
        WriteContent(folder.Path(), true);
        WriteCooked(folder.Path());
        std::string expected = ReadAll(LuauSampleDir() + "/" + GetParam());
        ASSERT_FALSE(expected.empty()) << GetParam() << " is missing (PLAYER_UPDATE_SAMPLE=1 writes it)";
        EXPECT_EQ(ReadAll(folder / GetParam()), expected) << GetParam();
    }

    // The list is built while the tests are being set up, from kSampleFiles and kLuauSampleFiles
    // above, which hold constant texts.
    INSTANTIATE_TEST_SUITE_P(Files, LuauSampleProject, ::testing::ValuesIn(LuauSampleFiles()));

    // The Luau demo's folder holds no file its writers do not make.
    TEST(LuauSampleProject, TheFolderHoldsOnlyWhatItsWritersMake)
    {
        // Two checks together: each file found has to be on the list, and as many have to be found
        // as are listed. With no path listed twice, this means that the folder and the list are
        // the same.
        std::vector<std::string> listed = LuauSampleFiles();
        usize found = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(LuauSampleDir()))
        {
            if (!entry.is_regular_file())
                continue;
            // Paths are compared relative to the sample's folder, as they are written in the
            // lists.
            const std::string relative = std::filesystem::relative(entry.path(), LuauSampleDir()).string();
            // An unlisted file is reported by name, and the search goes on to show the others too.
            EXPECT_NE(std::find(listed.begin(), listed.end(), relative), listed.end()) << relative;
            ++found;
        }
        EXPECT_EQ(found, listed.size());
    }

    // Runs the real player on the Luau sample as a separate process and checks its log. Without a
    // display, with dummy video and sound drivers and the null device, it needs no screen, sound
    // card or graphics card.
    TEST(SampleProject, TheDemoInLuauRunsHeadlessWithItsGameScriptAndTheCratesBehaviours)
    {
        coretest::TempFolder folder;
        // The save data goes to a folder inside the temporary one, so the run count starts at
        // nothing and the log has to say "run 1". The run ends by itself after the 3 given to
        // --exit-after, and output and errors go to separate files.
        const std::string command = "cd " + folder.Path() + " && env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=dummy "
                                    "SDL_AUDIODRIVER=dummy XDG_DATA_HOME=" + (folder / "userdata") + " " +
                                    PLAYER_EXECUTABLE + " " + LuauSampleDir() + " --null-gpu --exit-after 3 >" +
                                    (folder / "out.txt") + " 2>" + (folder / "err.txt");
        const int status = std::system(command.c_str());
        const std::string out = ReadAll(folder / "out.txt");
        const std::string err = ReadAll(folder / "err.txt");
        // Tells a normal end from one by a signal; only after a normal end does the exit code
        // below have a meaning.
        ASSERT_TRUE(WIFEXITED(status)) << out << err;
        EXPECT_EQ(WEXITSTATUS(status), 0) << out << err;
        // The search text has a line break on both sides, so it has to be a whole line and not a
        // part of a longer one.
        const usize launched = out.find("\n[Info] Script: demo: game script launched, run 1\n");
        const usize running = out.find("\n[Info] Player: running scene 'Scenes/Main'\n");
        ASSERT_NE(launched, std::string::npos) << out << err;
        ASSERT_NE(running, std::string::npos) << out << err;
        // The startup script is launched before the scene starts to run, so that its values are
        // there when the HUD first reads them.
        EXPECT_LT(launched, running);
        // The HUD's "Run {{runs}}" label reads the count the game script hands the GUI.
        const usize held = out.find("\n[Info] Script: demo: GUI holds run 1\n");
        // No separate check for "not found" is needed: npos is larger than any position, so the
        // next comparison fails if the line is not there.
        EXPECT_LT(launched, held) << out;
        EXPECT_LT(held, running) << out;
        // The Spinner does what the Demo's does: the lamp turned up as the scene starts, then the
        // quarter turn said.
        const usize light = out.find("\n[Info] Script: demo: Light intensity 2\n");
        ASSERT_NE(light, std::string::npos) << out << err;
        // Looked for after the launch only, not after "running scene", as the crates' onStart runs
        // while the scene is starting.
        EXPECT_LT(launched, light);
        // These three take time in a running scene: a second of turning, a fall from 3 m, and half
        // a second at rest. Each has to come after the line that says the scene runs.
        for (const char* line : {"[Info] Script: demo: Crates turned 90 degrees", "[Info] Script: luau: crate landed",
                                 "[Info] Script: luau: crate rests at y=0.50"})
        {
            const usize at = out.find(std::string("\n") + line + "\n");
            ASSERT_NE(at, std::string::npos) << line << "\n" << out << err;
            EXPECT_LT(running, at) << line;
        }
        // An error in either output fails the test, even if all the expected lines are there.
        EXPECT_EQ(out.find("[Error]"), std::string::npos) << out;
        EXPECT_EQ(err.find("[Error]"), std::string::npos) << err;
    }

    // The sample's own lines follow what they report, headless: in Main a crate rests only after
    // it landed (both crates), the Walker names its finished clip and the HUD's hp comes once the
    // scene with the HUD runs; the Showcase and the Gallery, without a HUD, say nothing of it.
    TEST(SampleProject, TheSamplesLinesFollowWhatTheyReport)
    {
        // One scene of the sample and the lines its log has to hold. Each inner list is an order
        // of its own; lines of different lists may come in any order.
        struct Case
        {
            const char* scene;
            // Lines in this order, each once the scene runs.
            std::vector<std::vector<std::string>> ordered;
            // Whether the scene has the HUD, and so whether its line may appear at all.
            bool hud;
        };
        // The Showcase and the Gallery have no lines to wait for; what is tested is that they do
        // not report a HUD.
        const Case cases[] = {
            {"Scenes/Main",
             {{"[Info] Script: crate landed", "[Info] Script: crate rests at y=0.50"},
              {"[Info] Script: Walker finished WalkerWave"},
              {"[Info] Script: demo: HUD hp 75"}},
             true},
            {"Scenes/Showcase", {}, false},
            {"Scenes/Gallery", {}, false},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.scene);
            // Each scene gets its own temporary folder and with it fresh save data and output
            // files.
            coretest::TempFolder folder;
            // "|| exit 1" keeps the player from being started in the wrong folder. Here errors go
            // into the same file as the output.
            const std::string command = "cd " + folder.Path() + " || exit 1; env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=dummy "
                                        "SDL_AUDIODRIVER=dummy XDG_DATA_HOME=" + (folder / "userdata") + " " +
                                        PLAYER_EXECUTABLE + " " + SampleDir() + " --scene " + c.scene +
                                        " --null-gpu >" + (folder / "out.txt") + " 2>&1";
            // The run goes on until the last line of each order came, or three seconds of the
            // scene without a HUD, which must not say it holds one.
            std::vector<std::string> awaited = {std::string("[Info] Player: running scene '") + c.scene + "'"};
            // Only the last line of each order is waited for; by then the ones before it should
            // have come, and the search below finds out.
            for (const std::vector<std::string>& lines : c.ordered)
                awaited.push_back(lines.back());
            // With nothing to wait for but the scene's start, the run is kept going for 3.0
            // seconds more, so a wrong HUD line has time to show up.
            const std::string script =
                playertest::QuitOnceSeen(command, {folder / "out.txt"}, awaited, c.ordered.empty() ? 3.0 : 0.0, folder / "code.txt");
            // The result of the shell is not looked at; the exit code that counts is the player's,
            // which the script leaves in code.txt.
            std::system(("sh -c " + playertest::ShellQuote(script)).c_str());
            const std::string out = ReadAll(folder / "out.txt");
            // The file holds the code as text with a line break. If the player was never started
            // there is no such file, and the empty text fails here as well.
            ASSERT_EQ(ReadAll(folder / "code.txt"), "0\n") << out;
            const usize running = out.find(std::string("\n[Info] Player: running scene '") + c.scene + "'\n");
            ASSERT_NE(running, std::string::npos) << out;
            for (const std::vector<std::string>& lines : c.ordered)
            {
                // Starts from the line that says the scene runs, so the first line of an order has
                // to follow it.
                usize previous = running;
                for (const std::string& line : lines)
                {
                    // Every such line comes after the one before it, not only the first.
                    const usize first = out.find("\n" + line + "\n");
                    ASSERT_NE(first, std::string::npos) << line << "\n" << out;
                    // Compares with the last place of the line before, not its first. With two
                    // crates, the first "rests" line has to come after both "landed" lines.
                    EXPECT_LT(previous, first) << line << "\n" << out;
                    // The last place, from which the next line in the order is measured. For the
                    // last line of an order the value is no longer used.
                    previous = out.rfind("\n" + line + "\n");
                }
            }
            if (!c.hud)
            {
                EXPECT_EQ(out.find("demo: HUD hp"), std::string::npos) << out;
            }
        }
    }

    // Reads the checked-in project file through the player's own function. The byte comparison
    // shows that our writer still makes the file; this shows that the player understands it.
    TEST(SampleProject, ProjectFileReadsAsTheDemo)
    {
        core::DirectoryFileSystem fs(SampleDir().c_str());
        project::ProjectSettings settings;
        ASSERT_EQ(player::ReadProjectSettingsFile(fs, settings, "Project.xml"), core::ErrorCode::Ok);
        EXPECT_EQ(settings.name.View(), core::StringView("Demo"));
        EXPECT_EQ(settings.defaultSceneId, kSceneId);
        EXPECT_EQ(settings.defaultInputMapId, kInputMapId);
        // Two cooked quality levels, High the default, each with the settings its shots rely on.
        ASSERT_EQ(settings.qualityLevelIds.Size(), 2u);
        EXPECT_EQ(settings.qualityLevelIds[0], kQualityHighId);
        EXPECT_EQ(settings.qualityLevelIds[1], kQualityLowId);
        // An empty id means that no level was chosen, and the default has to come back, which is
        // High.
        EXPECT_EQ(settings.ResolveQualityLevel(core::Guid()), kQualityHighId);
        // The catalog below can only make sense of the levels' files once their type is
        // registered.
        render::RegisterRenderTypes();
        core::DirectoryFileSystem cookedFiles((SampleDir() + "/Cooked").c_str());
        core::AssetCatalog catalog(core::DefaultAllocator(), &cookedFiles, core::SerializerFactory(&core::BinarySerializerFactory),
                                   ".rasset", core::FactoryRegistry::Get(), core::TypeRegistry::Get());
        // What each level has to hold after loading. It is written out by hand and not taken from
        // WriteQualityLevels, so a slip there is noticed.
        struct LevelCase
        {
            core::Guid id;
            const char* label;
            u32 msaaSamples;
            render::AaMode antialiasing;
            render::QualityTier ambientOcclusion;
            render::QualityTier bloom;
        };
        const LevelCase levels[] = {
            {kQualityHighId, "High", 4, render::AaMode::TAA, render::QualityTier::High, render::QualityTier::High},
            {kQualityLowId, "Low", 1, render::AaMode::FXAA, render::QualityTier::Low, render::QualityTier::Low},
        };
        for (const LevelCase& level : levels)
        {
            core::AssetEntry* entry = catalog.FindByGuid(level.id);
            ASSERT_NE(entry, nullptr) << level.label;
            core::Ref<core::ISerializable> document = entry->LoadDocument();
            // Gives null when the asset under this id has another type, which the check after it
            // turns into a failure with the level's name.
            auto* source = dynamic_cast<render::RenderQualitySource*>(document.Get());
            ASSERT_NE(source, nullptr) << level.label;
            EXPECT_EQ(source->settings.label.View(), core::StringView(level.label));
            EXPECT_EQ(source->settings.msaaSamples, level.msaaSamples) << level.label;
            EXPECT_EQ(source->settings.antialiasing, level.antialiasing) << level.label;
            EXPECT_EQ(source->settings.ambientOcclusion, level.ambientOcclusion) << level.label;
            EXPECT_EQ(source->settings.bloom, level.bloom) << level.label;
        }
    }

    // Reads the main scene with the render systems alone. The read has to succeed although the
    // file holds components of modules that are not set up here.
    TEST(SampleProject, SceneSidecarReadsBackWithItsHierarchyCameraAndBothInstances)
    {
        // A relative path inside the sample; the test stops here if the file cannot be opened.
        core::FileStream stream((SampleDir() + "/Content/Scenes/Main.scene.data").c_str(), core::FileMode::Read);
        ASSERT_TRUE(stream.IsOpen());
        scene::Scene scene(core::DefaultAllocator(), "Read");
        render::RenderModule::AddSceneSystems(&scene);
        ASSERT_EQ(scene::ReadSceneDocument(stream, scene), core::ErrorCode::Ok);
        // The lookups by path check names and parents together.
        EXPECT_TRUE(scene.IsAlive(scene.FindByPath("World/Crates")));
        scene::EntityHandle camera = scene.FindByPath("Player/Camera");
        EXPECT_TRUE(scene.IsAlive(camera));
        scene::ComponentStorage<void>* cameras = scene.FindStorage(core::TypeInfoOf<render::CameraComponent>());
        ASSERT_NE(cameras, nullptr);
        // One camera in the scene, and the one found under the Player has to be it.
        EXPECT_EQ(cameras->Count(), 1u);
        EXPECT_TRUE(cameras->Has(camera));
        // The document keeps the two instances as records; the prefabs module builds them.
        EXPECT_EQ(scene.PrefabInstanceRecordCount(), 2u);
    }

    // Plays the stored scene in steps and measures the Walker. The scene comes from the file, but
    // the skeleton, clips and graph are built from the functions above and put in place by hand,
    // so no cooked files and no loading are involved.
    TEST(SampleProject, TheWalkerReadBackWalksItsFirstMetreInFourFifthsOfASecond)
    {
        core::FileStream stream((SampleDir() + "/Content/Scenes/Main.scene.data").c_str(), core::FileMode::Read);
        ASSERT_TRUE(stream.IsOpen());
        scene::Scene scene(core::DefaultAllocator(), "Read");
        render::RenderModule::AddSceneSystems(&scene);
        animation::CreateAnimationSceneSystems(&scene);
        ASSERT_EQ(scene::ReadSceneDocument(stream, scene), core::ErrorCode::Ok);
        scene::EntityHandle walker = scene.FindByPath("World/Walker");
        ASSERT_TRUE(scene.IsAlive(walker));
        // Get returns null when the entity has no such component, so the check comes before its
        // fields are read.
        animation::AnimationGraphComponent* walk = scene.GetSystem<animation::AnimationGraphStorage>()->Get(walker);
        ASSERT_NE(walk, nullptr);
        EXPECT_EQ(walk->rootMotion, animation::RootMotionMode::Entity);
        EXPECT_EQ(walk->graph.Id(), kWalkerGraphId);
        // The loaded assets as their factories build them from the written sources.
        core::Ref<animation::Skeleton> skeleton = core::MakeRef<animation::Skeleton>(core::DefaultAllocator());
        WalkerSkeleton().BuildSkeleton(*skeleton);
        // The graph as its factory builds it, with a manager that serves the two clips.
        core::Ref<animation::AnimationClip> clip = core::MakeRef<animation::AnimationClip>(core::DefaultAllocator());
        ASSERT_TRUE(WalkerWalk().BuildClip(*clip));
        core::Ref<animation::AnimationClip> idle = core::MakeRef<animation::AnimationClip>(core::DefaultAllocator());
        ASSERT_TRUE(WalkerIdle().BuildClip(*idle));
        core::Ref<animation::AnimationGraph> graph = core::MakeRef<animation::AnimationGraph>(core::DefaultAllocator());
        // Made without a catalog, so it cannot load the two clips that the graph names. BuildGraph
        // still needs a manager to be called.
        resource::ResourceManager manager(core::DefaultAllocator(), nullptr, nullptr);
        WalkerGraph().BuildGraph(manager, *graph);
        ASSERT_EQ(graph->Layers().Size(), 1u);
        // The one state of the one layer has the blend as its node. The kind is checked on the
        // next line, before the entries are used.
        auto* blend = static_cast<animation::BlendNode1D*>(graph->Layers()[0]->State(0)->Node());
        ASSERT_EQ(blend->Kind(), animation::kNodeBlend1D);
        ASSERT_EQ(blend->Entries().Size(), 2u);
        // No catalog: put the clips the entries name in place by hand.
        const_cast<animation::BlendEntry1D&>(blend->Entries()[0]).clip = idle.Get();
        // The entries come back read-only, hence the const_cast. Entry 0 is the idle and entry 1
        // the walk, in WalkerGraph's order; swapped, the Walker would stand still at speed 1.
        const_cast<animation::BlendEntry1D&>(blend->Entries()[1]).clip = clip.Get();
        // Sets the objects directly in the component's references, in place of the loading that
        // the player would do.
        walk->skeleton.SetObject(skeleton);
        walk->graph.SetObject(graph);
        // Nothing is animated before the scene plays; the start position is taken right after,
        // before the first update.
        scene.SetPlaying(true);
        core::Float3 start = scene.GetWorldPosition(walker);
        // The distance on the ground from the start. Height is left out, as in the Walker's own
        // script.
        auto walked = [&] {
            core::Float3 now = scene.GetWorldPosition(walker);
            return std::sqrt((now.x - start.x) * (now.x - start.x) + (now.z - start.z) * (now.z - start.z));
        };
        // Stepped at 1/60 s (1.25 m/s): short of 1 m after 47 frames, past it after 49.
        for (int frame = 0; frame < 47; ++frame)
            scene.Update(1.0f / 60.0f);
        // 47 / 60 * 1.25 = 0.979 m. Frame 48 would be exactly 1 m, where rounding could decide
        // either way, so the test measures at 47 and 49 and leaves it out.
        EXPECT_LT(walked(), 0.99f);
        scene.Update(1.0f / 60.0f);
        scene.Update(1.0f / 60.0f);
        EXPECT_GE(walked(), 1.0f);
        // 49 / 60 * 1.25 = 1.0208 m: not only past the metre but at the speed of the clip, to
        // within a millimetre.
        EXPECT_NEAR(walked(), 49.0f / 60.0f * kWalkerStride, 1e-3f);
        scene::SkinPose pose;
        EXPECT_TRUE(scene.GetSystem<animation::AnimationGraphStorage>()->GetSkinPose(walker, pose));
        // The pose has one entry for each of the three bones, so the graph animates the skeleton
        // as well as moving the entity.
        EXPECT_EQ(pose.count, 3u);
    }

    // Like the Walker's test, for the door. Only the animation systems are set up, which is enough
    // as the door draws nothing and its script is not needed.
    TEST(SampleProject, TheDoorReadBackOpensToTwoInOneSecond)
    {
        core::FileStream stream((SampleDir() + "/Content/Scenes/Main.scene.data").c_str(), core::FileMode::Read);
        ASSERT_TRUE(stream.IsOpen());
        scene::Scene scene(core::DefaultAllocator(), "Read");
        animation::CreateAnimationSceneSystems(&scene);
        ASSERT_EQ(scene::ReadSceneDocument(stream, scene), core::ErrorCode::Ok);
        scene::EntityHandle door = scene.FindByPath("Door");
        ASSERT_TRUE(scene.IsAlive(door));
        animation::PropertyAnimatorComponent* open = scene.GetSystem<animation::PropertyAnimatorStorage>()->Get(door);
        ASSERT_NE(open, nullptr);
        EXPECT_EQ(open->clip.Id(), kDoorClipId);
        EXPECT_EQ(open->loopMode, animation::PropertyLoopMode::Once);
        core::Ref<animation::PropertyAnimationClipResource> clip =
            core::MakeRef<animation::PropertyAnimationClipResource>(core::DefaultAllocator());
        // The clip is built from DoorOpen, not loaded, and put into the component below.
        clip->FromSource(DoorOpen());
        open->clip.SetObject(clip);
        scene.SetPlaying(true);
        for (int frame = 0; frame < 30; ++frame)
            scene.Update(1.0f / 60.0f);
        // After 30 steps, half a second, the straight line from 0 to 2 is at 1.
        EXPECT_NEAR(scene.GetWorldPosition(door).x, 1.0f, 1e-4f);
        for (int frame = 0; frame < 90; ++frame)
            scene.Update(1.0f / 60.0f);
        // 120 steps make 2 s, twice the clip's length. The value is compared exactly, because at
        // the end the last key's value itself should stand and not a sum of steps.
        EXPECT_EQ(scene.GetWorldPosition(door).x, 2.0f);
        EXPECT_FALSE(open->IsPlaying());
    }

    // The Navigator's way round the block on the written zone: complete, with a corner or more, and
    // within the 8 units that keep it inside the CI run.
    TEST(SampleProject, TheNavigatorsPathRoundTheBlockIsComplete)
    {
        // Takes the Navigator's place from the stored scene and the mesh from the stored cooked
        // zone, so the two files are tested together. No agent is moved; the path is asked for
        // directly.
        core::FileStream stream((SampleDir() + "/Content/Scenes/Main.scene.data").c_str(), core::FileMode::Read);
        ASSERT_TRUE(stream.IsOpen());
        scene::Scene scene(core::DefaultAllocator(), "Read");
        render::RenderModule::AddSceneSystems(&scene);
        navigation::SetupNavigationScene(&scene);
        ASSERT_EQ(scene::ReadSceneDocument(stream, scene), core::ErrorCode::Ok);
        scene::EntityHandle navigator = scene.FindByPath("World/Navigator");
        scene::EntityHandle zoneEntity = scene.FindByPath("World/NavZone");
        ASSERT_TRUE(scene.GetSystem<navigation::NavAgentStorage>()->Has(navigator));
        navigation::NavMeshZoneComponent* zone = scene.GetSystem<navigation::NavZoneStorage>()->Get(zoneEntity);
        ASSERT_NE(zone, nullptr);
        // The zone component has to name the asset that is loaded by the same id further down.
        EXPECT_EQ(zone->zone.Id(), kNavZoneId);

        // Comes before the catalog, which looks at the types of the assets it finds.
        navigation::RegisterNavigationTypes();
        core::DirectoryFileSystem cookedFiles((SampleDir() + "/Cooked").c_str());
        core::AssetCatalog catalog(core::DefaultAllocator(), &cookedFiles, core::SerializerFactory(&core::BinarySerializerFactory),
                                   ".rasset", core::FactoryRegistry::Get(), core::TypeRegistry::Get());
        core::AssetEntry* entry = catalog.FindByGuid(kNavZoneId);
        ASSERT_NE(entry, nullptr);
        core::Ref<core::ISerializable> document = entry->LoadDocument();
        // Makes the runtime zone from the stored document; the check after it also covers a
        // document that did not give one.
        core::Ref<navigation::NavigationZoneResource> resource =
            navigation::MakeNavigationZone(core::DefaultAllocator(), document.Get());
        ASSERT_TRUE(resource && resource->HasNavMesh());
        // The query works on the zone's mesh, which the resource keeps alive through the rest of
        // the test.
        navigation::NavQuery query(core::DefaultAllocator(), resource->Holder());
        navigation::NavMeshPath path;
        ASSERT_EQ(query.FindPath(scene.GetWorldPosition(navigator), kNavigatorTarget, path), core::ErrorCode::Ok);
        EXPECT_TRUE(path.complete);
        // Start, end and at least one corner. Two points would be the straight line, which leads
        // through the block.
        ASSERT_GE(path.points.Size(), 3u);
        // Adds up the pieces between neighbouring points. The straight way is 6 units; round the
        // block's corners, by (-1, 2) and (1, 2), it is about 6.5, and the agent's distance from
        // the wall adds a little, so 8 leaves some room.
        f32 length = 0.0f;
        for (usize i = 1; i < path.points.Size(); ++i)
            length += core::Float3::Distance(path.points[i - 1], path.points[i]);
        EXPECT_LE(length, 8.0f);
    }

    // Every asset of the Demo has an id of its own, which only its cooked form (at the same path)
    // shares: the player finds an id in the cooked assets before the written ones, so a behaviour
    // whose script had the id of a cooked animation graph was handed the graph and never started.
    TEST(SampleProject, EveryAssetHasAnIdOfItsOwn)
    {
        // The two halves of a sample differ in folder, file form and ending; the catalogs are
        // opened accordingly.
        struct Stored
        {
            const char* folder;
            bool binary;
            const char* extension;
        };
        const Stored stores[] = {{"Content", false, ".xasset"}, {"Cooked", true, ".rasset"}};
        // Maps an id to the path of the first asset that had it. It is shared by both rounds, so
        // an id in Cooked is also compared with those in Content.
        std::map<std::pair<u64, u64>, std::string> owners;
        for (const Stored& stored : stores)
        {
            core::DirectoryFileSystem fs((SampleDir() + "/" + stored.folder).c_str());
            core::AssetCatalog catalog(core::DefaultAllocator(), &fs,
                                       stored.binary ? core::SerializerFactory(&core::BinarySerializerFactory)
                                                     : core::SerializerFactory(&xml::XmlSerializerFactory),
                                       stored.extension, core::FactoryRegistry::Get(), core::TypeRegistry::Get());
            // Walks through the folders with a list of those still to visit, so it needs no
            // recursion. The order does not matter for the result.
            std::vector<const core::AssetFolder*> folders{&catalog.Root()};
            while (!folders.empty())
            {
                const core::AssetFolder* folder = folders.back();
                folders.pop_back();
                for (const core::AssetFolder* sub : folder->Subfolders())
                    folders.push_back(sub);
                for (const core::AssetEntry* asset : folder->Assets())
                {
                    // Folder and name without the ending, so "Input/Default" is the same in both
                    // forms of the input map.
                    const core::WideString path = asset->BasePath();
                    const std::string name(path.CStr(), path.Size());
                    // emplace does not replace an entry that is there: added tells whether the id
                    // is new, and owner is the asset that had it first.
                    const auto [owner, added] = owners.emplace(std::make_pair(asset->Guid().high, asset->Guid().low), name);
                    // An id may come again only at the same path, which is the case of an asset
                    // and its cooked form. Anything else is reported with both names.
                    EXPECT_TRUE(added || owner->second == name)
                        << stored.folder << "/" << name << " has the id of " << owner->second;
                }
            }
        }
        // Guards against a test that passes because the catalogs found nothing.
        EXPECT_GE(owners.size(), 20u);
    }

    // The scene's entities have ids of their own as well: an entity given another's id takes its
    // place among the ids, and references by id reach only one of them.
    TEST(SampleProject, EveryEntityOfTheSceneHasAnIdOfItsOwn)
    {
        // The scenes are built here and not read from disk, so a repeated id is found before the
        // sample is written again. The Gallery is not among them.
        const struct
        {
            std::string text;
            const char* name;
        } scenes[] = {{SceneSidecar(false), "Main"}, {SceneSidecar(true), "Main (Luau)"}, {ShowcaseSidecar(), "Showcase"}};
        for (const auto& scene : scenes)
        {
            // Looks for ids in the saved text itself. Building a scene from it would hide the
            // case, since two entities with one id end up sharing a place there.
            const std::string key = "<string name=\"id\">";
            std::map<std::string, int> ids;
            // Counts how often each id comes up; the text after the key is cut at the fixed length
            // of a written id.
            for (usize at = scene.text.find(key); at != std::string::npos; at = scene.text.find(key, at + key.size()))
                ++ids[scene.text.substr(at + key.size(), core::Guid::kTextLength)];
            // A lower limit, so that a change of the text's form, which would make the search find
            // nothing, does not pass unnoticed.
            EXPECT_GE(ids.size(), 14u) << scene.name;
            for (const auto& [id, count] : ids)
                EXPECT_EQ(count, 1) << id << " in " << scene.name;
        }
    }

    // The map uses the shell's own key numbers, here 65 for Space. The test goes the other way
    // round, from the keyboard's scan code 44 through the shell's conversion, so a change of the
    // shell's numbers shows up in the stored maps.
    TEST(SampleProject, JumpIsTheSpaceBarInBothStoredMaps)
    {
        // The USB usage number of the space bar, which the shell turns into its key number.
        constexpr i32 kSpaceScancode = 44;
        input::RegisterInputTypes();
        struct Stored
        {
            const char* folder;
            bool binary;
            const char* extension;
        };
        // Both forms are checked, because the player prefers the cooked map while the one in
        // Content is the source.
        const Stored maps[] = {{"Content", false, ".xasset"}, {"Cooked", true, ".rasset"}};
        for (const Stored& stored : maps)
        {
            core::DirectoryFileSystem fs((SampleDir() + "/" + stored.folder).c_str());
            core::AssetCatalog catalog(core::DefaultAllocator(), &fs,
                                       stored.binary ? core::SerializerFactory(&core::BinarySerializerFactory)
                                                     : core::SerializerFactory(&xml::XmlSerializerFactory),
                                       stored.extension, core::FactoryRegistry::Get(), core::TypeRegistry::Get());
            // Loads by id in each catalog on its own, not through the layered one, which would
            // give the cooked map for both.
            core::Ref<core::ISerializable> document = catalog.LoadByGuid(kInputMapId);
            auto* map = dynamic_cast<input::InputMapResource*>(document.Get());
            ASSERT_NE(map, nullptr) << stored.folder;
            ASSERT_EQ(map->Sets().Size(), 1u) << stored.folder;
            // Jump is the first action that InputMap adds. The reference points into the loaded
            // map, which document keeps alive.
            const input::InputAction& jump = map->Sets()[0].actions[0];
            EXPECT_EQ(jump.name.View(), core::StringView("Jump")) << stored.folder;
            ASSERT_EQ(jump.bindings.Size(), 1u) << stored.folder;
            EXPECT_EQ(static_cast<i32>(jump.bindings[0].code), shell::detail::KeyCodeFromScancode(kSpaceScancode))
                << stored.folder;
        }
    }
} // namespace

namespace
{
    // The sample's catalogs and resource manager as the player sets them up: the linked modules'
    // types and factories, cooked assets in front of the sources the factories accept.
    struct PlayerLoading
    {
        // When the body runs, the members below are already there, in the order they are declared:
        // types, file systems, catalogs, factories, manager and scene. The body then connects
        // them.
        PlayerLoading()
        {
            // Collects the factories of the linked modules and makes them known to the manager.
            // This has to be done before anything is loaded through it.
            player::ModuleRegistry::ModuleSet().AddFactoriesTo(factories, core::DefaultAllocator(), resource::FactoryServices());
            factories.RegisterWith(resources);
            // Content is used only for types whose factory can read source assets; for the others
            // the cooked form is the one to load. The lambda keeps a pointer to this object, so it
            // must not be moved or copied.
            catalog.SetFilter([this](core::StringView typeNamespace, core::StringView typeName) {
                return resources.AcceptsSource(typeNamespace, typeName);
            });
            // Gives the scene the storages of the linked modules, without which the components in
            // the file would have no place to go.
            player::ModuleRegistry::AttachModules(&scene);
        }

        // Reads the startup scene into `scene` (found by id in the source catalog, as the player
        // finds scenes); false with a test failure when it does not read.
        bool LoadStartupScene()
        {
            // Searched in Content and not in the layered catalog. EXPECT and a return are used in
            // place of ASSERT, because the function returns a value.
            core::AssetEntry* entry = content.FindByGuid(kSceneId);
            EXPECT_NE(entry, nullptr);
            if (entry == nullptr)
                return false;
            // Reads the entities and components. Resources are not loaded yet; a test does that
            // itself with scene.LoadResources when it needs them.
            const core::ErrorCode read = scene::LoadSceneStream(*entry, scene);
            EXPECT_EQ(read, core::ErrorCode::Ok);
            return read == core::ErrorCode::Ok;
        }

        // The types go first: the catalogs read each asset's type when they scan.
        static bool RegisterTypes()
        {
            // Returns a value only so that it can be called as the initializer of the first
            // member.
            player::ModuleRegistry::RegisterResourceTypes();
            player::ModuleRegistry::InitSceneModules();
            return true;
        }
        // Has to stay the first member. Members are made in the order of their declaration, and
        // this is what puts the registration before the catalogs.
        bool typesRegistered = RegisterTypes();
        // The file systems come before the catalogs that point at them, and for the same reason
        // are taken down after them.
        core::DirectoryFileSystem contentFiles{(SampleDir() + "/Content").c_str()};
        core::DirectoryFileSystem cookedFiles{(SampleDir() + "/Cooked").c_str()};
        core::AssetCatalog content{core::DefaultAllocator(), &contentFiles, core::SerializerFactory(&xml::XmlSerializerFactory),
                                   ".xasset", core::FactoryRegistry::Get(), core::TypeRegistry::Get()};
        core::AssetCatalog cooked{core::DefaultAllocator(), &cookedFiles, core::SerializerFactory(&core::BinarySerializerFactory),
                                  ".rasset", core::FactoryRegistry::Get(), core::TypeRegistry::Get()};
        // The cooked catalog is named first and therefore asked first. An id found there hides the
        // one in Content, which is why ids must not be used twice.
        core::LayeredAssetCatalog catalog{&cooked, &content};
        resource::ResourceFactorySet factories;
        // Works on the layered catalog, so a load by id finds the cooked asset when there is one.
        resource::ResourceManager resources{core::DefaultAllocator(), &catalog, nullptr};
        // Declared last, so it is taken down first, while the manager and catalogs that its
        // resources came from are still there.
        scene::Scene scene{core::DefaultAllocator(), "Main"};
    };

    // The startup scene loaded as the player loads it: the linked modules' storages, the scene
    // stream, then the resource pass through the linked modules' factories.
    TEST(SampleProject, TerrainResolvesWithItsChunksAndTheWrittenHilltop)
    {
        PlayerLoading loading;
        ASSERT_TRUE(loading.LoadStartupScene());
        scene::Scene& scene = loading.scene;
        // The resource pass: follows the ids in the components and loads what they name, here the
        // terrain with its heights, weights and textures.
        scene.LoadResources(&loading.resources);

        scene::EntityHandle ground = scene.FindByPath("World/Terrain");
        ASSERT_TRUE(scene.IsAlive(ground));
        terrain::TerrainStorage* storage = scene.GetSystem<terrain::TerrainStorage>();
        // The storage comes from the linked modules and not from the test, so a null here means
        // that the terrain module is not linked or not attached.
        ASSERT_NE(storage, nullptr);
        const terrain::TerrainComponent* component = storage->Get(ground);
        ASSERT_NE(component, nullptr);
        const terrain::TerrainResource* hills = component->Terrain();
        // Terrain() gives the loaded resource; null would mean that the id was not found or that
        // its factory failed.
        ASSERT_NE(hills, nullptr);
        const terrain::Heightfield* field = hills->heightfield.Get();
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->Size(), kHillsSize);
        // The 8 x 8 samples that HillsField marks as a hole.
        EXPECT_EQ(field->HoleCount(), 64u);
        core::Array<terrain::VegetationChunk> chunks;
        terrain::BuildVegetationChunks(*field, chunks);
        // 129 samples are 128 steps, cut into two chunks a side, so four in all. The next check
        // asks for the count a side on its own.
        EXPECT_EQ(chunks.Size(), 4u);
        EXPECT_EQ(terrain::ChunksPerSide(field->Size()), 2);
        // The stored height is rounded to the field's steps, so the 6 m are sent through the same
        // encoding before the two are compared exactly.
        EXPECT_EQ(field->SampleHeight(0.0f, 0.0f), field->DecodeHeight(static_cast<f32>(field->EncodeHeight(kHillTop))));
        ASSERT_NE(hills->weights.Get(), nullptr);
        EXPECT_EQ(hills->weights.Get()->Width(), 64);
        EXPECT_EQ(hills->palette.Size(), 2u);
        ASSERT_TRUE(hills->paletteData);
        // Both palette layers with their seven mips: 2 * 4 * 5461 bytes. The 12 bytes of the
        // sidecar's header are not counted.
        EXPECT_EQ(hills->paletteData->LayerBytes(), 43688u);
        EXPECT_EQ(hills->base.albedo.Id(), kGroundTextureId);
    }

    // The terrain's vegetation on the null device: seen from the camera, grass items in the chunks
    // within its fade distance and the three rocks; three trunks for physics, and three static
    // colliders in the physics world once it starts.
    TEST(SampleProject, TheTerrainGrowsGrassAndThreeSolidRocks)
    {
        // Goes through the same loading as the terrain test and then looks at the vegetation from
        // three sides: what is drawn, which colliders it offers and what the physics world makes
        // of them.
        PlayerLoading loading;
        ASSERT_TRUE(loading.LoadStartupScene());
        scene::Scene& scene = loading.scene;
        scene.LoadResources(&loading.resources);
        auto* vegetation = scene.GetSystem<terrain::TerrainVegetationStorage>();
        ASSERT_NE(vegetation, nullptr);
        scene::EntityHandle ground = scene.FindByPath("World/Terrain");
        const terrain::TerrainVegetationComponent* component = vegetation->Get(ground);
        ASSERT_NE(component, nullptr);
        ASSERT_EQ(component->proceduralLayers.Size(), 1u);
        ASSERT_EQ(component->propLayers.Size(), 1u);
        // The grass mesh has to be loaded, not only named, for the extraction below to draw
        // anything.
        ASSERT_NE(component->proceduralLayers[0].mesh.Get(), nullptr);

        render::ExtractFrame frame(core::DefaultAllocator());
        // Fading depends on the distance to the camera, so the frame is given the camera's world
        // position from the scene.
        frame.SetCameraPosition(scene.GetWorldPosition(scene.FindByPath("Player/Camera")));
        // Chunks are built a few at a time over several frames. The terrain has four, so 16 lets a
        // single extraction build them all.
        vegetation->SetChunkBuildsPerExtract(16);
        vegetation->Extract(frame);
        usize grass = 0, rocks = 0, grassInstances = 0;
        // Items are told apart by their mesh: the rocks use the cube, everything else here is
        // grass. Items are counted for the grass as well as instances, because one item holds many
        // cards.
        for (render::RenderItem* item : frame.Items())
        {
            const auto* instanced = static_cast<const render::InstancedRenderItem*>(item);
            // The item's flag is checked before its instance fields are used, since the list
            // itself holds plain render items.
            ASSERT_EQ(instanced->flagC, 1);
            const bool rock = instanced->mesh == component->propLayers[0].mesh.Get();
            grass += rock ? 0 : 1;
            (rock ? rocks : grassInstances) += instanced->instanceCount;
        }
        EXPECT_GT(grass, 0u);
        // A loose lower limit: the exact number depends on how the cards are scattered, but a few
        // stray ones would not be enough.
        EXPECT_GT(grassInstances, 100u);
        EXPECT_EQ(rocks, 3u);  // the three rocks, near enough to draw whole

        // The colliders that the vegetation offers to the physics, one for each rock and none for
        // the grass, whose layer sets no collision.
        core::Array<physics::StaticCollider> trunks;
        ASSERT_TRUE(vegetation->GetColliders(&scene, trunks));
        ASSERT_EQ(trunks.Size(), 3u);
        for (const physics::StaticCollider& trunk : trunks)
        {
            // The layer's radius and height times the rock's scale of 0.8, which is 0.32 and 0.64
            // m.
            EXPECT_FLOAT_EQ(trunk.radius, 0.4f * 0.8f);
            EXPECT_FLOAT_EQ(trunk.height, 0.8f * 0.8f);
        }
        physics::PhysicsSceneSystem* physicsSystem = scene.GetSystem<physics::PhysicsSceneSystem>();
        ASSERT_NE(physicsSystem, nullptr);
        // Creates the physics world with all the scene's bodies. The number of bodies is noted
        // while it runs, because the world ends with Stop.
        physicsSystem->Start();
        ASSERT_NE(physicsSystem->World(), nullptr);
        const u32 withTrunks = physicsSystem->World()->GetBodyCount();
        physicsSystem->Stop();
        // The physics finds colliders through this interface and not through the storage's type;
        // the call shows that the way round gives a result as well.
        auto* source = static_cast<physics::StaticColliderSource*>(vegetation->QueryColliderSource());
        core::Array<physics::StaticCollider> again;
        EXPECT_TRUE(source->GetColliders(&scene, again));
        // The pointer is let go before the component is changed through Get, so nothing below
        // reads the layers through the older, read-only view.
        component = nullptr;
        // Without the rocks' collision the same start makes three bodies fewer.
        vegetation->Get(ground)->propLayers[0].collisionRadius = 0.0f;
        // Started a second time with the rocks' radius at 0, which switches their collision off.
        // Everything else is unchanged, so the difference in bodies is the three trunks.
        physicsSystem->Start();
        EXPECT_EQ(withTrunks - physicsSystem->World()->GetBodyCount(), 3u);
        physicsSystem->Stop();
    }

    // The crates' material names the checker texture in its albedo slot and the ground's names
    // none, so that the crates are drawn checkered on the plain ground.
    TEST(SampleProject, TheCrateMaterialNamesTheCheckerForItsAlbedo)
    {
        // Only the catalogs are used here: the materials are read as stored documents, without a
        // scene and without building textures.
        PlayerLoading loading;
        // The crate and the texture it should name, and the ground with an empty id for "names
        // none".
        const struct
        {
            core::Guid material;
            core::Guid albedo;
        } rows[] = {{kCrateMaterialId, kCheckerTextureId}, {kGroundMaterialId, core::Guid()}};
        for (const auto& row : rows)
        {
            core::AssetEntry* entry = loading.cooked.FindByGuid(row.material);
            ASSERT_NE(entry, nullptr);
            core::Ref<core::ISerializable> document = entry->LoadDocument();
            const auto* source = core::Cast<materials::MaterialSource>(document.Get());
            ASSERT_NE(source, nullptr);
            // Starts empty, so a material without an "AlbedoMap" slot compares equal to the empty
            // id expected for the ground.
            core::Guid albedo;
            // Slots and ids are separate lists, so the loop ends with the shorter one. The id
            // belongs to the slot at the same index.
            for (usize i = 0; i < source->textureSlots.Size() && i < source->textureIds.Size(); ++i)
                if (source->textureSlots[i] == "AlbedoMap")
                    albedo = source->textureIds[i];
            EXPECT_EQ(albedo, row.albedo);
        }
    }

    // The startup scene loaded as the player loads it, prefab instances built, then extracted:
    // the two crates, the ground and the Walker draw, and of the two lights the first is the sun
    // (it casts shadows) and the lamp is a point light.
    TEST(SampleProject, TheSceneExtractsTwoCratesTheGroundTheWalkerTheSunAndTheLamp)
    {
        PlayerLoading loading;
        ASSERT_TRUE(loading.LoadStartupScene());
        scene::Scene& scene = loading.scene;
        // Builds the two crates from their records. It comes before LoadResources, so that the
        // mesh and material named in the new entities are loaded in the same pass.
        scene::InstantiatePendingPrefabs(scene, &loading.resources);
        scene.LoadResources(&loading.resources);

        render::ExtractFrame frame(core::DefaultAllocator());
        render::ExtractWorkers workers(core::DefaultAllocator());
        // One worker is enough here; the test is about what is extracted, not how fast.
        workers.EnsureWorkers(1);
        // Covers mesh components. The fountain, the grass and the GUI are drawn through other
        // paths and do not count in the four items below.
        render::ExtractMeshes(&scene, frame, workers);
        render::ExtractLights(&scene, frame);
        // Two crates, the ground and the Walker. Hero, Watcher, Stander and Sword have no mesh,
        // and neither has the crate's lid.
        EXPECT_EQ(frame.Items().Size(), 4u);
        // The sun is checked through the frame's Sun(), the lamp as the second entry of the list;
        // the order is the one the lights were added in.
        ASSERT_EQ(frame.Lights().Size(), 2u);
        EXPECT_TRUE(frame.Sun().hasSun);
        EXPECT_EQ(frame.Lights()[1].type, 1.0f) << "the lamp is a point light";
    }

    // The GUI's icon loads through the player's "vg" group and parses into a picture.
    TEST(SampleProject, TheIconLoadsAsAVectorImageAndParses)
    {
        // Loads through the manager and its factories, so it also shows that the linked modules
        // include the one for vector images.
        PlayerLoading loading;
        core::Ref<resource::ResourceHandle> handle = loading.resources.Load(*core::TypeInfoOf<vg::VectorImage>(), kIconId);
        ASSERT_TRUE(handle);
        // Gives null when the loaded object is of another type.
        const vg::VectorImage* icon = core::Cast<vg::VectorImage>(handle->Instance());
        ASSERT_NE(icon, nullptr);
        // The asset holds the SVG's text; parsing is a step of its own, done here to show that the
        // stored text is a valid picture.
        core::Result<core::Ref<vg::VectorPicture>> picture = vg::ParseSvg(icon->svg.View());
        ASSERT_TRUE(picture.HasValue());
        EXPECT_EQ(picture.Value()->width, 24.0f);
        // The circle and the tick; the gradient is a definition and is counted on its own below.
        EXPECT_EQ(picture.Value()->nodes.Size(), 2u);
        EXPECT_EQ(picture.Value()->gradients.Size(), 1u);
    }
} // namespace
