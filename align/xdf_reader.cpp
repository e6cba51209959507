/*
 * Turns the bytes of an XDF recording into streams with their samples, and answers later questions
 * about times and channel labels. The public entry points wrap a memory block or an open file in
 * an xdf_input and hand it to parse_input, which walks the chunks in file order and reads each one
 * through a chunk_cursor. A stream's header has to come before its samples, because it supplies
 * the channel format, channel count and rate by which read_samples decodes them. Once the walk
 * ends the clock offsets are sorted, which corrected_time relies on.
 */
#include "align/xdf_reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include <sys/stat.h>

namespace
{

constexpr uint16_t TAG_STREAM_HEADER = 2;
constexpr uint16_t TAG_SAMPLES = 3;
constexpr uint16_t TAG_CLOCK_OFFSET = 4;

// The bytes of the file, from memory or from an open file; size is known up front, so no
// count read from the file can make a read or an allocation larger than what is there.
struct xdf_input {
    // Null when the input is in memory; data is the source then. The handle is borrowed: read_xdf
    // opens and closes it.
    std::FILE *file;
    const uint8_t *data;
    uint64_t size;
    // Stays at or below size, so size - at cannot wrap below zero. With a file it moves in step
    // with the file position.
    uint64_t at;
    // Set when fread or fseeko fails, which tells an I/O error apart from input that simply ends;
    // parse_input reports the first as an error and the second as truncation.
    bool failed;
};

// Takes exactly count bytes or returns false, and moves at on success only.
bool input_take(xdf_input &in, void *out, size_t count)
{
    if (count == 0)
        return true;
    // Comparing count with the remainder, rather than adding it to at, keeps a huge count from
    // overflowing the sum.
    if (count > in.size - in.at)
        return false;
    if (in.file) {
        if (std::fread(out, 1, count, in.file) != count) {
            in.failed = true;
            return false;
        }
    } else {
        std::memcpy(out, in.data + in.at, count);
    }
    in.at += count;
    return true;
}

bool input_skip(xdf_input &in, uint64_t count)
{
    // Seeking beyond the end of a file can succeed, so the bound has to be checked here and not
    // left to fseeko.
    if (count > in.size - in.at)
        return false;
    if (in.file && count > 0) {
        if (fseeko(in.file, static_cast<off_t>(count), SEEK_CUR) != 0) {
            in.failed = true;
            return false;
        }
    }
    in.at += count;
    return true;
}

// The first byte is the least significant. Building the value from the last byte down makes the
// result independent of the machine's byte order: the bytes 34 12 give 0x1234.
bool input_take_uint(xdf_input &in, uint64_t &value, size_t count)
{
    uint8_t bytes[8] = {};
    if (count > 8 || !input_take(in, bytes, count))
        return false;
    value = 0;
    for (size_t i = count; i-- > 0;)
        value = (value << 8) | bytes[i];
    return true;
}

// A count written as one byte saying how many bytes (1, 4 or 8) the count itself takes.
bool input_take_variable_length(xdf_input &in, uint64_t &value)
{
    uint64_t width = 0;
    if (!input_take_uint(in, width, 1) || (width != 1 && width != 4 && width != 8))
        return false;
    return input_take_uint(in, value, static_cast<size_t>(width));
}

// One chunk's content: reads stop at its end.
struct chunk_cursor {
    // Shared with parse_input, so whatever the cursor takes also moves the input on. left must
    // fall by the same amount, or the skip that finishes a chunk would not land on the start of
    // the next.
    xdf_input &in;
    uint64_t left;

    bool take(void *out, size_t count)
    {
        if (count > left || !input_take(in, out, count))
            return false;
        left -= count;
        return true;
    }
    bool skip(uint64_t count)
    {
        if (count > left || !input_skip(in, count))
            return false;
        left -= count;
        return true;
    }
    bool take_uint(uint64_t &value, size_t count)
    {
        if (count > left)
            return false;
        const uint64_t before = in.at;
        if (!input_take_uint(in, value, count))
            return false;
        left -= in.at - before;
        return true;
    }
    // The same encoding as input_take_variable_length, but with both reads checked against left,
    // so that a count cannot be read out of the following chunk.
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

// The element's text between <name> and </name> at or after from, or empty; end is set past the
// closing tag when found.
std::string element_text(const std::string &xml, const std::string &name, size_t from = 0,
                         size_t limit = std::string::npos, size_t *end = nullptr)
{
    // Including the closing bracket keeps a search for "channel" from matching "<channels>". It
    // also means that an opening tag with attributes is not found.
    const std::string open = "<" + name + ">";
    const std::string close = "</" + name + ">";
    const size_t start = xml.find(open, from);
    if (start == std::string::npos || start >= limit)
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
    // Only an opening tag before desc is accepted. Without a description desc is npos, and the
    // limit then excludes nothing.
    auto own = [&](const char *name) { return decode_xml_text(element_text(xml, name, 0, desc)); };
    stream.name = own("name");
    stream.type = own("type");
    stream.source_id = own("source_id");
    stream.channel_format = own("channel_format");
    stream.channel_count_text = own("channel_count");
    // strtoll signals overflow through errno and does not clear it on success, so a value left by
    // an earlier call has to be reset first.
    errno = 0;
    char *stop = nullptr;
    const long long count = std::strtoll(stream.channel_count_text.c_str(), &stop, 10);
    // The whole text must form a number from 0 to INT32_MAX: "8" gives 8, while "8x", "-2" and an
    // empty text give -1. That does not fail the header; read_samples refuses the stream only if
    // it is kept and has a sample chunk.
    const bool is_count = !stream.channel_count_text.empty() && stop && *stop == '\0' &&
                          errno == 0 && count >= 0 && count <= INT32_MAX;
    stream.channel_count = is_count ? static_cast<int>(count) : -1;
    const double rate = std::strtod(own("nominal_srate").c_str(), nullptr);
    // 0 stands for no usable rate, be it missing, negative, infinite or not a number, so
    // read_samples can test for a positive rate before dividing by it.
    stream.nominal_rate = std::isfinite(rate) && rate > 0 ? rate : 0.0;
    if (desc == std::string::npos)
        return;
    size_t channels_end = 0;
    const std::string channels =
        element_text(xml, "channels", desc, std::string::npos, &channels_end);
    size_t at = 0;
    while (true) {
        size_t end = 0;
        const std::string channel = element_text(channels, "channel", at, std::string::npos, &end);
        // The end position is tested rather than the text, because a channel element may be empty.
        // Such a channel, or one without a label, still adds an empty label, which keeps the later
        // labels at their right index.
        if (end == 0)
            break;
        stream.channel_labels.push_back(decode_xml_text(element_text(channel, "label")));
        at = end;
    }
}

// Bytes per value, or 0 for a format that is not numeric. read_samples checks for "string" before
// it treats 0 as unknown.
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
    // Copying the bytes avoids any need for the pointer to be aligned for T.
    std::memcpy(&v, bytes, sizeof(T));
    return static_cast<double>(v);
}

// Every numeric format ends up as a double, so int64 values beyond 2^53 in magnitude may be
// rounded.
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
    // Reached for "int8", since read_samples has already turned away formats for which value_size
    // gives 0.
    return read_value<int8_t>(bytes);
}

std::string stream_label(const xdf_stream &stream)
{
    return "stream " + std::to_string(stream.id);
}

// Appends the chunk's samples to the stream, continuing after those of earlier chunks. On failure
// the samples decoded so far stay in the stream, possibly with part of the last one, so the result
// is usable only when this returns true.
bool read_samples(chunk_cursor &chunk, xdf_stream &stream, std::string &error)
{
    uint64_t count = 0;
    if (!chunk.take_variable_length(count)) {
        error = "a sample chunk of " + stream_label(stream) + " has no valid sample count";
        return false;
    }
    const bool is_string = stream.channel_format == "string";
    const size_t size = value_size(stream.channel_format);
    if (!is_string && size == 0) {
        error = stream_label(stream) + " has the unknown channel format \"" +
                stream.channel_format + "\"";
        return false;
    }
    if (stream.channel_count <= 0) {
        error = stream_label(stream) + " has the channel count \"" + stream.channel_count_text +
                "\"; it needs at least one channel";
        return false;
    }
    const size_t channels = static_cast<size_t>(stream.channel_count);
    // A sample needs its values' bytes: a channel count beyond what the chunk holds is an error
    // before anything is allocated for it.
    if (!is_string && channels > chunk.left / size) {
        error = stream_label(stream) + " claims " + std::to_string(channels) +
                " channels, more than its sample chunk holds";
        return false;
    }
    // One buffer reused for each numeric sample. String streams need none, and their channel count
    // allocates nothing up front: each text takes at least two bytes of the chunk, so an excessive
    // count soon runs out of input.
    std::vector<uint8_t> row(is_string ? 0 : channels * size);
    // The count comes from the file and is not used to reserve memory. Each sample takes at least
    // its stamp-size byte, so a count that is too high ends in an error once the chunk is used up.
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t stamp_bytes = 0;
        if (!chunk.take_uint(stamp_bytes, 1) || (stamp_bytes != 0 && stamp_bytes != 8)) {
            error = "a sample of " + stream_label(stream) + " is malformed";
            return false;
        }
        // Remains 0 when the stamp is left out and there is no earlier sample or no nominal rate
        // to go by. At a rate of 250, a left-out stamp after 10.0 becomes 10.004, even if the 10.0
        // came from an earlier chunk.
        double stamp = 0;
        if (stamp_bytes == 8) {
            if (!chunk.take_double(stamp)) {
                error = "a sample of " + stream_label(stream) + " is cut short";
                return false;
            }
            if (!std::isfinite(stamp)) {
                error = "a sample of " + stream_label(stream) +
                        " has a time stamp that is not a finite number";
                return false;
            }
        } else if (!stream.time_stamps.empty() && stream.nominal_rate > 0) {
            // Left out by the writer: one nominal interval after the previous sample.
            stamp = stream.time_stamps.back() + 1.0 / stream.nominal_rate;
        }
        if (is_string) {
            for (size_t c = 0; c < channels; ++c) {
                uint64_t length = 0;
                // The length is compared with the rest of the chunk before the string is created,
                // so a false length cannot cause a large allocation.
                if (!chunk.take_variable_length(length) || length > chunk.left) {
                    error = "a string sample of " + stream_label(stream) + " is cut short";
                    return false;
                }
                std::string text(static_cast<size_t>(length), '\0');
                if (length > 0 && !chunk.take(reinterpret_cast<uint8_t *>(&text[0]), text.size())) {
                    error = "a string sample of " + stream_label(stream) + " is cut short";
                    return false;
                }
                stream.texts.push_back(std::move(text));
            }
        } else {
            if (!chunk.take(row.data(), row.size())) {
                error = "a sample of " + stream_label(stream) + " is cut short";
                return false;
            }
            for (size_t c = 0; c < channels; ++c)
                stream.values.push_back(decode_value(row.data() + c * size, stream.channel_format));
        }
        // Added after the sample's values, so that each stamp has a full row of channels behind
        // it.
        stream.time_stamps.push_back(stamp);
    }
    return true;
}

// Walks the chunks until the input ends, is cut off or fails. Truncation still returns true with
// truncated set, so callers that need a whole recording must check that flag.
bool parse_input(xdf_input &in, xdf_file &file, std::string &error, stream_filter keep)
{
    file = xdf_file{};
    char magic[4] = {};
    if (!input_take(in, magic, 4) || std::memcmp(magic, "XDF:", 4) != 0) {
        error = in.failed ? std::string("reading failed: ") + std::strerror(errno)
                          : "not an XDF file (no \"XDF:\" at its start)";
        return false;
    }
    // Stream ids to their place in file.streams: one look-up per chunk, however many streams.
    std::unordered_map<uint32_t, size_t> by_id;
    // The pointer refers into file.streams and becomes invalid when a later header grows that
    // vector, so it is looked up anew for each chunk and must not be kept.
    auto find_stream = [&](uint32_t id) -> xdf_stream * {
        const auto found = by_id.find(id);
        return found == by_id.end() ? nullptr : &file.streams[found->second];
    };
    while (in.at < in.size) {
        uint64_t length = 0;
        // The length covers the two-byte tag, hence the minimum of 2. Checking it against the
        // remaining input also bounds the header text allocated below. A length that fails these
        // checks gives no way to find the next chunk, so the walk stops here.
        if (!input_take_variable_length(in, length) || length < 2 || length > in.size - in.at) {
            if (in.failed)
                break;
            file.truncated = true;
            break;
        }
        chunk_cursor chunk{in, length};
        uint16_t tag = 0;
        // The length check guarantees two bytes, so this can fail only through a read error; that
        // sets in.failed, which is examined after the loop.
        chunk.take(&tag, 2);
        uint32_t id = 0;
        const bool has_id =
            tag == TAG_STREAM_HEADER || tag == TAG_SAMPLES || tag == TAG_CLOCK_OFFSET;
        if (has_id && !chunk.take(&id, 4)) {
            error = "a chunk is too short for its stream id";
            return false;
        }
        // The first header of an id wins. A repeated one matches none of the branches and is
        // skipped, which keeps the samples already gathered.
        if (tag == TAG_STREAM_HEADER && !find_stream(id)) {
            std::string xml(static_cast<size_t>(chunk.left), '\0');
            if (!chunk.take(&xml[0], xml.size()))
                break;
            xdf_stream stream{};
            stream.id = id;
            read_header(xml, stream);
            // The filter runs after read_header, so it can judge by any header field, while the
            // sample vectors are still empty.
            stream.kept = !keep || keep(stream);
            // The size before the push is the index the new stream is about to get, so this must
            // come before push_back.
            by_id.emplace(id, file.streams.size());
            file.streams.push_back(std::move(stream));
        } else if (tag == TAG_SAMPLES) {
            xdf_stream *stream = find_stream(id);
            if (!stream) {
                error = "samples of stream " + std::to_string(id) + " come before its header";
                return false;
            }
            if (stream->kept && !read_samples(chunk, *stream, error))
                return false;
        } else if (tag == TAG_CLOCK_OFFSET) {
            xdf_stream *stream = find_stream(id);
            // Offsets of a stream without a header are passed over, whereas samples without a
            // header are an error.
            if (stream && stream->kept) {
                clock_offset offset{};
                if (!chunk.take_double(offset.collection_time) ||
                    !chunk.take_double(offset.offset)) {
                    error = "a clock offset of stream " + std::to_string(id) + " is cut short";
                    return false;
                }
                if (!std::isfinite(offset.collection_time) || !std::isfinite(offset.offset)) {
                    error = "a clock offset of stream " + std::to_string(id) +
                            " is not a finite number";
                    return false;
                }
                stream->clock_offsets.push_back(offset);
            }
        }
        // The rest of the chunk: boundary chunks, stream footers, tags of later versions and the
        // samples of streams not kept carry nothing needed here.
        if (!chunk.skip(chunk.left))
            break;
    }
    if (in.failed) {
        error = std::string("reading failed: ") + std::strerror(errno);
        return false;
    }
    // corrected_time does a binary search and needs ascending times. The stable sort leaves
    // offsets with equal times in file order.
    for (xdf_stream &stream : file.streams) {
        std::stable_sort(stream.clock_offsets.begin(), stream.clock_offsets.end(),
                         [](const clock_offset &a, const clock_offset &b) {
                             return a.collection_time < b.collection_time;
                         });
    }
    return true;
}

} // namespace

// Expects a code point up to 0x10FFFF and does not check for surrogates; decode_xml_text does both
// before calling. The lead byte tells the length and each further byte carries six bits: 0xE9
// becomes C3 A9, and 0x20AC becomes E2 82 AC.
void append_utf8(std::string &out, unsigned long code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Makes a single pass, so decoded output is not decoded again: "&amp;lt;" gives "&lt;" and not
// "<".
std::string decode_xml_text(const std::string &text)
{
    if (text.find('&') == std::string::npos)
        return text;
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        const size_t amp = text.find('&', at);
        if (amp == std::string::npos) {
            out.append(text, at, std::string::npos);
            break;
        }
        out.append(text, at, amp - at);
        const size_t semi = text.find(';', amp);
        // Entities are short; a lone '&' far from any ';' is kept as it is.
        if (semi == std::string::npos || semi - amp > 12) {
            out += '&';
            at = amp + 1;
            continue;
        }
        const std::string name = text.substr(amp + 1, semi - amp - 1);
        static const struct {
            const char *name;
            char value;
        } NAMED[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
        bool decoded = false;
        for (const auto &entity : NAMED) {
            if (name == entity.name) {
                out += entity.value;
                decoded = true;
                break;
            }
        }
        if (!decoded && name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string digits = name.substr(hex ? 2 : 1);
            const char *allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
            // Checking the characters first matters because strtoul would also accept signs and
            // leading spaces. Eight digits, hexadecimal or decimal, fit in 32 bits, so the
            // conversion cannot overflow.
            if (!digits.empty() && digits.size() <= 8 &&
                digits.find_first_not_of(allowed) == std::string::npos) {
                const unsigned long code = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
                // Code points XML allows in text: no NUL, no surrogates, nothing past U+10FFFF.
                if (code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
                    append_utf8(out, code);
                    decoded = true;
                }
            }
        }
        if (decoded) {
            at = semi + 1;
        } else {
            // Only the '&' is copied and the scan resumes right behind it, since a real entity may
            // start before the same ';': "& &lt;" becomes "& <".
            out += '&';
            at = amp + 1;
        }
    }
    return out;
}

bool parse_xdf(const uint8_t *data, size_t size, xdf_file &file, std::string &error,
               stream_filter keep)
{
    xdf_input in{nullptr, data, size, 0, false};
    return parse_input(in, file, error, keep);
}

bool parse_xdf(const std::vector<uint8_t> &bytes, xdf_file &file, std::string &error,
               stream_filter keep)
{
    return parse_xdf(bytes.data(), bytes.size(), file, error, keep);
}

bool read_xdf(const std::string &path, xdf_file &file, std::string &error, stream_filter keep)
{
    // Windows opens no folder as a file, so the folder is told before the open fails.
    struct stat named {
    };
    // A failing stat is ignored here, so that a missing file is reported by fopen with its reason.
    if (stat(path.c_str(), &named) == 0 && S_ISDIR(named.st_mode)) {
        error = path + ": is a directory, not an XDF file";
        return false;
    }
    std::FILE *in = std::fopen(path.c_str(), "rb");
    if (!in) {
        error = "cannot open " + path + " (" + std::strerror(errno) + ")";
        return false;
    }
    struct stat info {
    };
    // Parsing depends on a size known in advance, which a pipe or device does not offer. Asking
    // the open handle ensures that the size belongs to the file being read.
    if (fstat(fileno(in), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = path + (S_ISDIR(info.st_mode) ? ": is a directory, not an XDF file"
                                              : ": not a regular file");
        std::fclose(in);
        return false;
    }
    xdf_input input{in, nullptr, static_cast<uint64_t>(info.st_size), 0, false};
    const bool ok = parse_input(input, file, error, keep);
    // parse_input has already put any errno text into error, so closing the file cannot disturb
    // the message.
    std::fclose(in);
    if (!ok) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

// For offsets of 0.5 at time 10 and 0.7 at time 20, a stamp of 15 has weight 0.5 and becomes 15.6.
// A stream without offsets, or a stamp that is not finite, gets its stamp back unchanged.
double corrected_time(const xdf_stream &stream, double time_stamp)
{
    const std::vector<clock_offset> &offsets = stream.clock_offsets;
    if (offsets.empty() || !std::isfinite(time_stamp))
        return time_stamp;
    if (time_stamp <= offsets.front().collection_time)
        return time_stamp + offsets.front().offset;
    if (time_stamp >= offsets.back().collection_time)
        return time_stamp + offsets.back().offset;
    // The two returns above leave a stamp strictly between the first and last times, so the search
    // finds neither begin nor end, and both neighbours exist.
    const auto after =
        std::upper_bound(offsets.begin(), offsets.end(), time_stamp,
                         [](double t, const clock_offset &o) { return t < o.collection_time; });
    const clock_offset &b = *after;
    const clock_offset &a = *(after - 1);
    const double span = b.collection_time - a.collection_time;
    const double w = span > 0 ? (time_stamp - a.collection_time) / span : 0.0;
    return time_stamp + a.offset + w * (b.offset - a.offset);
}

// With duplicate labels the first match is returned.
int channel_index(const xdf_stream &stream, const std::string &label)
{
    for (size_t i = 0; i < stream.channel_labels.size(); ++i) {
        if (stream.channel_labels[i] == label)
            return static_cast<int>(i);
    }
    return -1;
}
