// The front end's recording output, reduced to what a source may ask of it: the settings that
// name the file it writes. Handed out with a reference, as the host does, and counted until
// released.
#include "host_standin.h"

#include <atomic>
#include <mutex>
#include <string>

#include <obs-frontend-api.h>
#include <obs.h>

#include "host_internal.h"

struct obs_output {
    std::atomic<int> references{0};
    std::mutex lock;
    std::string path;
};

namespace
{

obs_output &recording_output()
{
    static obs_output output;
    return output;
}

} // namespace

obs_output_t *obs_frontend_get_recording_output(void)
{
    recording_output().references++;
    return &recording_output();
}

obs_data_t *obs_output_get_settings(const obs_output_t *output)
{
    if (output != &recording_output()) {
        host_record_fault("obs_output_get_settings of an unknown output");
        return nullptr;
    }
    obs_data_t *settings = obs_data_create();
    std::lock_guard<std::mutex> guard(recording_output().lock);
    obs_data_set_string(settings, "path", recording_output().path.c_str());
    return settings;
}

void obs_output_release(obs_output_t *output)
{
    if (!output)
        return;
    if (output != &recording_output() || recording_output().references <= 0) {
        host_record_fault("obs_output_release of an output not handed out");
        return;
    }
    recording_output().references--;
}

void host_set_recording_path(const char *path)
{
    std::lock_guard<std::mutex> guard(recording_output().lock);
    recording_output().path = path ? path : "";
}

int host_unreleased_outputs()
{
    return recording_output().references;
}

void reset_recording_output_service()
{
    host_set_recording_path("");
    recording_output().references = 0;
}
