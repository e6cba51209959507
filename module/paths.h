// Files the overlay reads at fixed absolute paths, chosen when the module is built.
#pragma once

extern const char *const FONT_FILE_PATH;
extern const char *const EFFECT_FILE_PATH;
