// kelvane-align's command line: what it asks for, read from argv.
#pragma once

#include <cstdio>
#include <string>

struct align_options {
    std::string video;
    std::string xdf;
    std::string csv;
    std::string stream_name;
    std::string source_id;
    std::string font;
    int font_size = 0;
    bool auto_size = true;
    bool full_search = false;
    bool quiet = false;
    // 1-based; 0: chosen from the evidence.
    int run = 0;
};

enum class options_result {
    // o holds a command to run.
    RUN,
    // The usage or the version was asked for and is printed: exit 0.
    DONE,
    // error says what is wrong with the command line.
    BAD,
};

// The font the plug-in draws with: the copy in its data folder, found from where this program is
// installed, else the system's.
std::string default_font();

void print_usage(std::FILE *out);

options_result parse_options(int argc, char **argv, align_options &o, std::string &error);
