// Throughput of kelvane-align's decoding and reading on a 1920x1080, 60 fps H.264 file made here
// (ffmpeg encodes frames drawn with the overlay's glyphs over a moving background), with the font
// size found by the reader as the tool does by default. The figure to watch is the speed against
// real time; the target is at least 10 times on two cores:
//
//   taskset -c 0,1 build/ci/bench/kelvane_align_benchmark
//
// usage: kelvane_align_benchmark [seconds of video, default 10] [font file]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "align/frame_code_reader.h"
#include "align/number_reader.h"
#include "align/video_reader.h"

namespace
{

constexpr int WIDTH = 1920;
constexpr int HEIGHT = 1080;
constexpr int FPS = 60;
constexpr int TEXT_X = 140;
constexpr int TEXT_Y = 90;

std::u32string frame_line(int number)
{
    std::u32string text = U"Frame: ";
    for (const char c : std::to_string(number))
        text += static_cast<char32_t>(c);
    return text;
}

bool make_video(const std::string &path, const glyph_font &font, int frames)
{
    const std::string command =
        "ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s " + std::to_string(WIDTH) + "x" +
        std::to_string(HEIGHT) + " -r " + std::to_string(FPS) +
        " -i - -c:v libx264 -preset veryfast -pix_fmt yuv420p '" + path + "'";
    std::FILE *encoder = popen(command.c_str(), "w");
    if (!encoder)
        return false;
    std::vector<uint8_t> picture(WIDTH * HEIGHT * 3 / 2, 128);
    for (int n = 1; n <= frames; ++n) {
        for (int y = 0; y < HEIGHT; ++y)
            for (int x = 0; x < WIDTH; ++x)
                picture[static_cast<size_t>(y) * WIDTH + x] =
                    static_cast<uint8_t>(24 + ((x / 3 + y / 5 + n * 3) % 96));
        // Blending is linear in the background: drawing over black and over white gives how
        // much of the background shows through each pixel, so the text lies over the picture
        // as the host composes it.
        const coverage_image over_black = render_text(font, frame_line(n), true, true, 0.0f);
        const coverage_image over_white = render_text(font, frame_line(n), true, true, 1.0f);
        for (int y = 0; y < over_black.height; ++y) {
            for (int x = 0; x < over_black.width; ++x) {
                uint8_t &pixel = picture[static_cast<size_t>(y + TEXT_Y) * WIDTH + x + TEXT_X];
                const size_t at = static_cast<size_t>(y) * over_black.width + x;
                const float background = (pixel - 16) / 219.0f;
                const float value = over_black.pixels[at] +
                                    (over_white.pixels[at] - over_black.pixels[at]) * background;
                pixel = static_cast<uint8_t>(16 + 219 * value + 0.5f);
            }
        }
        std::fwrite(picture.data(), 1, picture.size(), encoder);
    }
    return pclose(encoder) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const std::string font_path =
        argc > 2 ? argv[2] : "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Black.ttf";
    number_reader reader;
    std::string error;
    glyph_font font{};
    if (!open_glyph_font(font, font_path, 30, error) ||
        !open_number_reader(reader, font_path, 0, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    char folder[] = "/tmp/kelvane-align-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string video = std::string(folder) + "/bench.mkv";
    const int frames = seconds * FPS;
    std::printf("encoding %d frames of %dx%d at %d fps ...\n", frames, WIDTH, HEIGHT, FPS);
    const bool made = make_video(video, font, frames);
    close_glyph_font(font);
    if (!made) {
        std::fprintf(stderr, "ffmpeg could not make %s\n", video.c_str());
        return 1;
    }

    // Decoding alone first: the share of the time the reader itself adds.
    bool truncated = false;
    const auto decode_start = std::chrono::steady_clock::now();
    decode_video(
        video, [](const video_info &) {}, [](const decoded_frame &) { return true; }, truncated,
        error);
    const double decoding =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - decode_start).count();

    int64_t read = 0;
    int64_t correct = 0;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = decode_video(
        video, [](const video_info &) {},
        [&](const decoded_frame &frame) {
            const frame_reading reading = read_frame_number(reader, frame.picture);
            read += reading.read;
            correct += reading.read && reading.number == frame.index + 1;
            return true;
        },
        truncated, error);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // The same with the tool's look for the frame code on every frame, which this video lacks:
    // what the code's reader costs a recording made without it.
    close_number_reader(reader);
    number_reader second_reader;
    open_number_reader(second_reader, font_path, 0, error);
    frame_code_finder finder{};
    int64_t codes = 0;
    const auto code_start = std::chrono::steady_clock::now();
    decode_video(
        video, [](const video_info &) {},
        [&](const decoded_frame &frame) {
            read_frame_number(second_reader, frame.picture);
            frame_code_reading code{};
            codes += read_frame_code(finder, frame.luma, code);
            return true;
        },
        truncated, error);
    const double with_code_search =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - code_start).count();
    close_number_reader(second_reader);
    std::remove(video.c_str());
    rmdir(folder);
    if (!ok) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("frames %d, read %lld, correct %lld\n", frames, static_cast<long long>(read),
                static_cast<long long>(correct));
    std::printf("decoding alone: %.2f s, %.1f x real time\n", decoding, seconds / decoding);
    std::printf("%.2f s for %d s of video: %.0f frames/s, %.1f x real time (target 10 x)\n",
                elapsed, seconds, frames / elapsed, seconds / elapsed);
    std::printf("with the frame code looked for (%s, %lld found): %.2f s, %.1f x real time\n",
                frame_code_reader_available() ? "zxing-cpp" : "no reader in this build",
                static_cast<long long>(codes), with_code_search, seconds / with_code_search);
    return correct == frames ? 0 : 1;
}
