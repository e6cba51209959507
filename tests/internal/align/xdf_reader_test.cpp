// XDF reading on files built here chunk by chunk: clock offsets, several streams, left-out time
// stamps, truncation, malformed samples, entities, and the choice of the frame-number stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include "align/joiner.h"
#include "align/xdf_reader.h"
#include "tests/internal/align/xdf_builder.h"

namespace
{

// The stream type that marks a frame-number stream. The tests write it into headers,
// keep_frame_streams compares against it, and the refusal checked for a file without such a stream
// quotes the same words.
const char *const FRAMES = "OBS frame numbers";

TEST(xdf_reading, reads_streams_samples_and_corrects_by_interpolated_clock_offsets)
{
    xdf_builder b;
    // Chunks are added in file order, with the two streams and the clock offsets interleaved. The
    // reader has to sort them out by stream id, as nothing groups one stream's chunks together.
    b.file_header();
    b.stream_header(7, "kelvane", FRAMES, "cam-a");
    b.stream_header(9, "markers", "Markers", "m");
    b.clock_offset(7, 100.0, 2.0);
    // Each row is the time stamp followed by one value per channel, here frame_time, frame_num and
    // frame_dtime. A stamp of -1 makes the builder leave the stamp out, so the reader has to
    // derive it from the nominal rate, which gives 100 + 1/60 here.
    b.samples(7, {{100.0, 1.6e9, 1, 0.016}, {-1, 1.6e9 + 0.016, 2, 0.016}});
    b.samples(9, {{101.0, 5, 6, 7}});
    // The second offset stands between two sample chunks of the same stream, so correction needs
    // the offsets of the whole file and not just those read before a sample.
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
    // Values lie in one flat array, sample after sample, so an entry is at sample * channel_count
    // + channel. Index 3 * 2 + 1 = 7 is channel 1, the frame number, of the third sample.
    EXPECT_DOUBLE_EQ(s.values[3 * 2 + 1], 3.0);
    EXPECT_EQ(file.streams[1].time_stamps.size(), 1u);

    struct offset_case {
        double stamp;
        double expected;
    };
    // The measurements are 2.0 at 100 and 3.0 at 110. For 105 the offset is 2.0 + (105 - 100) /
    // (110 - 100) * (3.0 - 2.0) = 2.5, which gives 107.5. Outside the measured span the nearest
    // offset is held and not extrapolated: at 120 a continued slope would give 124, not 123.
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
    // The length up to here ends exactly on a chunk boundary, which the test needs below to tell a
    // file that stops between chunks from one that stops inside a chunk.
    const size_t complete = b.bytes.size();
    b.samples(1, {{1.2, 2.2, 3, 0.016}});

    xdf_file file;
    std::string error;
    // The last chunk ends with the 8 bytes of frame_dtime, so dropping 5 cuts through that value.
    // Parsing still succeeds and sets truncated, and the incomplete chunk adds no sample.
    std::vector<uint8_t> cut(b.bytes.begin(), b.bytes.end() - 5);
    ASSERT_TRUE(parse_xdf(cut, file, error)) << error;
    EXPECT_TRUE(file.truncated);
    ASSERT_EQ(file.streams.size(), 1u);
    EXPECT_EQ(file.streams[0].time_stamps.size(), 2u) << "samples before the cut are kept";

    // A file that ends between chunks counts as whole, even without a footer for its stream. The
    // same file object still has truncated set from the parse above, so this also holds the parser
    // to resetting its result.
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
    // Counted back from the end: 3 * 8 bytes of values, 8 of stamp, 1 for the stamp's length and 4
    // for the sample count. That lands on the count's low byte, as XDF is little-endian, and turns
    // 1 sample into 9. A change to the layout that the builder writes moves this position.
    lying.bytes[lying.bytes.size() - 3 * 8 - 8 - 1 - 4] = 9;
    // The chunk itself is complete and only its content contradicts itself, so this is a failure,
    // unlike the cut file above, which parses and is merely marked truncated.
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

    // An empty name or source_id places no condition on the stream. The message is compared only
    // in rows that expect a refusal, while the refusal value is compared in all of them.
    struct choice_case {
        const char *name;
        const char *source_id;
        int expected_id; // 0: no choice
        const char *message;
        stream_refusal refusal;
    };
    // In the row "left" with "cam-2" both values exist, but on different streams, so one stream
    // has to meet both conditions. The "eeg" row names a stream that exists with another type,
    // which must not be offered as a frame stream.
    const choice_case cases[] = {
        {"", "", 0, "several frame number streams", stream_refusal::several},
        {"right", "", 2, "", stream_refusal::none},
        {"", "cam-1", 1, "", stream_refusal::none},
        {"left", "cam-2", 0, "no frame number stream has that name", stream_refusal::none_fits},
        {"eeg", "", 0, "no frame number stream has that name", stream_refusal::none_fits},
    };
    for (const choice_case &c : cases) {
        // Both results start afresh for each row, so a stream chosen in an earlier row cannot pass
        // for this one's.
        const xdf_stream *chosen = nullptr;
        stream_refusal why = stream_refusal::none;
        const bool ok = choose_frame_stream(file, c.name, c.source_id, chosen, error, &why);
        EXPECT_EQ(why, c.refusal) << c.name << c.source_id;
        // The command line words how to choose; the core names what is there.
        EXPECT_EQ(error.find("--"), std::string::npos) << error;
        // Zero serves as the mark for a refusal, so no stream in this table may be given the id 0.
        if (c.expected_id) {
            ASSERT_TRUE(ok) << c.name << c.source_id << ": " << error;
            EXPECT_EQ(chosen->id, static_cast<uint32_t>(c.expected_id));
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
        }
    }

    xdf_builder none;
    none.stream_header(3, "eeg", "EEG", "amp");
    // Parsing into the file used above has to replace its streams. If the two frame streams
    // stayed, the choice would be refused for being ambiguous and not for the missing type.
    ASSERT_TRUE(parse_xdf(none.bytes, file, error));
    const xdf_stream *chosen = nullptr;
    // The refusal pointer is left out here, so callers that want only the message may omit it.
    EXPECT_FALSE(choose_frame_stream(file, "", "", chosen, error));
    EXPECT_NE(error.find("no stream of type \"OBS frame numbers\""), std::string::npos) << error;
}

// A sample chunk of one sample with these bytes after its stamp.
std::vector<uint8_t> one_sample(uint32_t id, double stamp, const std::vector<uint8_t> &values)
{
    std::vector<uint8_t> content;
    xdf_builder::put(content, id);
    // The first 1 is the width in bytes of the sample count and the second is the count itself.
    // The 8 after them says that a stamp of 8 bytes follows. Written by hand, the chunk can carry
    // any stamp, including NaN.
    content.push_back(1);
    content.push_back(1);
    content.push_back(8);
    xdf_builder::put(content, stamp);
    content.insert(content.end(), values.begin(), values.end());
    return content;
}

// The values of one double64 sample as raw bytes, in channel order and without a length in front.
// The caller has to pass as many as the header's channel_count promises.
std::vector<uint8_t> doubles(const std::vector<double> &values)
{
    std::vector<uint8_t> bytes;
    for (const double v : values)
        xdf_builder::put(bytes, v);
    return bytes;
}

// The channel count is passed as text so that a header can hold something that is no number, such
// as "3x". No channel labels are written.
std::string header_xml(const std::string &type, const std::string &channel_count)
{
    return "<?xml version=\"1.0\"?><info><name>s</name><type>" + type + "</type><channel_count>" +
           channel_count +
           "</channel_count><channel_format>double64</channel_format><source_id>x"
           "</source_id><nominal_srate>30</nominal_srate></info>";
}

// Given to parse_xdf to decide from a stream's header whether its samples are wanted. A stream
// turned down here is still listed in the file, but with kept false and no samples or offsets.
bool keep_frame_streams(const xdf_stream &stream)
{
    return stream.type == FRAMES;
}

TEST(xdf_reading, malformed_samples_of_a_kept_stream_are_refused_and_skipped_elsewhere)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each row spoils one thing and leaves the rest valid, so the expected message shows which
    // check refused the file.
    struct bad_case {
        const char *what;
        std::string channel_count;
        double stamp;
        clock_offset offset;
        const char *message;
    };
    const bad_case cases[] = {
        // A billion channels in a file of a few hundred bytes: refused before any allocation.
        {"huge channel count", "1000000000", 1.0, {1.0, 0.5}, "claims 1000000000 channels"},
        {"no channels", "0", 1.0, {1.0, 0.5}, "needs at least one channel"},
        {"channel count not a number", "3x", 1.0, {1.0, 0.5}, "channel count \"3x\""},
        {"NaN time stamp", "3", nan, {1.0, 0.5}, "time stamp that is not a finite number"},
        {"infinite time stamp", "3", -inf, {1.0, 0.5}, "time stamp that is not a finite number"},
        {"NaN clock offset", "3", 1.0, {1.0, nan}, "clock offset of stream 4 is not a finite"},
        {"infinite offset time", "3", 1.0, {inf, 0.5}, "clock offset of stream 4 is not a finite"},
    };
    for (const bad_case &c : cases) {
        // The same bad bytes are tried under both types. Only the type in the header differs, so
        // the different outcome comes from the filter alone.
        for (const bool kept : {true, false}) {
            xdf_builder b;
            b.file_header();
            b.raw_header(4, header_xml(kept ? FRAMES : "EEG", c.channel_count));
            // The first argument is the chunk's tag: 3 for samples and, further down, 4 for a
            // clock offset. The stream's id is also 4, but that is a separate number inside the
            // content.
            b.chunk(3, one_sample(4, c.stamp, doubles({1.7e9, 1, 0.033})));
            // A clock offset chunk holds the stream id, the time of the measurement and the
            // offset, in this order.
            std::vector<uint8_t> offset;
            xdf_builder::put(offset, uint32_t{4});
            xdf_builder::put(offset, c.offset.collection_time);
            xdf_builder::put(offset, c.offset.offset);
            b.chunk(4, offset);
            xdf_file file;
            std::string error;
            const bool ok = parse_xdf(b.bytes, file, error, keep_frame_streams);
            if (kept) {
                EXPECT_FALSE(ok) << c.what;
                EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
            } else {
                // Another stream's samples are skipped unread, whatever they hold.
                ASSERT_TRUE(ok) << c.what << ": " << error;
                ASSERT_EQ(file.streams.size(), 1u);
                EXPECT_FALSE(file.streams[0].kept);
                EXPECT_TRUE(file.streams[0].time_stamps.empty());
                EXPECT_TRUE(file.streams[0].clock_offsets.empty());
            }
        }
    }
}

TEST(xdf_reading, xml_entities_in_names_and_ids_are_decoded)
{
    struct entity_case {
        const char *written;
        const char *meant;
    };
    // Decoding is a single pass: "&amp;lt;" becomes "&lt;" and is not decoded again to "<".
    // Character numbers come out as UTF-8, so 233 gives the two bytes c3 a9. Zero and the
    // surrogate D800 stand for no usable character, and their text stays as it is.
    const entity_case cases[] = {
        {"Lab &lt;A&amp;B&gt;", "Lab <A&B>"},
        {"&quot;cam&quot; &apos;1&apos;", "\"cam\" '1'"},
        {"&#65;&#x42;&#X43;", "ABC"},
        {"caf&#233;", "caf\xc3\xa9"},
        {"&#x1F600;", "\xf0\x9f\x98\x80"},
        // Not entities: kept as written.
        {"a & b", "a & b"},
        {"&unknown; &#; &#xZZ; &#0; &#xD800;", "&unknown; &#; &#xZZ; &#0; &#xD800;"},
        {"&amp;lt;", "&lt;"},
    };
    for (const entity_case &c : cases)
        EXPECT_EQ(decode_xml_text(c.written), c.meant) << c.written;

    xdf_builder b;
    b.stream_header(1, "Lab &lt;A&amp;B&gt;", FRAMES, "id &amp; more");
    b.stream_header(2, "Lab", FRAMES, "other");
    xdf_file file;
    std::string error;
    ASSERT_TRUE(parse_xdf(b.bytes, file, error)) << error;
    const xdf_stream *chosen = nullptr;
    // The name is given as plain text, so it can match only if the header's name was decoded
    // before the comparison.
    ASSERT_TRUE(choose_frame_stream(file, "Lab <A&B>", "", chosen, error)) << error;
    EXPECT_EQ(chosen->source_id, "id & more");
}

TEST(xdf_reading, files_that_are_not_readable_xdf_are_named)
{
    // A writable array and not a pointer to a literal, because mkdtemp replaces the X characters
    // in place.
    char folder[] = "/tmp/kelvane-xdf-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    xdf_file file;
    std::string error;
    // On Linux fopen can open a directory for reading and only the read fails, so a directory
    // needs a message of its own.
    EXPECT_FALSE(read_xdf(folder, file, error));
    EXPECT_NE(error.find("is a directory"), std::string::npos) << error;
    const std::string missing = std::string(folder) + "/missing.xdf";
    EXPECT_FALSE(read_xdf(missing, file, error));
    EXPECT_NE(error.find("cannot open " + missing), std::string::npos) << error;

    // The same chunks from a file as from memory.
    xdf_builder b;
    b.file_header();
    b.stream_header(1, "kelvane", FRAMES, "cam");
    b.stream_header(2, "eeg", "EEG", "amp");
    // The unwanted stream's samples come first, so the reader must step over that chunk by its
    // exact length to find the wanted one.
    b.samples(2, {{1.0, 5, 6, 7}});
    b.samples(1, {{1.0, 2.0, 1, 0.016}, {1.1, 2.1, 2, 0.016}});
    const std::string path = std::string(folder) + "/frames.xdf";
    std::FILE *out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(b.bytes.data(), 1, b.bytes.size(), out);
    // Closing flushes the buffered bytes. Without it read_xdf could find a shorter file.
    std::fclose(out);
    ASSERT_TRUE(read_xdf(path, file, error, keep_frame_streams)) << error;
    ASSERT_EQ(file.streams.size(), 2u);
    // Three values per sample, without the stamps, which are held apart in time_stamps.
    EXPECT_EQ(file.streams[0].values, (std::vector<double>{2.0, 1, 0.016, 2.1, 2, 0.016}));
    EXPECT_TRUE(file.streams[1].values.empty()) << "the other stream's samples are not kept";
    // The file goes first, since rmdir removes only an empty folder.
    std::remove(path.c_str());
    rmdir(folder);
}

} // namespace
