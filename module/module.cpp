// The module's doorway to the host: the five exported entry points and the source descriptor.
#include "module/module.h"

#include <cstring>

#include <obs-module.h>

#include "lsl/lsl_api.h"
#include "module/outlet_disposal.h"
#include "module/output_watch.h"
#include "module/paths.h"
#include "module/version.h"
#include "source/frame_source.h"

MODULE_EXPORT void obs_module_set_pointer(obs_module_t *module);
MODULE_EXPORT uint32_t obs_module_ver(void);
MODULE_EXPORT const char *obs_module_description(void);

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
    // liblsl encodes its version as major * 100 + minor.
    const int lsl_version = lsl_library_version();
    blog(LOG_INFO, "Kelvane %s loaded (liblsl %d.%d)", KELVANE_VERSION, lsl_version / 100,
         lsl_version % 100);

    // Zero-filled, padding included: every member not set below stays zero.
    obs_source_info info;
    std::memset(&info, 0, sizeof(info));
    info.id = "kelvane";
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW;
    info.get_name = frame_source_get_name;
    info.create = frame_source_create;
    info.destroy = frame_source_destroy;
    info.get_width = frame_source_get_width;
    info.get_height = frame_source_get_height;
    info.get_properties = frame_source_get_properties;
    info.update = frame_source_update;
    info.video_tick = frame_source_video_tick;
    info.video_render = frame_source_video_render;
    // The host keeps its own copy of the descriptor.
    obs_register_source_s(&info, sizeof(info));
    start_outlet_disposal();
    start_output_watch();
    return true;
}

void obs_module_unload(void)
{
    stop_output_watch();
    // Outlets of destroyed instances may still be shutting down; the module's code must not be
    // unmapped under them.
    stop_outlet_disposal();
    stop_font_library();
}

const char *obs_module_description(void)
{
    return "Kelvane source";
}
