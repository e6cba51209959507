// The frame code's reader. A code once found is looked for in a window around where it was, which
// costs a fraction of a whole-picture search; the whole picture is searched on every frame while
// the code was read recently, every SEARCH_INTERVAL frames once it has been lost for longer, and
// and in a video that has shown none every FIRST_INTERVAL frames up to frame FIRST_FRAMES, every
// EARLY_INTERVAL frames up to frame EARLY_FRAMES and every LATE_INTERVAL after it (a search of a
// 1080p picture costs about ten milliseconds), so that a video without the code reads about as
// fast as before, and one whose first frames hide it still finds it early.
#include "align/frame_code_reader.h"

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <vector>

#ifdef KELVANE_ALIGN_FRAME_CODE
#include <ZXing/ReadBarcode.h>
#endif

namespace
{

constexpr int64_t SEARCH_INTERVAL = 30;
constexpr int64_t FIRST_INTERVAL = 3;
constexpr int64_t FIRST_FRAMES = 30;
constexpr int64_t EARLY_INTERVAL = 90;
constexpr int64_t EARLY_FRAMES = 900;
constexpr int64_t LATE_INTERVAL = 900;
// Frames after the last read during which a miss still searches the whole picture.
constexpr int64_t RECENT_FRAMES = 90;
// The largest window enlarged for a second try, in pixels on a side.
constexpr int MAX_ENLARGED = 480;

#ifdef KELVANE_ALIGN_FRAME_CODE
bool decode_in(const luma_view &frame, int left, int top, int right, int bottom,
               frame_code_reading &reading, ZXing::Position &position)
{
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, frame.width);
    bottom = std::min(bottom, frame.height);
    if (right - left < 21 || bottom - top < 21)
        return false;
    const ZXing::ImageView view(frame.data + static_cast<ptrdiff_t>(top) * frame.stride + left,
                                right - left, bottom - top, ZXing::ImageFormat::Lum, frame.stride);
    // The local binarizer first; a global threshold second, which holds modules of one or two
    // pixels that the local one's blocks smear.
    for (const ZXing::Binarizer binarizer :
         {ZXing::Binarizer::LocalAverage, ZXing::Binarizer::GlobalHistogram}) {
        ZXing::ReaderOptions options;
        options.setFormats(ZXing::BarcodeFormat::QRCode);
        options.setTryHarder(true);
        options.setTryRotate(false);
        options.setBinarizer(binarizer);
        options.setMaxNumberOfSymbols(4);
        for (const ZXing::Barcode &result : ZXing::ReadBarcodes(view, options)) {
            if (!result.isValid())
                continue;
            const std::string text = result.text();
            if (parse_frame_code_payload(text.c_str(), text.size(), &reading)) {
                position = result.position();
                for (auto &point : position) {
                    point.x += left;
                    point.y += top;
                }
                return true;
            }
        }
    }
    return false;
}

// The window at twice its size, interpolated: modules of one or two pixels, which the decoder's
// binarizer loses in a small picture, come out at two to four.
bool decode_enlarged(const luma_view &frame, int left, int top, int right, int bottom,
                     frame_code_reading &reading, ZXing::Position &position)
{
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, frame.width);
    bottom = std::min(bottom, frame.height);
    const int width = right - left;
    const int height = bottom - top;
    if (width < 2 || height < 2 || width > MAX_ENLARGED || height > MAX_ENLARGED)
        return false;
    static thread_local std::vector<uint8_t> enlarged;
    enlarged.resize(static_cast<size_t>(4) * width * height);
    for (int y = 0; y < 2 * height; ++y) {
        const float source_y =
            std::min((static_cast<float>(y) - 0.5f) / 2.0f + 0.5f, static_cast<float>(height - 1));
        const int y0 = std::max(static_cast<int>(source_y), 0);
        const int y1 = std::min(y0 + 1, height - 1);
        const float fy = std::max(source_y - static_cast<float>(y0), 0.0f);
        const uint8_t *row0 = frame.data + static_cast<ptrdiff_t>(top + y0) * frame.stride + left;
        const uint8_t *row1 = frame.data + static_cast<ptrdiff_t>(top + y1) * frame.stride + left;
        for (int x = 0; x < 2 * width; ++x) {
            const float source_x = std::min((static_cast<float>(x) - 0.5f) / 2.0f + 0.5f,
                                            static_cast<float>(width - 1));
            const int x0 = std::max(static_cast<int>(source_x), 0);
            const int x1 = std::min(x0 + 1, width - 1);
            const float fx = std::max(source_x - static_cast<float>(x0), 0.0f);
            const float upper = row0[x0] + (row0[x1] - row0[x0]) * fx;
            const float lower = row1[x0] + (row1[x1] - row1[x0]) * fx;
            enlarged[static_cast<size_t>(y) * 2 * width + x] =
                static_cast<uint8_t>(upper + (lower - upper) * fy + 0.5f);
        }
    }
    const luma_view view{2 * width, 2 * height, 2 * width, enlarged.data()};
    if (!decode_in(view, 0, 0, view.width, view.height, reading, position))
        return false;
    for (auto &point : position) {
        point.x = left + point.x / 2;
        point.y = top + point.y / 2;
    }
    return true;
}
#endif

} // namespace

bool frame_code_reader_available()
{
#ifdef KELVANE_ALIGN_FRAME_CODE
    return true;
#else
    return false;
#endif
}

bool read_frame_code(frame_code_finder &finder, const luma_view &frame, frame_code_reading &reading)
{
#ifdef KELVANE_ALIGN_FRAME_CODE
    ++finder.frames_seen;
    ++finder.frames_since_read;
    ++finder.frames_since_search;
    ZXing::Position position;
    bool read = false;
    if (finder.seen) {
        // The window is the last box grown by its own size on every side: room for drift, scale
        // changes and a quiet zone.
        const int width = finder.right - finder.left;
        const int height = finder.bottom - finder.top;
        read = decode_in(frame, finder.left - width, finder.top - height, finder.right + width,
                         finder.bottom + height, reading, position) ||
               decode_enlarged(frame, finder.left - width, finder.top - height,
                               finder.right + width, finder.bottom + height, reading, position);
    }
    const bool recent = finder.seen && finder.frames_since_read <= RECENT_FRAMES;
    const bool first = !finder.seen && finder.frames_seen == 1;
    const int64_t interval = finder.seen                          ? SEARCH_INTERVAL
                             : finder.frames_seen <= FIRST_FRAMES ? FIRST_INTERVAL
                             : finder.frames_seen <= EARLY_FRAMES ? EARLY_INTERVAL
                                                                  : LATE_INTERVAL;
    if (!read && (recent || first || finder.frames_since_search >= interval)) {
        finder.frames_since_search = 0;
        read = decode_in(frame, 0, 0, frame.width, frame.height, reading, position);
    }
    if (!read)
        return false;
    int left = frame.width, top = frame.height, right = 0, bottom = 0;
    for (const auto &point : position) {
        left = std::min(left, point.x);
        top = std::min(top, point.y);
        right = std::max(right, point.x);
        bottom = std::max(bottom, point.y);
    }
    finder.seen = true;
    finder.left = left;
    finder.top = top;
    finder.right = right;
    finder.bottom = bottom;
    finder.frames_since_read = 0;
    ++finder.frames_read;
    return true;
#else
    (void)finder;
    (void)frame;
    (void)reading;
    return false;
#endif
}

bool choose_run_by_code(const xdf_stream &stream, const stream_runs &runs, int64_t run_id,
                        run_choice &choice)
{
    if (run_id <= 0)
        return false;
    for (const frame_run &run : runs.runs) {
        if (run.first_number != 1)
            continue;
        if (frame_time_milliseconds(frame_time_of(stream, runs.channels, run.first_sample)) ==
            run_id) {
            choice.run = run.index;
            choice.how = "by the frame code's run id";
            return true;
        }
    }
    return false;
}

void take_frame_code(frame_code_finder &finder, const luma_view &frame, const frame_reading &text,
                     frame_row &row, frame_code_tally &tally)
{
    frame_code_reading code{};
    if (!read_frame_code(finder, frame, code))
        return;
    ++tally.frames_read;
    if (text.read) {
        if (text.number == code.frame_number)
            ++tally.text_agrees;
        else
            ++tally.text_disagrees;
    }
    if (code.run_id > 0) {
        if (tally.run_id == 0)
            tally.run_id = code.run_id;
        else if (tally.run_id != code.run_id)
            tally.run_ids_differ = true;
    }
    row.read = true;
    row.number = code.frame_number;
    row.confidence = 1.0;
    row.time_read = true;
    row.shown_time = static_cast<double>(code.frame_time_ms) / 1000.0;
}

int64_t code_run_id(const frame_code_tally &tally)
{
    return tally.run_ids_differ ? 0 : tally.run_id;
}

void write_frame_code_summary(std::FILE *out, const frame_code_tally &tally)
{
    if (tally.frames_read == 0)
        return;
    std::fprintf(out,
                 "frame code:                  %" PRId64 " frames read; the text agrees on %" PRId64
                 ", differs on %" PRId64 "\n",
                 tally.frames_read, tally.text_agrees, tally.text_disagrees);
}
