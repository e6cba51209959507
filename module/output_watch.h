// Module-wide: what the host's front end has announced about its recording and streaming outputs,
// and the automatic start and stop that every linked "autostart" instance asks for. The host has
// one recording and one streaming output for all instances, so the requests are decided here,
// across instances. Front-end events arrive on the host's UI thread while instances tick on its
// graphics thread; everything here is safe to call from both.
#pragma once

#include "source/frame_source.h"

enum output_kind { RECORDING_OUTPUT = 0, STREAMING_OUTPUT = 1 };

enum class output_request { none, start, stop };

// Registers the front-end event callback (module load) and removes it again (module unload);
// stopping also forgets all announcements and instances.
void start_output_watch();
void stop_output_watch();

// Whether the host has announced that the output is stopping and not yet that it stopped or
// started again. Frames of a stopping output do not reach its file.
bool output_stopping(output_kind output);

// The request a linked "autostart" instance counting this output makes at this tick, given
// whether its outlet has consumers and whether the host reports the output active. A request
// returned here is already counted as made: the caller makes it.
output_request decide_auto_start(frame_source *record, output_kind output, bool consumers,
                                 bool output_active);
// The instance no longer takes part in automatic start and stop (unlinked, "autostart" off,
// destroyed); should it take part again, consumers it has then count as newly arrived.
void forget_auto_start(frame_source *record);
