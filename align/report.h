// The tool's output: one CSV row per file frame, and a short summary for people.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "align/joiner.h"

std::string frame_flags(const frame_row &row);
bool write_frame_csv(const std::string &path, const std::vector<frame_row> &rows,
                     std::string &error);
// how: the way the run was chosen, for its line.
void write_summary(std::FILE *out, const alignment_summary &summary, const std::string &how);
