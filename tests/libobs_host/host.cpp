// A small host over the real libobs: it starts libobs, resets audio and video (320x240 at 30 fps,
// RGBA output), loads one plug-in the way the host application does, shows two "kelvane" sources
// in a scene on output channel 0, switches the stand-in front end between not recording and
// recording, keeps some of the frames the video output delivers, and shuts libobs down.
//
//   kelvane_libobs_host <plugin|no-plugin> <remove|leave> <renderer> <libobs folder>
//                       <libobs data folder> <front end> <plug-in binary> <plug-in data folder>
//                       <frame folder> <log file>
//
// "no-plugin" runs the same without loading the plug-in and without sources. "remove" removes
// the sources and the scene before shutting down; "leave" only releases them and leaves the scene
// in libobs's main canvas, so libobs destroys them at shutdown, after the modules were unloaded.
// renderer: "d3d11" or "opengl". libobs and the front end are loaded at run time from the given
// folder and file, as the host application links them. Once the sources exist the program prints
// "ready" and waits for a line on its standard input, so that a consumer can connect first.
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The system's headers first: the host's bring SIMDe, which must see the compiler's own
// intrinsics declared before it.
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <obs.h>
#include <obs-module.h>
#ifndef _WIN32
#include <obs-nix-platform.h>
#endif

namespace
{

// Canvas and output share this size, and keep_frame sizes its copies by it: 320 * 240 * 4 bytes
// make 307200 bytes per kept picture.
constexpr uint32_t WIDTH = 320;
constexpr uint32_t HEIGHT = 240;
constexpr uint32_t FPS = 30;
// Every KEEP_EVERY-th frame of the output is kept for the checks.
constexpr int KEEP_EVERY = 8;
// The three phases last 3.7 s together, about 111 frames at 30 fps. With one frame in eight kept,
// that leaves about 14 pictures.
constexpr auto IDLE_BEFORE = std::chrono::milliseconds(1000);
constexpr auto RECORDING = std::chrono::milliseconds(2000);
constexpr auto IDLE_AFTER = std::chrono::milliseconds(700);

#ifdef _WIN32
using library_handle = HMODULE;
library_handle open_library(const std::string &path)
{
    // The result is null on failure, and library_error must then be called before any other system
    // call can replace the thread's last error.
    return LoadLibraryA(path.c_str());
}
void *find_symbol(library_handle library, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(library, name));
}
const char *library_error()
{
    // The text lives in one static buffer, so the next call overwrites what an earlier call
    // returned.
    static char text[32];
    std::snprintf(text, sizeof(text), "error %lu", GetLastError());
    return text;
}
#else
using library_handle = void *;
library_handle open_library(const std::string &path)
{
    // RTLD_NOW binds every function reference at load, so an unresolved function shows up here and
    // not in the middle of a run. RTLD_GLOBAL offers the library's symbols to libraries opened
    // later, which makes the order of the open_library calls in main matter.
    return dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
}
void *find_symbol(library_handle library, const char *name)
{
    return dlsym(library, name);
}
const char *library_error()
{
    // dlerror also clears the error it reports, so a second call without a new failure returns
    // null.
    return dlerror();
}
#endif

// The libobs functions this host calls, looked up by name in the loaded library.
#define LIBOBS_FUNCTIONS(X)                                                                        \
    X(base_set_log_handler)                                                                        \
    X(blog)                                                                                        \
    X(bnum_allocs)                                                                                 \
    X(obs_startup)                                                                                 \
    X(obs_shutdown)                                                                                \
    X(obs_add_data_path)                                                                           \
    X(obs_reset_audio)                                                                             \
    X(obs_reset_video)                                                                             \
    X(obs_open_module)                                                                             \
    X(obs_init_module)                                                                             \
    X(obs_scene_create)                                                                            \
    X(obs_scene_get_source)                                                                        \
    X(obs_scene_add)                                                                               \
    X(obs_scene_release)                                                                           \
    X(obs_sceneitem_set_pos)                                                                       \
    X(obs_set_output_source)                                                                       \
    X(obs_source_create)                                                                           \
    X(obs_source_release)                                                                          \
    X(obs_source_remove)                                                                           \
    X(obs_data_create)                                                                             \
    X(obs_data_release)                                                                            \
    X(obs_data_set_bool)                                                                           \
    X(obs_data_set_int)                                                                            \
    X(obs_data_set_string)                                                                         \
    X(obs_add_raw_video_callback)                                                                  \
    X(obs_remove_raw_video_callback)

// Each member takes its type from the libobs header's declaration through decltype, so calls
// through the pointers are checked like direct calls. A function must be in LIBOBS_FUNCTIONS
// before this host can call it through the table.
struct libobs_functions {
#define DECLARE(name) decltype(&::name) name = nullptr;
    LIBOBS_FUNCTIONS(DECLARE)
#undef DECLARE
};

// All pointers are null until find_libobs_functions has succeeded, so nothing may be called
// through this table before that.
libobs_functions obs;

bool find_libobs_functions(library_handle library)
{
    // A missing name does not end the search. One run therefore lists every function the library
    // lacks, and the result is false if there was at least one.
    bool all = true;
#define FIND(name)                                                                                 \
    obs.name = reinterpret_cast<decltype(obs.name)>(find_symbol(library, #name));                  \
    if (!obs.name) {                                                                               \
        std::fprintf(stderr, "libobs has no %s\n", #name);                                         \
        all = false;                                                                               \
    }
    LIBOBS_FUNCTIONS(FIND)
#undef FIND
    return all;
}

// libobs's log, one line per message, into the log file and onto standard error.
FILE *log_file = nullptr;
// Messages can come from several libobs threads at once, and the lock keeps their lines from
// mixing.
std::mutex log_lock;

void write_log(int level, const char *format, va_list arguments, void *)
{
    // The message is formatted on the caller's own stack before the lock is taken. Text beyond
    // 4095 bytes is cut off by vsnprintf.
    char text[4096];
    std::vsnprintf(text, sizeof(text), format, arguments);
    // Lower numbers are more severe in libobs. A level of 200, LOG_WARNING, is not within
    // LOG_ERROR at 100 but is within the second bound, so it is named "warning". Levels in between
    // fall to the next less severe name.
    const char *name = level <= LOG_ERROR     ? "error"
                       : level <= LOG_WARNING ? "warning"
                       : level <= LOG_INFO    ? "info"
                                              : "debug";
    std::lock_guard<std::mutex> guard(log_lock);
    // The file pointer is null again once main has closed the log, and later messages then skip
    // the file. Flushing each line keeps the log complete up to the point of a crash.
    if (log_file) {
        std::fprintf(log_file, "%s: %s\n", name, text);
        std::fflush(log_file);
    }
    if (level <= LOG_WARNING)
        std::fprintf(stderr, "%s: %s\n", name, text);
}

struct kept_frames {
    std::mutex lock;
    int seen = 0;
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<uint64_t> timestamps;
    // Every output frame's own time (the video clock's, which the ticks of that frame were
    // given), for the time-stamp benchmark.
    std::vector<uint64_t> all_timestamps;
};

// The time-stamp benchmark runs the same host with more sources and a longer recording:
// KELVANE_HOST_SOURCES (all Kelvane sources, at least the two of the checks) and
// KELVANE_HOST_RECORD_MS.
long environment_number(const char *name, long fallback)
{
    const char *text = std::getenv(name);
    return text && *text ? std::strtol(text, nullptr, 10) : fallback;
}

void keep_frame(void *param, struct video_data *frame)
{
    auto *kept = static_cast<kept_frames *>(param);
    std::lock_guard<std::mutex> guard(kept->lock);
    kept->all_timestamps.push_back(frame->timestamp);
    if (kept->seen++ % KEEP_EVERY != 0)
        return;
    std::vector<uint8_t> picture(WIDTH * HEIGHT * 4);
    for (uint32_t row = 0; row < HEIGHT; ++row)
        std::memcpy(&picture[row * WIDTH * 4], frame->data[0] + row * frame->linesize[0],
                    WIDTH * 4);
    kept->pictures.push_back(std::move(picture));
    kept->timestamps.push_back(frame->timestamp);
}

bool write_frames(kept_frames &kept, const std::string &folder)
{
    std::lock_guard<std::mutex> guard(kept.lock);
    FILE *times = std::fopen((folder + "/frame_times.txt").c_str(), "w");
    if (!times)
        return false;
    for (uint64_t timestamp : kept.all_timestamps)
        std::fprintf(times, "%llu\n", static_cast<unsigned long long>(timestamp));
    if (std::fclose(times) != 0)
        return false;
    for (size_t index = 0; index < kept.pictures.size(); ++index) {
        char name[64];
        std::snprintf(name, sizeof(name), "/frame_%03zu.rgba", index);
        FILE *file = std::fopen((folder + name).c_str(), "wb");
        if (!file)
            return false;
        const bool written =
            std::fwrite(kept.pictures[index].data(), 1, kept.pictures[index].size(), file) ==
            kept.pictures[index].size();
        if (std::fclose(file) != 0 || !written)
            return false;
    }
    return true;
}

#ifdef _WIN32
// Wine 8 lacks two GDI32 functions that libobs-d3d11.dll imports; Windows answers them on
// machines without the driver interface with STATUS_NOT_SUPPORTED, which libobs handles.
LONG WINAPI not_supported(void *)
{
    return static_cast<LONG>(0xC00000BBL);
}

// Points the module's import-table entries for the named GDI32 functions at not_supported.
int repoint_gdi32_imports(HMODULE module, const std::vector<std::string> &names)
{
    // A module handle is the address at which the image is mapped, and the offsets in its headers
    // are relative to that address.
    auto *base = reinterpret_cast<uint8_t *>(module);
    auto *dos = reinterpret_cast<IMAGE_DOS_HEADER *>(base);
    auto *headers = reinterpret_cast<IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &directory =
        headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    int repointed = 0;
    // The array of import descriptors carries no count here; an entry with a zero Name ends it.
    for (auto *import =
             reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + directory.VirtualAddress);
         import->Name; ++import) {
        // Import tables spell library names in varying case, hence the comparison without case.
        if (_stricmp(reinterpret_cast<const char *>(base + import->Name), "gdi32.dll") != 0)
            continue;
        // Two parallel tables describe the same imports. The first still holds the names, while
        // the loader has overwritten the second with function addresses, so both must advance
        // together for a name to lead to its address.
        auto *names_table = reinterpret_cast<IMAGE_THUNK_DATA *>(base + import->OriginalFirstThunk);
        auto *addresses = reinterpret_cast<IMAGE_THUNK_DATA *>(base + import->FirstThunk);
        for (; names_table->u1.AddressOfData; ++names_table, ++addresses) {
            // An import by ordinal carries no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names_table->u1.Ordinal))
                continue;
            const auto *by_name =
                reinterpret_cast<IMAGE_IMPORT_BY_NAME *>(base + names_table->u1.AddressOfData);
            for (const std::string &name : names) {
                if (name != reinterpret_cast<const char *>(by_name->Name))
                    continue;
                // The address table may lie in read-only pages after loading. It is made writable
                // for this one store and then gets its former protection back; VirtualProtect
                // fails without a place to put the old value.
                DWORD old_protection = 0;
                VirtualProtect(&addresses->u1.Function, sizeof(addresses->u1.Function),
                               PAGE_READWRITE, &old_protection);
                // Only calls that this module makes through its own table are redirected. Other
                // modules keep their own entries.
                addresses->u1.Function = reinterpret_cast<ULONG_PTR>(&not_supported);
                VirtualProtect(&addresses->u1.Function, sizeof(addresses->u1.Function),
                               old_protection, &old_protection);
                // The count is only reported by main; zero does not stop the run.
                repointed++;
            }
        }
    }
    return repointed;
}
#endif

obs_source_t *add_overlay(obs_scene_t *scene, const char *name, const char *stream, int size,
                          long long colour, bool show_time, bool outline, bool shadow, float y,
                          bool code = false)
{
    obs_data_t *settings = obs.obs_data_create();
    obs.obs_data_set_bool(settings, "link", true);
    obs.obs_data_set_string(settings, "name", stream);
    obs.obs_data_set_string(settings, "id", stream);
    obs.obs_data_set_bool(settings, "showframe", true);
    obs.obs_data_set_bool(settings, "showts", show_time);
    obs.obs_data_set_int(settings, "fontsize", size);
    obs.obs_data_set_int(settings, "color", colour);
    obs.obs_data_set_bool(settings, "outline", outline);
    obs.obs_data_set_bool(settings, "shadow", shadow);
    // The frame code under the lines, at 2 pixels a module: 66 pixels, clear of the source below.
    obs.obs_data_set_bool(settings, "showcode", code);
    obs.obs_data_set_int(settings, "codemodule", 2);
    obs_source_t *source = obs.obs_source_create("kelvane", name, settings, nullptr);
    obs.obs_data_release(settings);
    if (!source)
        return nullptr;
    obs_sceneitem_t *item = obs.obs_scene_add(scene, source);
    struct vec2 position = {};
    position.x = 0.0f;
    position.y = y;
    obs.obs_sceneitem_set_pos(item, &position);
    return source;
}

// Returns the exit code so that main can report and leave in one statement.
int fail(const char *what)
{
    std::fprintf(stderr, "kelvane_libobs_host: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 11)
        return fail("usage: kelvane_libobs_host <plugin|plugin-code|no-plugin> <remove|leave> "
                    "<renderer> "
                    "<libobs folder> <libobs data folder> <front end> <plug-in binary> <plug-in "
                    "data folder> <frame folder> <log file>");
    const std::string plugin_choice = argv[1];
    const std::string ending = argv[2];
    const std::string renderer = argv[3];
    const std::string libobs_folder = argv[4];
    const std::string libobs_data = argv[5];
    const std::string front_end_path = argv[6];
    const std::string plugin_binary = argv[7];
    const std::string plugin_data = argv[8];
    const std::string frame_folder = argv[9];
    // plugin-code: the same sources, the large one with its frame code.
    const bool with_code = plugin_choice == "plugin-code";
    const bool with_plugin = plugin_choice == "plugin" || with_code;
    const bool leave_scene = ending == "leave";
    if ((!with_plugin && plugin_choice != "no-plugin") || (!leave_scene && ending != "remove"))
        return fail("the first argument is plugin, plugin-code or no-plugin, the second remove "
                    "or leave");

    log_file = std::fopen(argv[10], "w");
    if (!log_file)
        return fail("cannot write the log file");

#ifdef _WIN32
    const std::string libobs_path = libobs_folder + "/obs.dll";
    const std::string graphics_module =
        renderer == "d3d11" ? "libobs-d3d11.dll" : "libobs-opengl.dll";
    if (renderer == "d3d11") {
        HMODULE d3d11 = LoadLibraryA((libobs_folder + "/libobs-d3d11.dll").c_str());
        if (!d3d11)
            return fail("libobs-d3d11.dll does not load");
        const int repointed = repoint_gdi32_imports(
            d3d11, {"D3DKMTQueryAdapterInfo", "D3DKMTSetProcessSchedulingPriorityClass"});
        std::fprintf(stderr, "kelvane_libobs_host: %d GDI32 imports repointed\n", repointed);
    }
#else
    const std::string libobs_path = libobs_folder + "/libobs.so.30";
    const std::string graphics_module = "libobs-opengl";
    if (renderer != "opengl")
        return fail("only the OpenGL renderer runs here");
    // FFmpeg's libraries from the av wheel bring a FreeType of their own; the plug-in's FreeType
    // calls must bind to the system's, so it comes first.
    if (!open_library("libfreetype.so.6"))
        return fail(library_error());
#endif

    library_handle front_end = open_library(front_end_path);
    if (!front_end)
        return fail(library_error());
    auto set_recording =
        reinterpret_cast<void (*)(bool)>(find_symbol(front_end, "front_end_standin_set_recording"));
    library_handle libobs = open_library(libobs_path);
    if (!libobs) {
        std::fprintf(stderr, "%s: %s\n", libobs_path.c_str(), library_error());
        return fail("libobs does not load");
    }
    if (!set_recording || !find_libobs_functions(libobs))
        return fail("a function is missing");
    obs.base_set_log_handler(write_log, nullptr);

#ifndef _WIN32
    // libobs draws through EGL on the X display.
    library_handle x11 = open_library("libX11.so.6");
    auto open_display =
        x11 ? reinterpret_cast<void *(*)(const char *)>(find_symbol(x11, "XOpenDisplay")) : nullptr;
    void *display = open_display ? open_display(nullptr) : nullptr;
    if (!display)
        return fail("no X display");
    auto set_platform = reinterpret_cast<void (*)(enum obs_nix_platform_type)>(
        find_symbol(libobs, "obs_set_nix_platform"));
    auto set_display =
        reinterpret_cast<void (*)(void *)>(find_symbol(libobs, "obs_set_nix_platform_display"));
    if (!set_platform || !set_display)
        return fail("libobs has no X11 platform functions");
    set_platform(OBS_NIX_PLATFORM_X11_EGL);
    set_display(display);
#endif

    if (!obs.obs_startup("en-US", nullptr, nullptr))
        return fail("obs_startup failed");
    obs.obs_add_data_path((libobs_data + "/").c_str());

    struct obs_audio_info audio = {};
    audio.samples_per_sec = 48000;
    audio.speakers = SPEAKERS_STEREO;
    if (!obs.obs_reset_audio(&audio))
        return fail("obs_reset_audio failed");

    struct obs_video_info video = {};
    video.graphics_module = graphics_module.c_str();
    video.fps_num = FPS;
    video.fps_den = 1;
    video.base_width = WIDTH;
    video.base_height = HEIGHT;
    video.output_width = WIDTH;
    video.output_height = HEIGHT;
    video.output_format = VIDEO_FORMAT_RGBA;
    video.gpu_conversion = true;
    video.colorspace = VIDEO_CS_709;
    video.range = VIDEO_RANGE_FULL;
    video.scale_type = OBS_SCALE_BICUBIC;
    const int video_result = obs.obs_reset_video(&video);
    if (video_result != OBS_VIDEO_SUCCESS) {
        std::fprintf(stderr, "obs_reset_video: %d\n", video_result);
        return fail("obs_reset_video failed");
    }

    if (with_plugin) {
        obs_module_t *module = nullptr;
        const int opened = obs.obs_open_module(&module, plugin_binary.c_str(), plugin_data.c_str());
        if (opened != MODULE_SUCCESS) {
            std::fprintf(stderr, "obs_open_module: %d\n", opened);
            return fail("the plug-in does not open");
        }
        if (!obs.obs_init_module(module))
            return fail("the plug-in does not initialise");
    }

    obs_scene_t *scene = obs.obs_scene_create("Kelvane test scene");
    obs.obs_set_output_source(0, obs.obs_scene_get_source(scene));
    std::vector<obs_source_t *> sources;
    if (with_plugin) {
        // White, both lines, outline and shadow; red, the frame line alone with a shadow,
        // smaller, further down.
        sources.push_back(add_overlay(scene, "Kelvane large", "Kelvane large", 18, 0xFFFFFFFFLL,
                                      true, true, true, 0.0f, with_code));
        sources.push_back(add_overlay(scene, "Kelvane small", "Kelvane small", 13, 0xFF0000FFLL,
                                      false, false, true, 120.0f));
        const long extra = environment_number("KELVANE_HOST_SOURCES", 2) - 2;
        for (long index = 0; index < extra; ++index) {
            const std::string name = "Kelvane extra " + std::to_string(index + 1);
            sources.push_back(add_overlay(scene, name.c_str(), name.c_str(), 13, 0xFF00FF00LL,
                                          false, false, false, 200.0f));
        }
        for (obs_source_t *source : sources)
            if (!source)
                return fail("no kelvane source");
    }

    std::cout << "ready" << std::endl;
    std::string line;
    std::getline(std::cin, line);
    // Frames from here on carry numbers that a consumer connected before the line received.
    kept_frames kept;
    obs.obs_add_raw_video_callback(nullptr, keep_frame, &kept);

    obs.blog(LOG_INFO, "kelvane_libobs_host: not recording");
    std::this_thread::sleep_for(IDLE_BEFORE);
    obs.blog(LOG_INFO, "kelvane_libobs_host: recording");
    set_recording(true);
    std::this_thread::sleep_for(
        std::chrono::milliseconds(environment_number("KELVANE_HOST_RECORD_MS", RECORDING.count())));
    set_recording(false);
    obs.blog(LOG_INFO, "kelvane_libobs_host: not recording");
    std::this_thread::sleep_for(IDLE_AFTER);
    obs.obs_remove_raw_video_callback(keep_frame, &kept);
    if (!write_frames(kept, frame_folder))
        return fail("cannot write the frames");

    obs.obs_set_output_source(0, nullptr);
    for (obs_source_t *source : sources) {
        if (!leave_scene)
            obs.obs_source_remove(source);
        obs.obs_source_release(source);
    }
    if (!leave_scene)
        obs.obs_source_remove(obs.obs_scene_get_source(scene));
    obs.obs_scene_release(scene);

    obs.blog(LOG_INFO, "kelvane_libobs_host: shutting down");
    obs.obs_shutdown();
    obs.blog(LOG_INFO, "Number of memory leaks: %ld", obs.bnum_allocs());
    std::fclose(log_file);
    log_file = nullptr;
    return 0;
}
