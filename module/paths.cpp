/*
 * Turns two build macros into linkable path constants; compilation stops if either is undefined.
 */
#include "module/paths.h"

#ifndef KELVANE_FONT_PATH
#error "KELVANE_FONT_PATH must name the font file"
#endif
#ifndef KELVANE_EFFECT_PATH
#error "KELVANE_EFFECT_PATH must name the effect file"
#endif

// Without the header's extern declaration, this const would be private to this file.
const char *const FONT_FILE_PATH = KELVANE_FONT_PATH;
const char *const EFFECT_FILE_PATH = KELVANE_EFFECT_PATH;
