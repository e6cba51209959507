#include "align/video_reader.h"

#include <algorithm>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace
{

// How much shorter than its announced length a file's video may end without being called cut
// short (audio may run a little longer than the video), in seconds.
constexpr double TRUNCATION_SLACK = 0.5;

std::string describe(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Planar 8-bit formats the reader takes as they come, and their chroma subsampling.
bool planar_yuv(AVPixelFormat format, int &shift_x, int &shift_y, bool &grey)
{
    // Only the GRAY8 case raises this; for a format that is not taken, the shifts stay as the
    // caller set them.
    grey = false;
    switch (format) {
    case AV_PIX_FMT_YUV420P:
    // The J variants differ from the plain ones in value range, not in layout, and their samples
    // are passed on unscaled.
    case AV_PIX_FMT_YUVJ420P:
        shift_x = shift_y = 1;
        return true;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
        shift_x = 1;
        shift_y = 0;
        return true;
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
        shift_x = shift_y = 0;
        return true;
    case AV_PIX_FMT_GRAY8:
        shift_x = shift_y = 0;
        grey = true;
        return true;
    default:
        return false;
    }
}

struct decoder_state {
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    SwsContext *scaler = nullptr;
    std::shared_ptr<std::vector<uint8_t>> converted;

    ~decoder_state()
    {
        sws_freeContext(scaler);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

// The decoded frame's planes as they come when planar 8-bit, else converted to 4:2:0 first.
void fill_picture(decoder_state &state, picture_view &picture, std::shared_ptr<const void> &owner)
{
    const AVPixelFormat format = static_cast<AVPixelFormat>(state.frame->format);
    const int width = state.frame->width;
    const int height = state.frame->height;
    int shift_x = 1, shift_y = 1;
    bool grey = false;
    if (planar_yuv(format, shift_x, shift_y, grey)) {
        // A new reference to the decoder's buffers, not a copy.
        AVFrame *held = av_frame_clone(state.frame);
        if (held)
            owner = std::shared_ptr<const void>(held, [](const void *f) {
                AVFrame *frame = static_cast<AVFrame *>(const_cast<void *>(f));
                av_frame_free(&frame);
            });
        picture.luma = {width, height, state.frame->linesize[0], state.frame->data[0]};
        for (int c = 0; c < 2 && !grey; ++c)
            picture.chroma[c] = {AV_CEIL_RSHIFT(width, shift_x), AV_CEIL_RSHIFT(height, shift_y),
                                 state.frame->linesize[c + 1], state.frame->data[c + 1]};
    } else {
        // Anything else (NV12, RGB, high bit depths) becomes planar 4:2:0 first.
        state.scaler =
            sws_getCachedContext(state.scaler, width, height, format, width, height,
                                 AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
        const int chroma_width = (width + 1) / 2;
        const int chroma_height = (height + 1) / 2;
        const size_t luma_size = static_cast<size_t>(width) * height;
        const size_t chroma_size = static_cast<size_t>(chroma_width) * chroma_height;
        // A buffer still held by a reader of an earlier frame is left to it.
        if (!state.converted || state.converted.use_count() > 1)
            state.converted = std::make_shared<std::vector<uint8_t>>();
        std::vector<uint8_t> &converted = *state.converted;
        converted.resize(luma_size + 2 * chroma_size);
        uint8_t *planes[3] = {converted.data(), converted.data() + luma_size,
                              converted.data() + luma_size + chroma_size};
        int strides[3] = {width, chroma_width, chroma_width};
        if (state.scaler)
            sws_scale(state.scaler, state.frame->data, state.frame->linesize, 0, height, planes,
                      strides);
        picture.luma = {width, height, width, planes[0]};
        picture.chroma[0] = {chroma_width, chroma_height, chroma_width, planes[1]};
        picture.chroma[1] = {chroma_width, chroma_height, chroma_width, planes[2]};
        shift_x = shift_y = 1;
        owner = state.converted;
    }
    picture.chroma_shift_x = shift_x;
    picture.chroma_shift_y = shift_y;
}

// The state of a key-frame scan (see key_frame_scan) while it lasts.
struct scan_state {
    const key_frame_scan *hooks = nullptr;
    bool active = false;
    // Video packets seen so far, in decoding order: the index of a key frame's picture.
    int64_t packets = 0;
    struct key_packet {
        int64_t stamp;
        int64_t index;
    };
    std::vector<key_packet> keys;
    // The key frame delivered last, in keys.
    size_t delivered = 0;
    // Times of the frames skipped since the last key packet, and the index of the first.
    std::vector<double> skipped;
    int64_t first_skipped = 0;

    // The frames skipped since the last key packet, told in presentation order.
    void tell_skipped(double &last_time)
    {
        std::sort(skipped.begin(), skipped.end());
        for (size_t k = 0; k < skipped.size(); ++k) {
            hooks->on_skipped(first_skipped + static_cast<int64_t>(k), skipped[k]);
            last_time = std::max(last_time, skipped[k]);
        }
        skipped.clear();
    }

    // The key packet before the key frame delivered last.
    key_packet before_delivered() const
    {
        return keys[delivered > 0 ? delivered - 1 : 0];
    }

    // The index of a key frame's picture from its time stamp.
    int64_t index_of(int64_t stamp)
    {
        for (size_t k = keys.size(); k-- > 0;) {
            if (keys[k].stamp == stamp) {
                delivered = k;
                return keys[k].index;
            }
        }
        delivered = keys.empty() ? 0 : keys.size() - 1;
        return keys.empty() ? 0 : keys.back().index;
    }
};

int64_t packet_stamp(const AVPacket *packet)
{
    return packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
}

} // namespace

bool decode_video(const std::string &path, const std::function<void(const video_info &)> &on_info,
                  const std::function<bool(const decoded_frame &)> &on_frame, bool &truncated,
                  std::string &error, const key_frame_scan *scan)
{
    truncated = false;
    av_log_set_level(AV_LOG_FATAL);
    decoder_state state;
    int result = avformat_open_input(&state.format, ("file:" + path).c_str(), nullptr, nullptr);
    if (result < 0) {
        error = path + ": not a readable video file (" + describe(result) + ")";
        return false;
    }
    result = avformat_find_stream_info(state.format, nullptr);
    if (result < 0) {
        error = path + ": cannot read the stream information (" + describe(result) + ")";
        return false;
    }
    const AVCodec *codec = nullptr;
    const int stream_index =
        av_find_best_stream(state.format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream_index < 0 || !codec) {
        error = path + ": has no video stream that can be decoded";
        return false;
    }
    AVStream *stream = state.format->streams[stream_index];
    state.codec = avcodec_alloc_context3(codec);
    if (!state.codec || avcodec_parameters_to_context(state.codec, stream->codecpar) < 0) {
        error = path + ": cannot set up the video decoder";
        return false;
    }
    state.codec->thread_count = 0;
    state.codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    result = avcodec_open2(state.codec, codec, nullptr);
    if (result < 0) {
        error = path + ": cannot open the video decoder (" + describe(result) + ")";
        return false;
    }
    state.frame = av_frame_alloc();
    state.packet = av_packet_alloc();

    video_info info{};
    info.width = state.codec->width;
    info.height = state.codec->height;
    info.codec = codec->name;
    info.duration = state.format->duration > 0
                        ? static_cast<double>(state.format->duration) / AV_TIME_BASE
                        : 0.0;
    const AVRational rate = av_guess_frame_rate(state.format, stream, nullptr);
    info.frame_rate = rate.den ? av_q2d(rate) : 0.0;
    on_info(info);

    const double time_base = av_q2d(stream->time_base);
    const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    int64_t index = 0;
    bool stopped = false;
    bool damaged = false;
    double last_time = 0;
    auto seconds = [&](int64_t stamp) {
        return stamp == AV_NOPTS_VALUE ? -1.0 : static_cast<double>(stamp - start) * time_base;
    };
    scan_state scanned;
    scanned.hooks = scan;
    scanned.active = scan && scan->scanning();
    if (scanned.active)
        state.codec->skip_frame = AVDISCARD_NONKEY;
    // After a rewind: frames before this stamp were delivered already, or belong to an earlier
    // key frame than the one decoding starts again from.
    int64_t resume_stamp = AV_NOPTS_VALUE;

    auto drain = [&]() {
        // A scan that has seen what it looks for takes no further pictures: decoding starts
        // again before them.
        while (!stopped && !(scanned.active && !scan->scanning())) {
            const int received = avcodec_receive_frame(state.codec, state.frame);
            if (received < 0)
                return;
            const int64_t stamp = state.frame->best_effort_timestamp;
            if (resume_stamp != AV_NOPTS_VALUE && stamp != AV_NOPTS_VALUE && stamp < resume_stamp) {
                av_frame_unref(state.frame);
                continue;
            }
            resume_stamp = AV_NOPTS_VALUE;
            if (state.frame->decode_error_flags || (state.frame->flags & AV_FRAME_FLAG_CORRUPT))
                damaged = true;
            decoded_frame out{};
            out.index = scanned.active ? scanned.index_of(stamp) : index++;
            out.time = seconds(stamp);
            fill_picture(state, out.picture, out.planes_owner);
            out.luma = out.picture.luma;
            last_time = std::max(last_time, out.time);
            if (!on_frame(out))
                stopped = true;
            av_frame_unref(state.frame);
        }
    };
    // While scanning, every packet is a frame; a key packet's frame is decoded, the others are
    // told as skipped once their group of pictures is complete.
    auto count_packet = [&]() {
        if (state.packet->flags & AV_PKT_FLAG_KEY) {
            scanned.tell_skipped(last_time);
            scanned.keys.push_back({packet_stamp(state.packet), scanned.packets});
            scanned.first_skipped = scanned.packets + 1;
        } else {
            scanned.skipped.push_back(seconds(packet_stamp(state.packet)));
        }
        ++scanned.packets;
    };
    // Every frame again from a key frame: the one before the key frame that showed what the scan
    // looks for, or the last one, whose group no key frame after it could show.
    auto rewind = [&](const scan_state::key_packet &from) {
        scanned.active = false;
        scanned.skipped.clear();
        scan->on_rewind(from.index);
        index = from.index;
        resume_stamp = from.stamp;
        state.codec->skip_frame = AVDISCARD_DEFAULT;
        if (av_seek_frame(state.format, stream_index, from.stamp, AVSEEK_FLAG_BACKWARD) < 0)
            damaged = stopped = true;
        avcodec_flush_buffers(state.codec);
    };

    while (!stopped) {
        result = av_read_frame(state.format, state.packet);
        if (result < 0) {
            if (result != AVERROR_EOF)
                damaged = true;
            // The decoder's last pictures may still be the ones the scan looks for.
            avcodec_send_packet(state.codec, nullptr);
            drain();
            if (scanned.active && !scanned.keys.empty() && !stopped) {
                rewind(scan->scanning() ? scanned.keys.back() : scanned.before_delivered());
                continue;
            }
            break;
        }
        if (state.packet->stream_index == stream_index) {
            if (scanned.active)
                count_packet();
            if (avcodec_send_packet(state.codec, state.packet) < 0)
                damaged = true;
            drain();
            if (scanned.active && !scan->scanning() && !scanned.keys.empty()) {
                av_packet_unref(state.packet);
                rewind(scanned.before_delivered());
                continue;
            }
        }
        av_packet_unref(state.packet);
    }
    if (scanned.active) {
        scanned.tell_skipped(last_time);
        index = scanned.packets;
    }

    // A file cut off after its header still announces its full length.
    const double interval = info.frame_rate > 0 ? 1.0 / info.frame_rate : 0.0;
    const double covered = last_time + interval;
    if (!stopped && index > 0 && info.duration > 0 &&
        covered < info.duration - std::max(TRUNCATION_SLACK, 0.05 * info.duration))
        damaged = true;

    if (damaged && !stopped) {
        truncated = true;
        error = path + ": the video is damaged or cut short after frame " + std::to_string(index);
        // What was decoded before the damage is kept: a recording cut off by a crash or a
        // failed copy is still read up to its cut.
        return index > 0;
    }
    if (index == 0 && !stopped) {
        error = path + ": holds no decodable video frame";
        return false;
    }
    return true;
}
