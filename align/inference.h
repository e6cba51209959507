// Times for the frames whose number was not trusted: an unreadable frame, or one whose reading
// did not fit, still shows one tick of the host, and where the evidence around it names exactly
// one sample, that sample's time is its own.
#pragma once

#include <vector>

#include "align/joiner.h"
#include "align/runs.h"
#include "align/xdf_reader.h"

// Called by join_frames after the readings were joined (matched rows are the trusted ones), run
// the run joined to (null for none), frames_per_second the slot rate of check_sequence.
//
// A frame whose number was not read but whose Timestamp line was is joined to the one sample of
// the run with that frame_time, where the frame's presentation time agrees with the stream's
// ticks from a trusted neighbour to half a tick (by_timestamp).
//
// Any other frame without a time that lies between two trusted frames A and B is inferred when
// nothing between them could hide a drop, a repeat or a pause: the file has one frame per slot
// from A to B, the numbers advance by one per frame (B's is A's plus the frames from A to B),
// each number in between has exactly one sample, one tick after the one before, and the ticks
// agree with the presentation times to half a tick. The frame k frames after A then shows A's
// number plus k. A doubtful reading of another number from A's to B's (the frame before handed
// over once more shows A's) leaves the frame without a time; one outside them is a misreading.
// Every row left unmatched gets its untimed reason.
void time_untrusted_frames(std::vector<frame_row> &rows, const xdf_stream &stream,
                           const stream_runs &runs, const frame_run *run, double frames_per_second);
