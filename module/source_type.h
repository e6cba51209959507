// The one source type the module registers. Its record and callbacks live in source/, which
// implements these: the module's entry points need nothing of what an instance is made of, and
// the folders below source/ never reach up into it.
#pragma once

#include <obs-module.h>

// Module load, before the type is registered: starts what the instances share beyond the
// module's own services and logs the load line.
void start_source_type();
// Sets the callbacks of the descriptor that the module registers; the module sets what the host
// knows the type by (id, type, flags, icon).
void set_source_callbacks(obs_source_info *info);
// Module unload, after the host destroyed the last instance: stops what start_source_type started.
void stop_source_type();
