// What the Kelvane source type brings to the module: its callbacks in the descriptor, and the
// module-wide service its outlets need from load to unload.
#include "module/source_type.h"

#include "lsl/lsl_api.h"
#include "lsl/outlet_disposal.h"
#include "module/vendor_requests.h"
#include "module/version.h"
#include "source/frame_source.h"

namespace
{

bool outlet_has_consumers(void *outlet)
{
    return lsl_have_consumers(static_cast<lsl_outlet>(outlet)) != 0;
}

} // namespace

void start_source_type()
{
    // liblsl encodes its version as major * 100 + minor.
    const int lsl_version = lsl_library_version();
    blog(LOG_INFO, "Kelvane %s loaded (liblsl %d.%d)", KELVANE_VERSION, lsl_version / 100,
         lsl_version % 100);
    start_outlet_disposal();
    answer_consumers_with(outlet_has_consumers);
}

void set_source_callbacks(obs_source_info *info)
{
    info->get_name = frame_source_get_name;
    info->create = frame_source_create;
    info->destroy = frame_source_destroy;
    info->get_width = frame_source_get_width;
    info->get_height = frame_source_get_height;
    info->get_defaults = frame_source_get_defaults;
    info->get_properties = frame_source_get_properties;
    info->update = frame_source_update;
    info->video_tick = frame_source_video_tick;
    info->video_render = frame_source_video_render;
}

void stop_source_type()
{
    // Outlets of destroyed instances may still be shutting down; the module's code must not be
    // unmapped under them.
    stop_outlet_disposal();
}
