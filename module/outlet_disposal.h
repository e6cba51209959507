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
// Destroys whatever is still queued and joins the thread; a later dispose_outlet starts a new one.
void stop_outlet_disposal();
// At the module's unload: stop_outlet_disposal, and until open_outlet_disposal (the next load)
// dispose_outlet destroys each outlet at once on the caller's thread, since no unload is left to
// join a new thread.
void close_outlet_disposal();
void open_outlet_disposal();
