/*
 * Brings up Vulkan for the device layer and hands out its adapters and window surfaces.
 * CreateBackend allocates the backend and runs CreateInstance, which loads the loader's global
 * functions, picks layers and extensions, creates the instance, loads the instance functions and
 * then builds the adapter list; each step relies on the one before it. Later calls work through
 * m_api and m_instance, which that path has filled. Shutdown takes things down in reverse order
 * and resets what it destroyed, so the failure path, destroy and the destructor can each run it.
 */
#include "Rhi/Messages.h"
#include "VkAdapter.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace rhi::vulkan
{
    namespace
    {
        constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";

        // The window-system structures, declared here so that no window-system header is needed:
        // they match VkXlibSurfaceCreateInfoKHR and VkWaylandSurfaceCreateInfoKHR field for field.
        struct XlibSurfaceInfo
        {
            // The driver side reads these bytes as its own structure, so the order and the types
            // of the fields must stay as they are.
            VkStructureType sType;
            const void* pNext;
            VkFlags flags;
            void* display;
            // Xlib window ids are unsigned long, which is why this is an integer and not a pointer
            // like the Wayland surface below.
            unsigned long window;
        };
        struct WaylandSurfaceInfo
        {
            VkStructureType sType;
            const void* pNext;
            VkFlags flags;
            void* display;
            void* surface;
        };
        using CreateXlibSurface = VkResult(VKAPI_PTR*)(VkInstance, const XlibSurfaceInfo*, const VkAllocationCallbacks*,
                                                        VkSurfaceKHR*);
        using CreateWaylandSurface = VkResult(VKAPI_PTR*)(VkInstance, const WaylandSurfaceInfo*,
                                                           const VkAllocationCallbacks*, VkSurfaceKHR*);

        // Compares whole names, case included; an empty layer list gives false.
        bool HasLayer(const VkApi& api, const char* name)
        {
            core::Array<VkLayerProperties> layers = EnumerateList<VkLayerProperties>(
                [&](u32* count, VkLayerProperties* records) { return api.vkEnumerateInstanceLayerProperties(count, records); });
            for (const VkLayerProperties& layer : layers)
                if (std::strcmp(layer.layerName, name) == 0)
                    return true;
            return false;
        }

        core::Array<VkExtensionProperties> InstanceExtensions(const VkApi& api)
        {
            // The null layer name asks for what the loader, the drivers and the implicit layers
            // offer. Extensions that an explicitly enabled layer brings along are not in this
            // list.
            return EnumerateList<VkExtensionProperties>([&](u32* count, VkExtensionProperties* records) {
                return api.vkEnumerateInstanceExtensionProperties(nullptr, count, records);
            });
        }

        bool Lists(const core::Array<VkExtensionProperties>& extensions, const char* name)
        {
            for (const VkExtensionProperties& extension : extensions)
                if (std::strcmp(extension.extensionName, name) == 0)
                    return true;
            return false;
        }
    } // namespace

    ErrorCode CreateBackend(const GraphicsDeviceOptions& options, Backend** out, core::Allocator* allocator)
    {
        *out = nullptr;
        // The allocator goes in twice: once to place the object and once for the constructor,
        // which keeps it for the adapters and surfaces made later.
        VkBackend* backend = NewObject<VkBackend>(allocator, allocator);
        if (backend == nullptr)
            return ErrorCode::OutOfMemory;
        ErrorCode result = backend->CreateInstance(options.validation);
        if (result != ErrorCode::Ok)
        {
            // CreateInstance can fail with the instance already made, for example when
            // LoadInstance misses a function, so it has to be taken down here. The destructor runs
            // Shutdown again and then finds null handles and empty lists.
            backend->Shutdown();
            DeleteObject(allocator, backend);
            return result;
        }
        *out = backend;
        return ErrorCode::Ok;
    }

    VkBackend::VkBackend(core::Allocator* allocator) : m_allocator(allocator) {}

    VkBackend::~VkBackend() { Shutdown(); }

    Span<Adapter* const> VkBackend::enumerateAdapters()
    {
        // The span points into m_sortedAdapters: it holds until Shutdown clears that list, and the
        // adapters remain the backend's property.
        return Span<Adapter* const>(m_sortedAdapters.Data(), m_sortedAdapters.Size());
    }

    void VkBackend::destroy()
    {
        // Copied to a local because the member goes away with the object being deleted.
        core::Allocator* allocator = m_allocator;
        Shutdown();
        DeleteObject(allocator, this);
    }

    ErrorCode VkBackend::CreateInstance(bool validationRequested)
    {
        if (!m_api.LoadGlobal())
        {
            RhiLogErrorText("VkBackend: the Vulkan loader (libvulkan.so.1) is not available");
            return ErrorCode::Unknown;
        }

        bool validation = false;
        if (validationRequested)
        {
            // Asking for a layer that is not installed would make vkCreateInstance fail as a
            // whole, so the request is dropped and the run continues without it.
            validation = HasLayer(m_api, kValidationLayer);
            if (!validation)
                RhiLogText(RhiMessageSeverity::Info, "[Vulkan] validation was asked for, but VK_LAYER_KHRONOS_validation "
                                                     "is not installed: running without it");
        }
        // Holds what is really switched on, which can differ from validationRequested.
        m_validation = validation;
        // Straight to standard error, past any host callback, in the log's line form.
        std::fputs(validation ? "[Info] Vulkan: validation layers: ENABLED - this build has device validation enabled, which "
                                "is known to be slow. For real numbers run a Release build with device validation off "
                                "(without --gpu-validation, or with --no-gpu-validation).\n"
                              : "[Info] Vulkan: validation layers: DISABLED\n",
                   stderr);

        VkApplicationInfo application{};
        application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        application.pApplicationName = "RezirivadUzadod";
        application.applicationVersion = VK_MAKE_API_VERSION(0, 1, 0, 0);
        application.pEngineName = "RezirivadUzadod";
        application.engineVersion = VK_MAKE_API_VERSION(0, 1, 0, 0);
        // Version 1.3 has synchronization2 and dynamic rendering in its core; the command encoders
        // record with vkCmdPipelineBarrier2 and vkCmdBeginRendering, so a lower version would not
        // do.
        application.apiVersion = VK_API_VERSION_1_3;

        // The surface kinds this platform can present to, whichever the loader offers.
        core::Array<VkExtensionProperties> available = InstanceExtensions(m_api);
        // Four slots for the four possible pushes below: surface, Xlib, Wayland and debug utils.
        // One more extension needs a larger array.
        const char* extensions[4];
        u32 extensionCount = 0;
        // Pushed without a look at the list: where it is not offered, vkCreateInstance fails and
        // the error is reported below.
        extensions[extensionCount++] = VK_KHR_SURFACE_EXTENSION_NAME;
        if (Lists(available, "VK_KHR_xlib_surface"))
            extensions[extensionCount++] = "VK_KHR_xlib_surface";
        if (Lists(available, "VK_KHR_wayland_surface"))
            extensions[extensionCount++] = "VK_KHR_wayland_surface";
        // The validation layer brings this extension itself, and InstanceExtensions does not list
        // layer extensions, hence the request with validation on even when it is not listed.
        // Without validation it still serves the debug labels of the command encoder.
        if (validation || Lists(available, VK_EXT_DEBUG_UTILS_EXTENSION_NAME))
            extensions[extensionCount++] = VK_EXT_DEBUG_UTILS_EXTENSION_NAME;

        VkInstanceCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        info.pApplicationInfo = &application;
        info.enabledExtensionCount = extensionCount;
        info.ppEnabledExtensionNames = extensions;
        info.enabledLayerCount = validation ? 1 : 0;
        info.ppEnabledLayerNames = validation ? &kValidationLayer : nullptr;
        VkResult result = m_api.vkCreateInstance(&info, nullptr, &m_instance);
        if (result != VK_SUCCESS)
        {
            // Reset so that Shutdown does not try to destroy an instance that was not created.
            m_instance = VK_NULL_HANDLE;
            RhiLogError("VkBackend: vkCreateInstance failed (%d)", static_cast<int>(result));
            return ErrorCode::Unknown;
        }
        const char* missing = nullptr;
        // From here on a failure leaves m_instance set; CreateBackend then has it destroyed
        // through Shutdown.
        if (!m_api.LoadInstance(m_instance, &missing))
        {
            RhiLogError("VkBackend: the Vulkan loader lacks %s", missing);
            return ErrorCode::Unknown;
        }
        // A null messenger is accepted: the backend then runs without a callback for the layer's
        // messages.
        if (validation)
            m_messenger = CreateDebugMessenger(m_api, m_instance);
        // Needs the functions that LoadInstance filled in. A machine without Vulkan devices still
        // gets a working backend with an empty adapter list.
        EnumerateAdapters();
        initialized = true;
        return ErrorCode::Ok;
    }

    VkDebugUtilsMessengerEXT VkBackend::CreateDebugMessenger(const VkApi& api, VkInstance instance)
    {
        // An extension function, so it is looked up by name on the instance; null means the
        // extension is not there.
        auto create = api.Lookup<PFN_vkCreateDebugUtilsMessengerEXT>(instance, "vkCreateDebugUtilsMessengerEXT");
        if (create == nullptr)
            return VK_NULL_HANDLE;
        VkDebugUtilsMessengerCreateInfoEXT info{};
        info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
        // Info and verbose messages are not subscribed, which matches the two cases that
        // DebugCallback handles.
        info.messageSeverity =
            VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
        info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                           VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
        info.pfnUserCallback = &VkBackend::DebugCallback;
        VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
        if (create(instance, &info, nullptr, &messenger) != VK_SUCCESS)
            return VK_NULL_HANDLE;
        return messenger;
    }

    VkBool32 VKAPI_PTR VkBackend::DebugCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                VkDebugUtilsMessageTypeFlagsEXT,
                                                const VkDebugUtilsMessengerCallbackDataEXT* data, void*)
    {
        // A missing message becomes an empty string, since passing null to %s is undefined.
        const char* text = data != nullptr && data->pMessage != nullptr ? data->pMessage : "";
        // Errors are tested first and go to standard error as well as the log; warnings take the
        // same two ways, but enter the log at info level.
        if ((severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) != 0)
        {
            std::fprintf(stderr, "[Vulkan ERROR] %s\n", text);
            RhiLogError("[Vulkan ERROR] %s", text);
        }
        else if ((severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) != 0)
        {
            std::fprintf(stderr, "[Vulkan WARN] %s\n", text);
            RhiLogInfo("[Vulkan WARN] %s", text);
        }
        // VK_FALSE lets the Vulkan call that raised the message go on; VK_TRUE would abort it.
        return VK_FALSE;
    }

    void VkBackend::EnumerateAdapters()
    {
        core::Array<VkPhysicalDevice> handles = EnumerateList<VkPhysicalDevice>(
            [&](u32* count, VkPhysicalDevice* records) { return m_api.vkEnumeratePhysicalDevices(m_instance, count, records); });
        if (handles.IsEmpty())
            return;
        for (VkPhysicalDevice handle : handles)
        {
            // Each adapter gets a pointer to m_api, so it must not outlive the backend.
            VkAdapterImpl* adapter = NewObject<VkAdapterImpl>(m_allocator, &m_api, handle, m_instance, m_allocator);
            if (adapter == nullptr)
                continue;
            // Both lists hold the same pointers: m_adapters owns them in the driver's order, while
            // m_sortedAdapters is the ordered view given to callers. Deleting through both would
            // free each adapter twice.
            m_adapters.PushBack(adapter);
            m_sortedAdapters.PushBack(adapter);
        }
        SortAdaptersByType(m_sortedAdapters);
    }

    ErrorCode VkBackend::createSurface(void* windowHandle, void* secondHandle, Surface** out, u32 windowSystemKind)
    {
        *out = nullptr;
        if (windowHandle == nullptr)
        {
            RhiLogErrorText("VkBackend: window handle is null");
            return ErrorCode::InvalidArgument;
        }
        VkSurfaceKHR surface = VK_NULL_HANDLE;
        // Start value for the case that the create function is not found: the call is then skipped
        // and the shared check below reports this code.
        VkResult result = VK_ERROR_EXTENSION_NOT_PRESENT;
        const char* function = nullptr;
        if (windowSystemKind == 2)
        {
            function = "vkCreateXlibSurfaceKHR";
            auto create = m_api.Lookup<CreateXlibSurface>(m_instance, function);
            XlibSurfaceInfo info{};
            info.sType = static_cast<VkStructureType>(1000004000); // VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR
            info.display = secondHandle;
            // For Xlib the window id itself travels in the pointer argument, so it is turned back
            // into an integer and not dereferenced.
            info.window = static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(windowHandle));
            if (create != nullptr)
                result = create(m_instance, &info, nullptr, &surface);
        }
        else if (windowSystemKind == 3)
        {
            function = "vkCreateWaylandSurfaceKHR";
            auto create = m_api.Lookup<CreateWaylandSurface>(m_instance, function);
            WaylandSurfaceInfo info{};
            info.sType = static_cast<VkStructureType>(1000006000); // VK_STRUCTURE_TYPE_WAYLAND_SURFACE_CREATE_INFO_KHR
            info.display = secondHandle;
            // For Wayland windowHandle is a real pointer, the wl_surface, and secondHandle is the
            // wl_display.
            info.surface = windowHandle;
            if (create != nullptr)
                result = create(m_instance, &info, nullptr, &surface);
        }
        else
        {
            RhiLogError("VkBackend: unsupported window system %u", windowSystemKind);
            return ErrorCode::Unknown;
        }
        if (result != VK_SUCCESS)
        {
            RhiLogError("VkBackend: %s failed (%d)", function, static_cast<int>(result));
            return ErrorCode::Unknown;
        }
        VkSurfaceImpl* object = NewObject<VkSurfaceImpl>(m_allocator);
        if (object == nullptr)
        {
            // Nobody else knows the new surface yet, so it would leak if it were not destroyed
            // here.
            m_api.vkDestroySurfaceKHR(m_instance, surface, nullptr);
            return ErrorCode::OutOfMemory;
        }
        // The wrapper keeps the instance too, because vkDestroySurfaceKHR needs both handles.
        object->surface = surface;
        object->instance = m_instance;
        *out = object;
        return ErrorCode::Ok;
    }

    void VkBackend::Shutdown()
    {
        // Adapters go first because they hold the instance handle and a pointer to m_api.
        for (VkAdapterImpl* adapter : m_adapters)
            DeleteObject(m_allocator, adapter);
        m_adapters.Clear();
        m_sortedAdapters.Clear();
        if (m_messenger != VK_NULL_HANDLE)
        {
            // The messenger is a child of the instance: it must be destroyed before it, and the
            // lookup itself needs a live instance.
            auto destroyMessenger =
                m_api.Lookup<PFN_vkDestroyDebugUtilsMessengerEXT>(m_instance, "vkDestroyDebugUtilsMessengerEXT");
            if (destroyMessenger != nullptr)
                destroyMessenger(m_instance, m_messenger, nullptr);
            m_messenger = VK_NULL_HANDLE;
        }
        if (m_instance != VK_NULL_HANDLE)
        {
            // The pointer can still be null when loading the instance functions failed part way.
            if (m_api.vkDestroyInstance != nullptr)
                m_api.vkDestroyInstance(m_instance, nullptr);
            m_instance = VK_NULL_HANDLE;
        }
        initialized = false;
    }
} // namespace rhi::vulkan
