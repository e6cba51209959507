// The module's doorway to the host: the exported entry points (the five every module has, the
// locale calls and the call after all modules loaded) and the source descriptor.
#include "module/module.h"

#include <cstring>

#include <obs-module.h>

#include "autostart/output_watch.h"
#include "module/frontend_events.h"
#include "module/paths.h"
#include "module/source_type.h"
#include "module/vendor_requests.h"

MODULE_EXPORT void obs_module_set_pointer(obs_module_t *module);
MODULE_EXPORT uint32_t obs_module_ver(void);
MODULE_EXPORT const char *obs_module_description(void);

// The host hands the module its locale before load (obs_module_set_locale) and frees it at unload;
// the texts come from data/locale/<locale>.ini, with en-US.ini for every key a locale lacks.
OBS_MODULE_USE_DEFAULT_LOCALE("kelvane", "en-US")

obs_module_t *obs_current_module(void)
{
    return plugin_module;
}

void obs_module_set_pointer(obs_module_t *module)
{
    // Kept for looking up the plug-in's data files through the host.
    plugin_module = module;
}

uint32_t obs_module_ver(void)
{
    return KELVANE_API_VERSION;
}

bool obs_module_load(void)
{
    start_source_type();
    // Zero-filled, padding included: every member not set here or by the source type stays zero.
    obs_source_info info;
    std::memset(&info, 0, sizeof(info));
    info.id = "kelvane";
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW;
    // The host's lists show a text source's icon beside the name.
    info.icon_type = OBS_ICON_TYPE_TEXT;
    set_source_callbacks(&info);
    // The host keeps its own copy of the descriptor.
    obs_register_source_s(&info, sizeof(info));
    start_output_watch();
    return true;
}

void obs_module_post_load(void)
{
    // The host's websocket is itself a module: it takes vendors only once every module loaded.
    start_vendor_requests();
}

void obs_module_unload(void)
{
    stop_vendor_requests();
    stop_output_watch();
    stop_source_type();
    stop_font_library();
}

const char *obs_module_description(void)
{
    return "Kelvane source";
}
