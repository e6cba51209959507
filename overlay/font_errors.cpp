// FreeType's description of its error codes. FreeType has its own look-up (FT_Error_String), but
// builds without FT_CONFIG_OPTION_ERROR_STRINGS (Debian's, for one) answer it with null; the list
// FreeType's error header expands to carries the same texts in every build.
#include "overlay/overlay.h"

#include <cstddef>

namespace
{

struct font_error_row {
    int code;
    const char *text;
};

#undef FTERRORS_H_
#define FT_ERRORDEF(e, v, s) {v, s},
#define FT_ERROR_START_LIST {
#define FT_ERROR_END_LIST }
constexpr font_error_row FONT_ERROR_ROWS[] =
#include FT_ERRORS_H
    ;

} // namespace

const char *font_error_text(FT_Error error)
{
    if (const char *text = FT_Error_String(error))
        return text;
    for (const font_error_row &row : FONT_ERROR_ROWS) {
        if (row.code == error)
            return row.text;
    }
    return "unknown FreeType error";
}
