// The consumer side of liblsl's C interface, for tests that read Kelvane's stream the way a
// recorder does: resolve it, open an inlet, read its full description and pull samples. The
// plug-in itself never consumes, so these declarations live with the tests; the shared types and
// the outlet side come from the plug-in's own declarations.
#pragma once

#include <cstdint>

#include "lsl/lsl_api.h"

typedef struct lsl_inlet_struct_ *lsl_inlet;

// What liblsl's `ec` out-parameters hold when nothing went wrong (timeouts and lost streams are
// negative).
constexpr int32_t LSL_NO_ERROR = 0;

extern "C" {
// Fills buffer with up to buffer_elements stream infos matching the XPath predicate on <info>;
// returns once `minimum` were found or the timeout (seconds) ran out. The caller destroys them.
int32_t lsl_resolve_bypred(lsl_streaminfo *buffer, uint32_t buffer_elements, const char *pred,
                           int32_t minimum, double timeout);

// The inlet copies the info; recover 0 makes a lost outlet an error rather than a silent retry.
lsl_inlet lsl_create_inlet(lsl_streaminfo info, int32_t max_buflen, int32_t max_chunklen,
                           int32_t recover);
void lsl_destroy_inlet(lsl_inlet in);
lsl_streaminfo lsl_get_fullinfo(lsl_inlet in, double timeout, int32_t *ec);
void lsl_open_stream(lsl_inlet in, double timeout, int32_t *ec);
// Returns the sample's time stamp, or 0.0 when none arrived within the timeout.
double lsl_pull_sample_d(lsl_inlet in, double *buffer, int32_t buffer_elements, double timeout,
                         int32_t *ec);
// A string sample: one text per channel, each freed with lsl_destroy_string.
double lsl_pull_sample_str(lsl_inlet in, char **buffer, int32_t buffer_elements, double timeout,
                           int32_t *ec);

// Accessors of a stream info; the strings belong to the info.
const char *lsl_get_name(lsl_streaminfo info);
const char *lsl_get_type(lsl_streaminfo info);
int32_t lsl_get_channel_count(lsl_streaminfo info);
double lsl_get_nominal_srate(lsl_streaminfo info);
lsl_channel_format_t lsl_get_channel_format(lsl_streaminfo info);
const char *lsl_get_source_id(lsl_streaminfo info);
}
