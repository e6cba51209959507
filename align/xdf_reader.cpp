#include "align/xdf_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace
{

constexpr uint16_t TAG_FILE_HEADER = 1;
constexpr uint16_t TAG_STREAM_HEADER = 2;
constexpr uint16_t TAG_SAMPLES = 3;
constexpr uint16_t TAG_CLOCK_OFFSET = 4;

// A bounded little-endian cursor: every read checks that the bytes are there.
struct byte_cursor {
    const uint8_t *data;
    size_t size;
    size_t at;

    bool take(void *out, size_t count)
    {
        if (count > size - at)
            return false;
        std::memcpy(out, data + at, count);
        at += count;
        return true;
    }
    bool take_uint(uint64_t &value, size_t count)
    {
        uint8_t bytes[8] = {};
        if (count > 8 || !take(bytes, count))
            return false;
        value = 0;
        for (size_t i = count; i-- > 0;)
            value = (value << 8) | bytes[i];
        return true;
    }
    // A count written as one byte saying how many bytes (1, 4 or 8) the count itself takes.
    bool take_variable_length(uint64_t &value)
    {
        uint64_t width = 0;
        if (!take_uint(width, 1) || (width != 1 && width != 4 && width != 8))
            return false;
        return take_uint(value, static_cast<size_t>(width));
    }
    bool take_double(double &value)
    {
        return take(&value, sizeof value);
    }
};

std::string element_text(const std::string &xml, const std::string &name, size_t from = 0,
                         size_t *end = nullptr)
{
    const std::string open = "<" + name + ">";
    const std::string close = "</" + name + ">";
    const size_t start = xml.find(open, from);
    if (start == std::string::npos)
        return {};
    const size_t text_start = start + open.size();
    const size_t stop = xml.find(close, text_start);
    if (stop == std::string::npos)
        return {};
    if (end)
        *end = stop + close.size();
    return xml.substr(text_start, stop - text_start);
}

void read_header(const std::string &xml, xdf_stream &stream)
{
    // The stream's own fields come before its description, which may use the same names.
    const size_t desc = xml.find("<desc");
    const std::string own = xml.substr(0, desc);
    stream.name = element_text(own, "name");
    stream.type = element_text(own, "type");
    stream.source_id = element_text(own, "source_id");
    stream.channel_format = element_text(own, "channel_format");
    stream.channel_count = std::atoi(element_text(own, "channel_count").c_str());
    stream.nominal_rate = std::atof(element_text(own, "nominal_srate").c_str());
    if (desc == std::string::npos)
        return;
    const std::string channels = element_text(xml, "channels", desc);
    size_t at = 0;
    while (true) {
        size_t end = 0;
        const std::string channel = element_text(channels, "channel", at, &end);
        if (end == 0)
            break;
        stream.channel_labels.push_back(element_text(channel, "label"));
        at = end;
    }
}

size_t value_size(const std::string &format)
{
    if (format == "double64" || format == "int64")
        return 8;
    if (format == "float32" || format == "int32")
        return 4;
    if (format == "int16")
        return 2;
    if (format == "int8")
        return 1;
    return 0;
}

// One little-endian value of type T, as the sample's bytes hold it.
template <typename T> double read_value(const uint8_t *bytes)
{
    T v;
    std::memcpy(&v, bytes, sizeof(T));
    return static_cast<double>(v);
}

double decode_value(const uint8_t *bytes, const std::string &format)
{
    if (format == "double64")
        return read_value<double>(bytes);
    if (format == "float32")
        return read_value<float>(bytes);
    if (format == "int64")
        return read_value<int64_t>(bytes);
    if (format == "int32")
        return read_value<int32_t>(bytes);
    if (format == "int16")
        return read_value<int16_t>(bytes);
    return read_value<int8_t>(bytes);
}

xdf_stream *find_stream(xdf_file &file, uint32_t id)
{
    for (xdf_stream &stream : file.streams) {
        if (stream.id == id)
            return &stream;
    }
    return nullptr;
}

bool read_samples(byte_cursor &chunk, xdf_stream &stream, std::string &error)
{
    uint64_t count = 0;
    if (!chunk.take_variable_length(count)) {
        error = "a sample chunk has no valid sample count";
        return false;
    }
    const bool is_string = stream.channel_format == "string";
    const size_t size = value_size(stream.channel_format);
    if (!is_string && size == 0) {
        error = "stream " + std::to_string(stream.id) + " has the unknown channel format \"" +
                stream.channel_format + "\"";
        return false;
    }
    const size_t channels = static_cast<size_t>(std::max(stream.channel_count, 0));
    std::vector<uint8_t> row(channels * size);
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t stamp_bytes = 0;
        if (!chunk.take_uint(stamp_bytes, 1) || (stamp_bytes != 0 && stamp_bytes != 8)) {
            error = "a sample of stream " + std::to_string(stream.id) + " is malformed";
            return false;
        }
        double stamp = 0;
        if (stamp_bytes == 8) {
            if (!chunk.take_double(stamp)) {
                error = "a sample of stream " + std::to_string(stream.id) + " is cut short";
                return false;
            }
        } else if (!stream.time_stamps.empty() && stream.nominal_rate > 0) {
            // Left out by the writer: one nominal interval after the previous sample.
            stamp = stream.time_stamps.back() + 1.0 / stream.nominal_rate;
        }
        if (is_string) {
            for (size_t c = 0; c < channels; ++c) {
                uint64_t length = 0;
                if (!chunk.take_variable_length(length) || length > chunk.size - chunk.at) {
                    error =
                        "a string sample of stream " + std::to_string(stream.id) + " is cut short";
                    return false;
                }
                chunk.at += static_cast<size_t>(length);
            }
        } else {
            if (!chunk.take(row.data(), row.size())) {
                error = "a sample of stream " + std::to_string(stream.id) + " is cut short";
                return false;
            }
            for (size_t c = 0; c < channels; ++c)
                stream.values.push_back(decode_value(row.data() + c * size, stream.channel_format));
        }
        stream.time_stamps.push_back(stamp);
    }
    return true;
}

} // namespace

bool parse_xdf(const std::vector<uint8_t> &bytes, xdf_file &file, std::string &error)
{
    file = xdf_file{};
    if (bytes.size() < 4 || std::memcmp(bytes.data(), "XDF:", 4) != 0) {
        error = "not an XDF file (no \"XDF:\" at its start)";
        return false;
    }
    byte_cursor cursor{bytes.data(), bytes.size(), 4};
    while (cursor.at < cursor.size) {
        uint64_t length = 0;
        uint16_t tag = 0;
        if (!cursor.take_variable_length(length) || length < 2 ||
            length > cursor.size - cursor.at) {
            file.truncated = true;
            break;
        }
        byte_cursor chunk{cursor.data + cursor.at, static_cast<size_t>(length), 0};
        cursor.at += static_cast<size_t>(length);
        chunk.take(&tag, 2);
        if (tag == TAG_FILE_HEADER)
            continue;
        uint32_t id = 0;
        if (tag == TAG_STREAM_HEADER || tag == TAG_SAMPLES || tag == TAG_CLOCK_OFFSET) {
            if (!chunk.take(&id, 4)) {
                error = "a chunk is too short for its stream id";
                return false;
            }
        }
        if (tag == TAG_STREAM_HEADER) {
            if (find_stream(file, id))
                continue;
            xdf_stream stream{};
            stream.id = id;
            read_header(std::string(reinterpret_cast<const char *>(chunk.data + chunk.at),
                                    chunk.size - chunk.at),
                        stream);
            file.streams.push_back(stream);
        } else if (tag == TAG_SAMPLES) {
            xdf_stream *stream = find_stream(file, id);
            if (!stream) {
                error = "samples of stream " + std::to_string(id) + " come before its header";
                return false;
            }
            if (!read_samples(chunk, *stream, error))
                return false;
        } else if (tag == TAG_CLOCK_OFFSET) {
            xdf_stream *stream = find_stream(file, id);
            clock_offset offset{};
            if (!stream)
                continue;
            if (!chunk.take_double(offset.collection_time) || !chunk.take_double(offset.offset)) {
                error = "a clock offset of stream " + std::to_string(id) + " is cut short";
                return false;
            }
            stream->clock_offsets.push_back(offset);
        }
        // Boundary chunks, stream footers and tags of later versions carry nothing needed here.
    }
    for (xdf_stream &stream : file.streams) {
        std::stable_sort(stream.clock_offsets.begin(), stream.clock_offsets.end(),
                         [](const clock_offset &a, const clock_offset &b) {
                             return a.collection_time < b.collection_time;
                         });
    }
    return true;
}

bool read_xdf(const std::string &path, xdf_file &file, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (!parse_xdf(bytes, file, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

double corrected_time(const xdf_stream &stream, double time_stamp)
{
    const std::vector<clock_offset> &offsets = stream.clock_offsets;
    if (offsets.empty())
        return time_stamp;
    if (time_stamp <= offsets.front().collection_time)
        return time_stamp + offsets.front().offset;
    if (time_stamp >= offsets.back().collection_time)
        return time_stamp + offsets.back().offset;
    const auto after =
        std::upper_bound(offsets.begin(), offsets.end(), time_stamp,
                         [](double t, const clock_offset &o) { return t < o.collection_time; });
    const clock_offset &b = *after;
    const clock_offset &a = *(after - 1);
    const double span = b.collection_time - a.collection_time;
    const double w = span > 0 ? (time_stamp - a.collection_time) / span : 0.0;
    return time_stamp + a.offset + w * (b.offset - a.offset);
}

int channel_index(const xdf_stream &stream, const std::string &label)
{
    for (size_t i = 0; i < stream.channel_labels.size(); ++i) {
        if (stream.channel_labels[i] == label)
            return static_cast<int>(i);
    }
    return -1;
}
