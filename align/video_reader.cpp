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

// Formats whose first plane is 8-bit luma, usable as they come.
bool luma_first_plane(AVPixelFormat format)
{
    switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_NV12:
    case AV_PIX_FMT_NV21:
    case AV_PIX_FMT_GRAY8:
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
    std::vector<uint8_t> gray;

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
            if (luma_first_plane(format)) {
                out.luma = {state.frame->width, state.frame->height, state.frame->linesize[0],
                            state.frame->data[0]};
            } else {
                state.scaler =
                    sws_getCachedContext(state.scaler, state.frame->width, state.frame->height,
                                         format, state.frame->width, state.frame->height,
                                         AV_PIX_FMT_GRAY8, SWS_POINT, nullptr, nullptr, nullptr);
                state.gray.resize(static_cast<size_t>(state.frame->width) * state.frame->height);
                uint8_t *planes[1] = {state.gray.data()};
                int strides[1] = {state.frame->width};
                if (state.scaler)
                    sws_scale(state.scaler, state.frame->data, state.frame->linesize, 0,
                              state.frame->height, planes, strides);
                out.luma = {state.frame->width, state.frame->height, state.frame->width,
                            state.gray.data()};
            }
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
        return false;
    }
    if (index == 0 && !stopped) {
        error = path + ": holds no decodable video frame";
        return false;
    }
    return true;
}
