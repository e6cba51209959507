// Finding the font and the effect at run time, so that an installed plug-in folder works wherever
// it is put (a user's plug-in folder, the system's, or a copy moved from another machine).
#include "module/paths.h"

#include <obs-module.h>

struct obs_module *plugin_module = nullptr;

namespace
{

char *file_in_force(const char *name, const char *build_time_path)
{
    // The host answers only for a file that exists, with a path from its allocator.
    char *found = obs_find_module_file(plugin_module, name);
    return found ? found : bstrdup(build_time_path);
}

} // namespace

char *font_file_in_force()
{
    return file_in_force(FONT_FILE_NAME, FONT_FILE_PATH);
}

char *effect_file_in_force()
{
    return file_in_force(EFFECT_FILE_NAME, EFFECT_FILE_PATH);
}
