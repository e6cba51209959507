// Module-wide: the thread that destroys outlets. liblsl takes tens of milliseconds to shut an
// outlet down, far longer than a video frame, and the host runs a video source's update on its
// graphics thread; an update hands the outlet over here and goes on at once.
#pragma once

#include "lsl/lsl_api.h"

// Queues the outlet for destruction; the thread destroys it and logs "LSL outlet destroyed".
// When no thread can be started the outlet is destroyed at once, on the caller's thread.
void dispose_outlet(lsl_outlet outlet);
// Returns once every outlet queued before the call is destroyed.
void finish_outlet_disposal();
// Module load: dispose_outlet may hand outlets to the thread (starting it when first needed).
void start_outlet_disposal();
// Module unload: destroys whatever is still queued and joins the thread; until the next
// start_outlet_disposal, dispose_outlet destroys outlets on the caller's thread and starts none:
// the module's code is about to be unmapped.
void stop_outlet_disposal();
