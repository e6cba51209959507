// Builds XDF files chunk by chunk for the tests of the XDF reader and the joiner.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Appends XDF chunks to a byte vector that a test can hand to the parser at any point. The
// constructor writes the magic, and every later method fills a content buffer and passes it to
// chunk, which adds the length and tag. Chunks land in the order of the calls and nothing is
// checked, so the caller writes the file header first, declares a stream before its samples and
// uses the same id for both. This freedom also allows unusual files to be built.
struct xdf_builder {
    std::vector<uint8_t> bytes;

    xdf_builder()
    {
        const std::string magic = "XDF:";
        bytes.assign(magic.begin(), magic.end());
    }

    // The type of the argument decides how many bytes are written, hence the casts to uint32_t at
    // the calls. Bytes go out in the order of the host, which matches the little-endian XDF format
    // on a little-endian machine.
    template <typename T> static void put(std::vector<uint8_t> &out, T value)
    {
        uint8_t raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof(T));
        out.insert(out.end(), raw, raw + sizeof(T));
    }
    void chunk(uint16_t tag, const std::vector<uint8_t> &content)
    {
        // Lengths of 255 or more need the four-byte form.
        const uint64_t length = content.size() + 2;
        // The length counts the two tag bytes as well: 253 bytes of content give 255 and fit the
        // one-byte form, 254 give 256 and take four bytes. The byte pushed first tells how wide
        // the length is.
        if (length < 256) {
            bytes.push_back(1);
            bytes.push_back(static_cast<uint8_t>(length));
        } else {
            bytes.push_back(4);
            put(bytes, static_cast<uint32_t>(length));
        }
        put(bytes, tag);
        bytes.insert(bytes.end(), content.begin(), content.end());
    }
    void file_header()
    {
        const std::string xml = "<?xml version=\"1.0\"?><info><version>1.0</version></info>";
        chunk(1, std::vector<uint8_t>(xml.begin(), xml.end()));
    }
    // The channel count is fixed at three whatever the labels say, so rows for this stream need
    // three values after the stamp. Names and ids go into the XML unescaped and must not contain
    // markup characters.
    void stream_header(uint32_t id, const std::string &name, const std::string &type,
                       const std::string &source_id, double rate = 60.0,
                       const std::string &labels = "frame_time frame_num frame_dtime")
    {
        std::string xml = "<?xml version=\"1.0\"?><info><name>" + name + "</name><type>" + type +
                          "</type><channel_count>3</channel_count><channel_format>double64"
                          "</channel_format><source_id>" +
                          source_id + "</source_id><nominal_srate>" + std::to_string(rate) +
                          "</nominal_srate><desc><channels>";
        size_t at = 0;
        // Labels are split at single spaces; two in a row would give a channel with an empty
        // label.
        while (at < labels.size()) {
            size_t end = labels.find(' ', at);
            if (end == std::string::npos)
                end = labels.size();
            xml += "<channel><label>" + labels.substr(at, end - at) +
                   "</label><unit>s</unit><type>x</type></channel>";
            at = end + 1;
        }
        // The second name element, nested in desc, catches a reader that takes any name it meets
        // instead of the one directly under info.
        xml += "</channels><name>not the stream name</name></desc></info>";
        std::vector<uint8_t> content;
        put(content, id);
        content.insert(content.end(), xml.begin(), xml.end());
        chunk(2, content);
    }
    // Rows of (time stamp or a negative value to leave it out, frame_time, frame_num, dtime).
    void samples(uint32_t id, const std::vector<std::vector<double>> &rows)
    {
        std::vector<uint8_t> content;
        put(content, id);
        // The sample count is written in four bytes, and this byte announces that width.
        content.push_back(4);
        put(content, static_cast<uint32_t>(rows.size()));
        for (const auto &row : rows) {
            // A leading 0 means that no stamp follows, an 8 that an eight-byte one does. A row of
            // three values thus takes 25 bytes without a stamp and 33 with one.
            if (row[0] < 0) {
                content.push_back(0);
            } else {
                content.push_back(8);
                put(content, row[0]);
            }
            for (size_t c = 1; c < row.size(); ++c)
                put(content, row[c]);
        }
        chunk(3, content);
    }
    // A stream of one string channel, as the plug-in's recording events are.
    void text_header(uint32_t id, const std::string &name, const std::string &type,
                     const std::string &source_id)
    {
        // A nominal rate of 0 marks a stream without regular sampling, as events are.
        raw_header(id, "<?xml version=\"1.0\"?><info><name>" + name + "</name><type>" + type +
                           "</type><channel_count>1</channel_count><channel_format>string"
                           "</channel_format><source_id>" +
                           source_id + "</source_id><nominal_srate>0</nominal_srate></info>");
    }
    // (time stamp, text) samples of a one-channel string stream.
    void text_samples(uint32_t id, const std::vector<std::pair<double, std::string>> &rows)
    {
        std::vector<uint8_t> content;
        put(content, id);
        content.push_back(4);
        put(content, static_cast<uint32_t>(rows.size()));
        for (const auto &row : rows) {
            content.push_back(8);
            put(content, row.first);
            // Each text carries its own length, preceded by the width of that length. A
            // five-letter text takes 1 + 8 + 1 + 4 + 5 = 19 bytes with its stamp.
            content.push_back(4);
            put(content, static_cast<uint32_t>(row.second.size()));
            content.insert(content.end(), row.second.begin(), row.second.end());
        }
        chunk(3, content);
    }
    // A header of any XML, for fields the usual one does not vary.
    void raw_header(uint32_t id, const std::string &xml)
    {
        std::vector<uint8_t> content;
        put(content, id);
        content.insert(content.end(), xml.begin(), xml.end());
        chunk(2, content);
    }
    void clock_offset(uint32_t id, double collection_time, double offset)
    {
        std::vector<uint8_t> content;
        put(content, id);
        put(content, collection_time);
        put(content, offset);
        chunk(4, content);
    }
    void footer(uint32_t id)
    {
        std::vector<uint8_t> content;
        put(content, id);
        // The first timestamp is a fixed 0, whatever stamps the samples of the stream carry.
        const std::string xml = "<info><first_timestamp>0</first_timestamp></info>";
        content.insert(content.end(), xml.begin(), xml.end());
        chunk(6, content);
    }
};
