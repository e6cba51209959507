// kelvane-align's session mode: `kelvane-align session.xdf` lines up every recording that the
// XDF's recording events name and that it can find, beside the XDF or at the recorded path, one
// CSV each, named after the video.
#pragma once

// Whether the command line names an XDF file and no video.
bool session_requested(int argc, char **argv);
// Runs the session mode; returns the exit status.
int align_session(int argc, char **argv);
