// What kelvane-align asks of the system it runs on, where Linux and Windows differ.
#pragma once

#include <ctime>
#include <string>
#include <vector>

// Where a path's folders end.
#ifdef _WIN32
constexpr const char *PATH_SEPARATORS = "/\\";
#else
constexpr const char *PATH_SEPARATORS = "/";
#endif

// The folder this program's file is in, with its separator at the end; empty when unknown.
std::string executable_folder();

bool file_is_readable(const std::string &path);

// Whether both paths name one existing file (by another name: a link, or a path spelt
// differently).
bool same_existing_file(const std::string &path, const std::string &other);

bool stderr_is_terminal();

// timegm: the time of UTC calendar parts.
std::time_t utc_time(std::tm *parts);

// localtime_r: the local calendar parts of a time; false where it has none.
bool local_time(std::time_t time, std::tm &parts);

// This program's own file; empty when unknown.
std::string executable_path();

// Runs a program (its path first, then its arguments, passed unchanged) and waits for it; its
// exit status, or -1 when it could not be run or did not exit.
int run_and_wait(const std::vector<std::string> &arguments);
