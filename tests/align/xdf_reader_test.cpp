// XDF reading and joining on files built here chunk by chunk: clock offsets, several streams,
// left-out time stamps, truncation; and the join of read frame numbers to their samples.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "align/joiner.h"
#include "align/xdf_reader.h"

namespace
{

// Builds an XDF file in memory. Each method puts together the content of one chunk and hands it to
// chunk(), which appends it to the bytes, so the order of calls is the order in the file. Nothing
// is checked on the way: a test can cut or overwrite the bytes afterwards to get a damaged file.
struct xdf_builder {
    std::vector<uint8_t> bytes;

    xdf_builder()
    {
        const std::string magic = "XDF:";
        bytes.assign(magic.begin(), magic.end());
    }

    // Copies the value as it lies in memory. XDF numbers are little-endian, so the files built
    // here are right on a little-endian machine.
    template <typename T> static void put(std::vector<uint8_t> &out, T value)
    {
        uint8_t raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof(T));
        out.insert(out.end(), raw, raw + sizeof(T));
    }
    // Appends the size of the length field, the length, the tag and the content. The length counts
    // the two tag bytes but not itself: 253 bytes of content give 255, the last that fits in one
    // byte, and 254 give 256, written as four.
    void chunk(uint16_t tag, const std::vector<uint8_t> &content)
    {
        // Lengths of 255 or more need the four-byte form.
        const uint64_t length = content.size() + 2;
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
    // The header always declares three double64 channels, so the rows given to samples() need
    // three values after the stamp. The labels are split at single spaces, and their order is the
    // order of the channels.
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
        while (at < labels.size()) {
            size_t end = labels.find(' ', at);
            // The last label has no space after it and runs to the end of the text; the step past
            // it then ends the loop.
            if (end == std::string::npos)
                end = labels.size();
            xml += "<channel><label>" + labels.substr(at, end - at) +
                   "</label><unit>s</unit><type>x</type></channel>";
            at = end + 1;
        }
        // A second name element, nested in the description. A reader that took just any name
        // element could pick this one up, which the check of the stream's name would show.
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
        // The sample count is also preceded by its own size, here always four bytes, even for a
        // single row.
        content.push_back(4);
        put(content, static_cast<uint32_t>(rows.size()));
        for (const auto &row : rows) {
            // The byte before each sample is the size of its time stamp: 0 when the stamp is left
            // out, 8 when a double follows.
            if (row[0] < 0) {
                content.push_back(0);
            } else {
                content.push_back(8);
                put(content, row[0]);
            }
            // Starts at 1 because the first entry of a row is the stamp, already written or left
            // out above.
            for (size_t c = 1; c < row.size(); ++c)
                put(content, row[c]);
        }
        chunk(3, content);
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
        const std::string xml = "<info><first_timestamp>0</first_timestamp></info>";
        content.insert(content.end(), xml.begin(), xml.end());
        chunk(6, content);
    }
};

const char *const FRAMES = "OBS frame numbers";

TEST(xdf_reading, reads_streams_samples_and_corrects_by_interpolated_clock_offsets)
{
    xdf_builder b;
    b.file_header();
    b.stream_header(7, "kelvane", FRAMES, "cam-a");
    b.stream_header(9, "markers", "Markers", "m");
    b.clock_offset(7, 100.0, 2.0);
    // The samples of stream 7 come in two chunks, with another stream's samples and a clock offset
    // between them, so the reader has to sort chunks by stream id and append.
    b.samples(7, {{100.0, 1.6e9, 1, 0.016}, {-1, 1.6e9 + 0.016, 2, 0.016}});
    b.samples(9, {{101.0, 5, 6, 7}});
    b.clock_offset(7, 110.0, 3.0);
    b.samples(7, {{105.0, 1.6e9 + 5, 3, 0.016}, {120.0, 1.6e9 + 20, 4, 0.016}});
    b.footer(7);

    xdf_file file;
    std::string error;
    ASSERT_TRUE(parse_xdf(b.bytes, file, error)) << error;
    EXPECT_FALSE(file.truncated);
    ASSERT_EQ(file.streams.size(), 2u);
    const xdf_stream &s = file.streams[0];
    EXPECT_EQ(s.name, "kelvane");
    EXPECT_EQ(s.type, FRAMES);
    EXPECT_EQ(s.source_id, "cam-a");
    EXPECT_EQ(s.channel_count, 3);
    EXPECT_EQ(s.channel_labels,
              (std::vector<std::string>{"frame_time", "frame_num", "frame_dtime"}));
    ASSERT_EQ(s.time_stamps.size(), 4u);
    // A left-out stamp is one nominal interval after the one before.
    EXPECT_DOUBLE_EQ(s.time_stamps[1], 100.0 + 1.0 / 60.0);
    // Values lie sample after sample, three to each: index 3 * 2 + 1 is the second channel,
    // frame_num, of the third sample.
    EXPECT_DOUBLE_EQ(s.values[3 * 2 + 1], 3.0);
    EXPECT_EQ(file.streams[1].time_stamps.size(), 1u);

    struct offset_case {
        double stamp;
        double expected;
    };
    // The measurements are 2.0 at 100 and 3.0 at 110. At 105 the offset is therefore 2.5, giving
    // 107.5; outside that span the nearer measurement applies unchanged.
    const offset_case offsets[] = {
        {90.0, 92.0},   // before the first measurement: held
        {100.0, 102.0}, // on it
        {105.0, 107.5}, // halfway: interpolated
        {110.0, 113.0}, // on the last
        {120.0, 123.0}, // after it: held
    };
    for (const offset_case &c : offsets)
        EXPECT_DOUBLE_EQ(corrected_time(s, c.stamp), c.expected) << c.stamp;
}

TEST(xdf_reading, truncation_and_foreign_files_are_reported)
{
    xdf_builder b;
    b.file_header();
    b.stream_header(1, "kelvane", FRAMES, "cam");
    b.samples(1, {{1.0, 2.0, 1, 0.016}, {1.1, 2.1, 2, 0.016}});
    // Remembers where the second chunk of samples begins, for the cut on a chunk boundary below.
    const size_t complete = b.bytes.size();
    b.samples(1, {{1.2, 2.2, 3, 0.016}});

    xdf_file file;
    std::string error;
    // Five bytes less ends the file inside the last value of the last chunk. That still parses,
    // with the truncated flag set and the incomplete chunk's sample left out.
    std::vector<uint8_t> cut(b.bytes.begin(), b.bytes.end() - 5);
    ASSERT_TRUE(parse_xdf(cut, file, error)) << error;
    EXPECT_TRUE(file.truncated);
    ASSERT_EQ(file.streams.size(), 1u);
    EXPECT_EQ(file.streams[0].time_stamps.size(), 2u) << "samples before the cut are kept";

    // A file that ends exactly between two chunks does not count as truncated. The same file
    // object is parsed into again, so the flag set by the cut file must be cleared.
    std::vector<uint8_t> whole_chunks(b.bytes.begin(), b.bytes.begin() + complete);
    ASSERT_TRUE(parse_xdf(whole_chunks, file, error));
    EXPECT_FALSE(file.truncated);

    const std::vector<uint8_t> not_xdf{'R', 'I', 'F', 'F', 0, 0};
    EXPECT_FALSE(parse_xdf(not_xdf, file, error));
    EXPECT_NE(error.find("not an XDF file"), std::string::npos) << error;

    // A chunk that claims more samples than it holds is cut short, not read past its end.
    xdf_builder lying;
    lying.stream_header(1, "kelvane", FRAMES, "cam");
    lying.samples(1, {{1.0, 2.0, 1, 0.016}});
    // Counted back from the end: three values of 8 bytes, the stamp of 8, its size byte, then the
    // four-byte sample count. This is the count's lowest byte, so 1 sample becomes 9 while the
    // chunk's own length stays right. The result is an error, not a truncated file.
    lying.bytes[lying.bytes.size() - 3 * 8 - 8 - 1 - 4] = 9;
    EXPECT_FALSE(parse_xdf(lying.bytes, file, error));
    EXPECT_NE(error.find("of stream 1 is"), std::string::npos) << error;
}

TEST(xdf_reading, the_frame_stream_is_chosen_by_type_name_and_source_id)
{
    xdf_builder b;
    b.stream_header(1, "left", FRAMES, "cam-1");
    b.stream_header(2, "right", FRAMES, "cam-2");
    b.stream_header(3, "eeg", "EEG", "amp");
    xdf_file file;
    std::string error;
    ASSERT_TRUE(parse_xdf(b.bytes, file, error)) << error;

    struct choice_case {
        const char *name;
        const char *source_id;
        int expected_id; // 0: no choice
        const char *message;
    };
    // An empty name or source id does not restrict the choice. When both are given, one stream
    // must match both, so "left" with "cam-2" finds none; "eeg" exists but has another type.
    const choice_case cases[] = {
        {"", "", 0, "several frame number streams"},
        {"right", "", 2, ""},
        {"", "cam-1", 1, ""},
        {"left", "cam-2", 0, "no frame number stream has that name"},
        {"eeg", "", 0, "no frame number stream has that name"},
    };
    for (const choice_case &c : cases) {
        const xdf_stream *chosen = nullptr;
        const bool ok = choose_frame_stream(file, c.name, c.source_id, chosen, error);
        if (c.expected_id) {
            ASSERT_TRUE(ok) << c.name << c.source_id << ": " << error;
            EXPECT_EQ(chosen->id, static_cast<uint32_t>(c.expected_id));
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
        }
    }

    // With no stream of the frame type at all, the message names the missing type instead of a
    // name that did not match.
    xdf_builder none;
    none.stream_header(3, "eeg", "EEG", "amp");
    ASSERT_TRUE(parse_xdf(none.bytes, file, error));
    const xdf_stream *chosen = nullptr;
    EXPECT_FALSE(choose_frame_stream(file, "", "", chosen, error));
    EXPECT_NE(error.find("no stream of type \"OBS frame numbers\""), std::string::npos) << error;
}

TEST(joining, numbers_join_their_first_sample_and_gaps_repeats_and_pauses_are_counted)
{
    xdf_builder b;
    // frame_num comes first here, not second as by default, so the join has to find its channels
    // by label.
    b.stream_header(1, "kelvane", FRAMES, "cam", 60.0, "frame_num frame_time frame_dtime");
    // Idle, then frames 1 to 6 with a pause holding 3 for two more ticks; channels reordered.
    b.samples(1, {{10.0, 0, 1000.0, 0.016},
                  {10.1, 1, 1000.1, 0.016},
                  {10.2, 2, 1000.2, 0.016},
                  {10.3, 3, 1000.3, 0.016},
                  {10.4, 3, 1000.4, 0.016},
                  {10.5, 3, 1000.5, 0.016},
                  {10.6, 4, 1000.6, 0.016},
                  {10.7, 5, 1000.7, 0.016},
                  {10.8, 6, 1000.8, 0.016}});
    // A single measurement holds for all times, so each corrected time is the stamp plus 0.5.
    b.clock_offset(1, 0.0, 0.5);
    xdf_file file;
    std::string error;
    ASSERT_TRUE(parse_xdf(b.bytes, file, error)) << error;

    // File: 1, 2, 2 (duplicated), unreadable, 3, 5 (4 dropped), 99 (not in the stream), then
    // 0, drawn after the counter stopped.
    const int64_t numbers[] = {1, 2, 2, -1, 3, 5, 99, 0};
    std::vector<frame_row> rows;
    for (int64_t i = 0; i < 8; ++i) {
        frame_row row{};
        row.file_frame = i;
        // -1 stands for a frame whose number could not be read; 0 is a number that was read.
        row.read = numbers[i] >= 0;
        row.number = numbers[i];
        rows.push_back(row);
    }
    // Besides returning the counts, the join fills in the rows, which are checked one by one
    // further down.
    const alignment_summary s = join_frames(rows, file.streams[0]);
    EXPECT_EQ(s.frames, 8);
    EXPECT_EQ(s.read, 7);
    // The matches are 1, both 2s, 3 and 5. 99 has no sample and 0 is idle, though both count as
    // read.
    EXPECT_EQ(s.matched, 5);
    EXPECT_EQ(s.unreadable, 1);
    EXPECT_EQ(s.idle, 1);
    EXPECT_EQ(s.repeated, 1);
    // The numbers run from 1 to 99 and five different ones were read, 1, 2, 3, 5 and 99, which
    // leaves 94. The final 0 does not widen the range.
    EXPECT_EQ(s.numbers_missing, 94);      // 4 and 6 to 98, between the first and last number read
    EXPECT_EQ(s.samples_without_frame, 2); // 4 and 6
    // The number 3 is held at 10.3, 10.4 and 10.5: one pause, with two samples beyond the first.
    EXPECT_EQ(s.pauses, 1);
    EXPECT_EQ(s.paused_samples, 2);

    EXPECT_FALSE(rows[7].matched) << "zero is the idle counter, not the first idle sample";
    // The 0 comes after 99, yet an idle counter is not taken for a number running backwards.
    EXPECT_FALSE(rows[7].out_of_order);
    EXPECT_DOUBLE_EQ(rows[4].lsl_time, 10.3 + 0.5) << "the first sample of a held number";
    EXPECT_DOUBLE_EQ(rows[4].frame_time, 1000.3);
    EXPECT_TRUE(rows[2].repeated);
    // This row reads 5 straight after 3, so it is the one marked as following a gap.
    EXPECT_TRUE(rows[5].after_gap);
    EXPECT_FALSE(rows[6].matched);
}

} // namespace
