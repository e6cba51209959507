// When a recording started, by its own account: the container's creation_time, else the host's
// default file name ("2026-12-25 04-10-33.mkv", local time).
#pragma once

#include <string>

// Wall-clock seconds since 1970 and where they come from; false when the file says nothing.
bool recording_start_time(const std::string &path, double &seconds, std::string &source);

// The parts on their own, for tests: an ISO 8601 UTC time as FFmpeg writes creation_time, and a
// file name in the host's default pattern (local time, whole seconds).
bool parse_creation_time(const std::string &text, double &seconds);
bool parse_default_file_name(const std::string &path, double &seconds);
