// The files the overlay reads: the plug-in's own copies in its data folder, found through the
// host, else the paths chosen when the module was built.
#pragma once

#include "frame_format/text_lines.h"

// The host's module record (obs_module_t), opaque to a module.
struct obs_module;

// Build-time paths, in force when the data folder holds no copy of the file.
extern const char *const FONT_FILE_PATH;
extern const char *const EFFECT_FILE_PATH;

// The files' names in the plug-in's data folder (the font's with the lines it draws).
constexpr const char *EFFECT_FILE_NAME = "text_default.effect";

// The host's handle of this module, kept at load so the host can tell where the module's data
// folder is; null until the host hands it over.
extern struct obs_module *plugin_module;

// The path of the file in force: the data folder's copy where it exists, else the build-time
// path (whether or not a file is there). From the host's allocator: release it with bfree.
char *font_file_in_force();
char *effect_file_in_force();
