// The module's one hook on the host's front-end events: the output announcements go to the
// automatic start (autostart/output_watch.h), the recording events to the journal
// (module/recording_journal.h).
#pragma once

// Registers the hook (module load) and removes it again (module unload); stopping also forgets
// every announcement, instance and journal entry.
void start_output_watch();
void stop_output_watch();
