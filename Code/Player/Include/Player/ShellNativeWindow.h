#pragma once
// ShellNativeWindow: lets a render window read a shell window (native handles, sizes, minimised)
// without the graphics device layer knowing the shell.

#include "Rhi/GraphicsDevice.h"

namespace shell
{
    class ShellWindow;
}

namespace player
{
    struct RenderWindowDesc;

    // Answers the render window's questions from one shell window (borrowed; must outlive this).
    class ShellNativeWindow final : public rhi::NativeWindow
    {
    public:
        explicit ShellNativeWindow(shell::ShellWindow* window) : m_window(window) {}

        rhi::NativeWindowHandle NativeHandle() override;
        u32 Width() override;
        u32 Height() override;
        u32 PixelWidth() override;
        u32 PixelHeight() override;
        bool IsMinimized() override;

        shell::ShellWindow* Window() const { return m_window; }

    private:
        shell::ShellWindow* m_window;
    };

    // The swap-chain settings a render window is made with from the application's description.
    rhi::SwapChainSettings SwapChainSettingsOf(const RenderWindowDesc& desc);
} // namespace player
