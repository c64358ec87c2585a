/*
 * Adapts the shell's window and the player's window description to the types the rendering layer
 * expects. Each query is forwarded to m_window when it is made, so a resize shows at the next call
 * and the shell window must outlive its use here.
 */
#include "Player/ShellNativeWindow.h"

#include "Player/App.h"
#include "Shell/ShellWindow.h"

namespace player
{
    namespace
    {
        // Sizes the shell reports as negative have no pixels.
        u32 Size(i32 value) { return value > 0 ? static_cast<u32>(value) : 0; }
    } // namespace

    rhi::NativeWindowHandle ShellNativeWindow::NativeHandle()
    {
        shell::NativeWindowHandle native = m_window->NativeHandle();
        rhi::NativeWindowHandle handle;
        // The number is passed on unchanged, so the shell's window system values must agree with
        // what the rendering layer reads from kind.
        handle.kind = static_cast<u8>(native.system);
        handle.display = native.display;
        handle.window = native.window;
        return handle;
    }

    u32 ShellNativeWindow::Width() { return Size(m_window->Width()); }
    u32 ShellNativeWindow::Height() { return Size(m_window->Height()); }
    u32 ShellNativeWindow::PixelWidth() { return Size(m_window->PixelWidth()); }
    u32 ShellNativeWindow::PixelHeight() { return Size(m_window->PixelHeight()); }
    bool ShellNativeWindow::IsMinimized() { return m_window->IsMinimized(); }

    rhi::SwapChainSettings SwapChainSettingsOf(const RenderWindowDesc& desc)
    {
        rhi::SwapChainSettings settings;
        // Format and present mode are cast without a range check; the description must hold valid
        // enumerator values.
        settings.format = static_cast<rhi::TextureFormat>(desc.format);
        settings.imageCount = desc.imageCount;
        settings.presentMode = static_cast<rhi::PresentMode>(desc.presentMode);
        settings.preRotate = desc.allowPreRotation;
        return settings;
    }
} // namespace player
