// The part of liblsl's C interface that Kelvane calls. The liblsl that ships inside the pylsl
// wheel comes without headers, so these declarations follow liblsl's documented C API (common.h,
// streaminfo.h, xml.h, outlet.h); where an installed liblsl brings its own headers the build
// still uses this file, which declares the same functions.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define KELVANE_LSL_IMPORT __declspec(dllimport)
#else
#define KELVANE_LSL_IMPORT
#endif

typedef struct lsl_streaminfo_struct_ *lsl_streaminfo;
typedef struct lsl_outlet_struct_ *lsl_outlet;
typedef struct lsl_xml_ptr_struct_ *lsl_xml_ptr;

typedef enum {
    cft_undefined = 0,
    cft_float32 = 1,
    cft_double64 = 2,
    cft_string = 3,
    cft_int32 = 4,
    cft_int16 = 5,
    cft_int8 = 6,
    cft_int64 = 7
} lsl_channel_format_t;

extern "C" {
// major * 100 + minor, e.g. 118 for 1.18.
KELVANE_LSL_IMPORT int32_t lsl_library_version(void);

KELVANE_LSL_IMPORT lsl_streaminfo lsl_create_streaminfo(const char *name, const char *type,
                                                        int32_t channel_count, double nominal_srate,
                                                        lsl_channel_format_t channel_format,
                                                        const char *source_id);
KELVANE_LSL_IMPORT void lsl_destroy_streaminfo(lsl_streaminfo info);
KELVANE_LSL_IMPORT lsl_xml_ptr lsl_get_desc(lsl_streaminfo info);
KELVANE_LSL_IMPORT lsl_xml_ptr lsl_append_child(lsl_xml_ptr e, const char *name);
KELVANE_LSL_IMPORT lsl_xml_ptr lsl_append_child_value(lsl_xml_ptr e, const char *name,
                                                      const char *value);

KELVANE_LSL_IMPORT lsl_outlet lsl_create_outlet(lsl_streaminfo info, int32_t chunk_size,
                                                int32_t max_buffered);
KELVANE_LSL_IMPORT void lsl_destroy_outlet(lsl_outlet out);
KELVANE_LSL_IMPORT int32_t lsl_have_consumers(lsl_outlet out);
// A copy of the outlet's stream info, with the network fields liblsl filled in (the data ports).
KELVANE_LSL_IMPORT lsl_streaminfo lsl_get_info(lsl_outlet out);
// The whole info as an XML document with <info> at the top; freed with lsl_destroy_string.
KELVANE_LSL_IMPORT char *lsl_get_xml(lsl_streaminfo info);
KELVANE_LSL_IMPORT void lsl_destroy_string(char *s);
KELVANE_LSL_IMPORT int32_t lsl_push_sample_dtp(lsl_outlet out, const double *data, double timestamp,
                                               int32_t pushthrough);
// LSL's clock, in seconds: the clock time stamps are given in.
KELVANE_LSL_IMPORT double lsl_local_clock(void);
}
