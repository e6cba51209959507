// Whether a data file the overlay opens (the effect, the font) is an ordinary file of a sane size,
// asked without opening it for reading: a directory, a FIFO or a device handed to the host's file
// reader or to FreeType can crash the host or block its thread until someone writes to it.
#pragma once

#include <cstdint>
#include <string>

// The effect the plug-in ships takes a few kilobytes; the host reads it whole and parses it on
// its graphics thread.
constexpr uint64_t EFFECT_FILE_MAX_BYTES = 1ull << 20;
// Large fonts (a full CJK face) take some 20 MiB; FreeType maps the file.
constexpr uint64_t FONT_FILE_MAX_BYTES = 64ull << 20;

enum class data_file_kind {
    // A regular file (a link to one included) of 1 to the maximum bytes.
    usable,
    // Nothing at the path: the opener's own failure says so, as for any missing file.
    missing,
    directory,
    fifo,
    device,
    // A socket, or whatever else the system has that is not a regular file.
    other,
    empty,
    too_large,
    // The system would not tell (no permission on a folder of the path, a broken name).
    unknown,
};

struct data_file_check {
    data_file_kind kind;
    uint64_t size;
    // The system's reason for unknown.
    std::string reason;
};

data_file_check check_data_file(const char *path, uint64_t max_bytes);

// Why the file is not opened, for a log line ("it is a directory, not a regular file"); empty for
// usable and missing.
std::string data_file_refusal(const data_file_check &check, uint64_t max_bytes);
