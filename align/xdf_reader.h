// A reader for XDF files as LSL recorders write them: the chunk sequence after the "XDF:" magic,
// stream headers with their XML, numeric samples and clock offsets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct clock_offset {
    double collection_time;
    double offset;
};

struct xdf_stream {
    uint32_t id;
    std::string name;
    std::string type;
    std::string source_id;
    std::string channel_format;
    int channel_count;
    double nominal_rate;
    std::vector<std::string> channel_labels;
    // One time stamp per sample, in the recording computer's clock as written.
    std::vector<double> time_stamps;
    // channel_count values per sample, row after row; empty for string streams.
    std::vector<double> values;
    std::vector<clock_offset> clock_offsets;
};

struct xdf_file {
    std::vector<xdf_stream> streams;
    // Set when the file ends inside a chunk; everything before that chunk was read.
    bool truncated;
};

// False with a message when the file cannot be read as XDF at all.
bool read_xdf(const std::string &path, xdf_file &file, std::string &error);
bool parse_xdf(const std::vector<uint8_t> &bytes, xdf_file &file, std::string &error);

// The time stamp moved onto the recorder's clock: plus the clock offset at that time, linearly
// interpolated between the measured offsets and held beyond the first and last one.
double corrected_time(const xdf_stream &stream, double time_stamp);

// The index of a channel by its label, or -1.
int channel_index(const xdf_stream &stream, const std::string &label);
