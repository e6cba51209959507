// Source type registration: the host keeps its own copy of the descriptor, as long as the caller
// says it is, and answers the query for a type's defaults from it.
#include "host_standin.h"

#include <cstring>

#include "host_internal.h"

namespace
{

std::vector<host_registered_source> &registered()
{
    static std::vector<host_registered_source> sources;
    return sources;
}

} // namespace

void obs_register_source_s(const struct obs_source_info *info, size_t size)
{
    if (!info) {
        host_record_fault("obs_register_source_s without a descriptor");
        return;
    }
    if (size > sizeof(obs_source_info)) {
        // The host refuses a descriptor from a newer API than its own.
        host_record_fault("obs_register_source_s with a size larger than the host's descriptor");
        return;
    }
    host_registered_source source;
    std::memset(&source.info, 0, sizeof(source.info));
    std::memcpy(&source.info, info, size);
    source.size = size;

    // The host checks these before it accepts the type.
    const obs_source_info &copy = source.info;
    if (!copy.id || !copy.get_name || !copy.create || !copy.destroy)
        host_record_fault("obs_register_source_s: id, get_name, create or destroy missing");
    bool synchronous_video =
        (copy.output_flags & OBS_SOURCE_VIDEO) != 0 && (copy.output_flags & OBS_SOURCE_ASYNC) == 0;
    if (synchronous_video && (!copy.get_width || !copy.get_height))
        host_record_fault("obs_register_source_s: a video source without get_width/get_height");
    for (const host_registered_source &earlier : registered())
        if (copy.id && earlier.info.id && std::strcmp(copy.id, earlier.info.id) == 0)
            host_record_fault(std::string("obs_register_source_s: source '") + copy.id +
                              "' registered twice");
    registered().push_back(source);
}

obs_data_t *obs_get_source_defaults(const char *id)
{
    if (!id)
        return nullptr;
    for (const host_registered_source &source : registered()) {
        const obs_source_info &info = source.info;
        if (!info.id || std::strcmp(info.id, id) != 0)
            continue;
        // As the host does: fresh settings, get_defaults first, then get_defaults2.
        obs_data_t *settings = obs_data_create();
        if (info.get_defaults)
            info.get_defaults(settings);
        if (info.get_defaults2)
            info.get_defaults2(info.type_data, settings);
        return settings;
    }
    return nullptr;
}

std::vector<host_registered_source> host_registered_sources()
{
    return registered();
}

void reset_registration_service()
{
    registered().clear();
}
