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
    grey = false;
    switch (format) {
    case AV_PIX_FMT_YUV420P:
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
    std::vector<uint8_t> converted;

    ~decoder_state()
    {
        sws_freeContext(scaler);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

} // namespace

bool decode_video(const std::string &path, const std::function<void(const video_info &)> &on_info,
                  const std::function<bool(const decoded_frame &)> &on_frame, bool &truncated,
                  std::string &error)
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

    auto drain = [&]() {
        while (!stopped) {
            const int received = avcodec_receive_frame(state.codec, state.frame);
            if (received < 0)
                return;
            if (state.frame->decode_error_flags || (state.frame->flags & AV_FRAME_FLAG_CORRUPT))
                damaged = true;
            const int64_t stamp = state.frame->best_effort_timestamp;
            decoded_frame out{};
            out.index = index++;
            out.time =
                stamp == AV_NOPTS_VALUE ? -1.0 : static_cast<double>(stamp - start) * time_base;
            const AVPixelFormat format = static_cast<AVPixelFormat>(state.frame->format);
            const int width = state.frame->width;
            const int height = state.frame->height;
            int shift_x = 1, shift_y = 1;
            bool grey = false;
            picture_view &picture = out.picture;
            if (planar_yuv(format, shift_x, shift_y, grey)) {
                picture.luma = {width, height, state.frame->linesize[0], state.frame->data[0]};
                for (int c = 0; c < 2 && !grey; ++c)
                    picture.chroma[c] = {AV_CEIL_RSHIFT(width, shift_x),
                                         AV_CEIL_RSHIFT(height, shift_y),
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
                state.converted.resize(luma_size + 2 * chroma_size);
                uint8_t *planes[3] = {state.converted.data(), state.converted.data() + luma_size,
                                      state.converted.data() + luma_size + chroma_size};
                int strides[3] = {width, chroma_width, chroma_width};
                if (state.scaler)
                    sws_scale(state.scaler, state.frame->data, state.frame->linesize, 0, height,
                              planes, strides);
                picture.luma = {width, height, width, planes[0]};
                picture.chroma[0] = {chroma_width, chroma_height, chroma_width, planes[1]};
                picture.chroma[1] = {chroma_width, chroma_height, chroma_width, planes[2]};
                shift_x = shift_y = 1;
            }
            picture.chroma_shift_x = shift_x;
            picture.chroma_shift_y = shift_y;
            out.luma = picture.luma;
            last_time = std::max(last_time, out.time);
            if (!on_frame(out))
                stopped = true;
            av_frame_unref(state.frame);
        }
    };

    while (!stopped) {
        result = av_read_frame(state.format, state.packet);
        if (result < 0) {
            if (result != AVERROR_EOF)
                damaged = true;
            break;
        }
        if (state.packet->stream_index == stream_index) {
            if (avcodec_send_packet(state.codec, state.packet) < 0)
                damaged = true;
            drain();
        }
        av_packet_unref(state.packet);
    }
    avcodec_send_packet(state.codec, nullptr);
    drain();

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
