// libFuzzer target: a Kelvane instance on the host stand-in driven by a script of settings writes,
// updates, ticks, renders and front-end state changes. Any value may come in, of any kind and
// length (a scene file or a remote-control client can write anything); the instance must neither
// crash nor misuse the host, and destroying it must give back everything it took.
//
// One command per line:
//   s <key> <text>   string value (\n, \\ and \xHH escapes; the rest of the line is the text)
//   i <key> <number> integer value (any 64-bit value; out-of-range numbers saturate)
//   d <key> <number> floating-point value (strtod: 1e300, inf, nan, -0x1p-1074 ...)
//   b <key> <0|1>    bool value
//   u <key>          unset the user value
//   create | update | tick <count> | render | rec <0|1> | pause <0|1> | stream <0|1>
//   failtexture <0|1> | failbuffer <0|1> | faileffect <0|1> | passes <count> | beginpass <0|1>
//   (the graphics device refusing textures, vertex buffers or the effect; the effect's passes)
// Unknown lines are ignored. "link" is never switched on: every linked update would make a real
// LSL outlet, which takes a port of the machine and tens of milliseconds to destroy.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "host_internal.h"
#include "host_standin.h"

#include "module/module.h"
#include "source/frame_source.h"

namespace
{

// Enough ticks to fill and refill an atlas, few enough to keep each run short.
constexpr long MAX_TICKS_PER_COMMAND = 64;
constexpr size_t MAX_COMMANDS = 256;

std::string unescape(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        if (next == 'n') {
            out += '\n';
        } else if (next == 'x' && i + 2 < text.size()) {
            const std::string hex(text.substr(i + 1, 2));
            out += static_cast<char>(std::strtol(hex.c_str(), nullptr, 16));
            i += 2;
        } else {
            out += next;
        }
    }
    return out;
}

// Splits "word rest" at the first blank.
std::string_view take_word(std::string_view &line)
{
    const size_t blank = line.find(' ');
    std::string_view word = line.substr(0, blank);
    line = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    return word;
}

long long read_number(std::string_view text)
{
    const std::string copy(text);
    return std::strtoll(copy.c_str(), nullptr, 0);
}

void fail(const char *what)
{
    std::fprintf(stderr, "settings fuzz: %s\n", what);
    for (const std::string &fault : host_faults())
        std::fprintf(stderr, "  host misuse: %s\n", fault.c_str());
    for (const std::string &leftover : graphics_leftovers())
        std::fprintf(stderr, "  graphics: %s\n", leftover.c_str());
    std::abort();
}

struct session {
    obs_data_t *settings = obs_data_create();
    frame_source *record = nullptr;

    void run(std::string_view line)
    {
        const std::string_view command = take_word(line);
        if (command == "update") {
            frame_source_update(record, settings);
        } else if (command == "tick") {
            long long count = read_number(line);
            if (count < 1)
                count = 1;
            if (count > MAX_TICKS_PER_COMMAND)
                count = MAX_TICKS_PER_COMMAND;
            for (long long frame = 0; frame < count; ++frame)
                frame_source_video_tick(record, 1.0f / 30.0f);
            (void)frame_source_get_width(record);
            (void)frame_source_get_height(record);
        } else if (command == "render") {
            host_video_render(frame_source_video_render, record);
        } else if (command == "rec") {
            host_set_recording_active(read_number(line) != 0);
        } else if (command == "pause") {
            host_set_recording_paused(read_number(line) != 0);
        } else if (command == "stream") {
            host_set_streaming_active(read_number(line) != 0);
        } else if (command == "failtexture") {
            host_fail_texture_create(read_number(line) != 0);
        } else if (command == "failbuffer") {
            host_fail_vertexbuffer_create(read_number(line) != 0);
        } else if (command == "faileffect") {
            host_fail_effect_create(read_number(line) != 0);
        } else if (command == "passes") {
            host_set_technique_passes(static_cast<size_t>(read_number(line) & 3));
        } else if (command == "beginpass") {
            host_set_begin_pass_succeeds(read_number(line) != 0);
        } else if (command.size() == 1) {
            write_setting(command[0], line);
        }
    }

    void write_setting(char kind, std::string_view line)
    {
        const std::string key(take_word(line));
        if (key == "link")
            return;
        switch (kind) {
        case 's':
            obs_data_set_string(settings, key.c_str(), unescape(line).c_str());
            break;
        case 'i':
            obs_data_set_int(settings, key.c_str(), read_number(line));
            break;
        case 'd':
            obs_data_set_double(settings, key.c_str(),
                                std::strtod(std::string(line).c_str(), nullptr));
            break;
        case 'b':
            obs_data_set_bool(settings, key.c_str(), read_number(line) != 0);
            break;
        case 'u':
            obs_data_unset_user_value(settings, key.c_str());
            break;
        default:
            break;
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    host_reset();
    const size_t blocks_before = host_live_blocks();
    std::string_view script(reinterpret_cast<const char *>(data), size);

    session s;
    // The writes before "create" are the settings the instance is created with; the other
    // commands find no instance there yet, which the callbacks must take as well.
    size_t commands = 0;
    while (!script.empty() && commands++ < MAX_COMMANDS) {
        const size_t end = script.find('\n');
        const std::string_view line = script.substr(0, end);
        script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
        if (line == "create" && !s.record)
            s.record = static_cast<frame_source *>(frame_source_create(s.settings, nullptr));
        else
            s.run(line);
    }
    if (!s.record)
        s.record = static_cast<frame_source *>(frame_source_create(s.settings, nullptr));
    // A last frame after the last change, as the host always gives one.
    frame_source_update(s.record, s.settings);
    frame_source_video_tick(s.record, 1.0f / 30.0f);
    host_video_render(frame_source_video_render, s.record);

    frame_source_destroy(s.record);
    obs_module_unload();
    obs_data_release(s.settings);

    if (!host_faults().empty())
        fail("the instance misused the host");
    if (!graphics_leftovers().empty())
        fail("graphics objects or state were left behind");
    if (host_live_blocks() != blocks_before)
        fail("memory from bmalloc was not given back");
    return 0;
}
