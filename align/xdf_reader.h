// A reader for XDF files as LSL recorders write them: the chunk sequence after the "XDF:" magic,
// stream headers with their XML, numeric samples and clock offsets.
//
// The file is read chunk by chunk and never held whole: the samples and clock offsets of streams
// the caller does not keep are skipped, so memory follows the kept streams, not the file.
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
    // -1 when the header's channel_count is not a count (channel_count_text says what it was).
    int channel_count;
    std::string channel_count_text;
    double nominal_rate;
    std::vector<std::string> channel_labels;
    // Whether samples and clock offsets of this stream were kept; the rest below stays empty
    // when not.
    bool kept;
    // One time stamp per sample, in the recording computer's clock as written.
    std::vector<double> time_stamps;
    // channel_count values per sample, row after row; empty for string streams.
    std::vector<double> values;
    // channel_count texts per sample, row after row, for string streams (as the writer stored
    // their bytes).
    std::vector<std::string> texts;
    std::vector<clock_offset> clock_offsets;
};

struct xdf_file {
    std::vector<xdf_stream> streams;
    // Set when the file ends inside a chunk; everything before that chunk was read.
    bool truncated;
};

// Decides from a stream's header whether its samples are kept; null keeps every stream.
using stream_filter = bool (*)(const xdf_stream &stream);

// False with a message when the file cannot be read as XDF at all, or when a kept stream's
// samples are malformed (cut short, more channels than bytes, non-finite time stamps or clock
// offsets).
bool read_xdf(const std::string &path, xdf_file &file, std::string &error,
              stream_filter keep = nullptr);
bool parse_xdf(const std::vector<uint8_t> &bytes, xdf_file &file, std::string &error,
               stream_filter keep = nullptr);
bool parse_xdf(const uint8_t *data, size_t size, xdf_file &file, std::string &error,
               stream_filter keep = nullptr);

// The time stamp moved onto the recorder's clock: plus the clock offset at that time, linearly
// interpolated between the measured offsets and held beyond the first and last one.
double corrected_time(const xdf_stream &stream, double time_stamp);

// The index of a channel by its label, or -1.
int channel_index(const xdf_stream &stream, const std::string &label);

// Text of an XML element with its entities (&lt; &gt; &amp; &quot; &apos; and numeric
// references) decoded; an unknown or malformed entity is left as written.
std::string decode_xml_text(const std::string &text);

// The UTF-8 bytes of one code point, appended to out.
void append_utf8(std::string &out, unsigned long code);
