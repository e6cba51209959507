// Drives an installed kelvane.dll the way the host does on Windows: the DLL is loaded from its
// plug-in folder with that folder as the DLL search folder, its entry points are looked up by
// name, the module is handed its data folder as the host forms it, and one instance runs through
// its whole life while an LSL consumer reads its samples. The host's services come from the
// stand-in built as obs.dll (with obs-frontend-api.dll forwarding to it), so its leak and misuse
// checks judge the run.
//
// loader.exe <plug-in folder> <data folder> <working folder> <scratch folder>
//
// For the installer's layout in an OBS Studio folder: <folder>/obs-plugins/64bit, the data folder
// "../../data/obs-plugins/kelvane" relative to the working folder <folder>/bin/64bit, where the
// host's program runs. For the per-plug-in layout: kelvane/bin/64bit and kelvane/data. The
// installed folders are only read; copies and empty folders go to the scratch folder.
//
// Exits 0 when every check held; prints each failed check and the host's log otherwise.

// Before the host's headers: they alias the SSE intrinsics to SIMDe's, which the compiler's own
// intrinsic headers, pulled in by windows.h, would then collide with.
#include <windows.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "host_internal.h"
#include "host_standin.h"

namespace
{

int failures = 0;

void check(bool condition, const std::string &what)
{
    if (!condition) {
        std::printf("FAILED: %s\n", what.c_str());
        failures++;
    }
}

std::string windows_path(std::string path)
{
    for (char &c : path)
        if (c == '/')
            c = '\\';
    return path;
}

bool make_folders(const std::string &folder)
{
    const std::string path = windows_path(folder);
    for (size_t slash = path.find('\\', 3); slash != std::string::npos;
         slash = path.find('\\', slash + 1))
        CreateDirectoryA(path.substr(0, slash).c_str(), nullptr);
    return CreateDirectoryA(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool copy_into(const std::string &from_folder, const std::string &name,
               const std::string &to_folder)
{
    return CopyFileA(windows_path(from_folder + "/" + name).c_str(),
                     windows_path(to_folder + "/" + name).c_str(), FALSE) != 0;
}

std::string warnings()
{
    std::string joined;
    for (const std::string &line : host_log_texts(LOG_WARNING))
        joined += " \"" + line + "\"";
    return joined;
}

// The data folder the host hands the module.
std::string given_data_folder;

// Every update with a display setting on logs this line before it loads the effect.
const std::string EFFECT_LOAD_LINE = " Kelvane draw effect is null";

// Warnings other than that line.
std::vector<std::string> other_warnings()
{
    std::vector<std::string> found;
    for (const std::string &line : host_log_texts(LOG_WARNING))
        if (line != EFFECT_LOAD_LINE)
            found.push_back(line);
    return found;
}

bool logged(const std::string &text, int level)
{
    for (const std::string &line : host_log_texts(level))
        if (line == text)
            return true;
    return false;
}

// For what the module does on a thread of its own.
bool logged_within_seconds(const std::string &text, int level, int seconds)
{
    for (int waited = 0; waited < seconds * 100; waited++) {
        if (logged(text, level))
            return true;
        Sleep(10);
    }
    return logged(text, level);
}

// The five entry points the host looks up in a module.
struct module_exports {
    void (*set_pointer)(obs_module_t *) = nullptr;
    uint32_t (*version)() = nullptr;
    bool (*load)() = nullptr;
    void (*unload)() = nullptr;
    const char *(*description)() = nullptr;
};

template <typename function> void look_up(HMODULE module, const char *name, function &out)
{
    out = reinterpret_cast<function>(reinterpret_cast<void *>(GetProcAddress(module, name)));
    check(out != nullptr, std::string("kelvane.dll exports ") + name);
}

// The consumer half of liblsl's C interface, taken from the lsl.dll the plug-in brought in.
typedef struct lsl_streaminfo_struct_ *lsl_streaminfo;
typedef struct lsl_inlet_struct_ *lsl_inlet;
struct lsl_consumer_calls {
    int32_t (*resolve_bypred)(lsl_streaminfo *, uint32_t, const char *, int32_t, double) = nullptr;
    lsl_inlet (*create_inlet)(lsl_streaminfo, int32_t, int32_t, int32_t) = nullptr;
    void (*open_stream)(lsl_inlet, double, int32_t *) = nullptr;
    double (*pull_sample_d)(lsl_inlet, double *, int32_t, double, int32_t *) = nullptr;
    void (*destroy_inlet)(lsl_inlet) = nullptr;
    void (*destroy_streaminfo)(lsl_streaminfo) = nullptr;
};

// Without lsl.dll beside it the DLL does not load: the host gets "module not found" and goes on.
void missing_lsl_dll(const std::string &plugin_folder, const std::string &scratch)
{
    const std::string folder = scratch + "/without lsl";
    check(make_folders(folder) && copy_into(plugin_folder, "kelvane.dll", folder),
          "kelvane.dll copied to " + folder);
    SetDllDirectoryA(windows_path(folder).c_str());
    HMODULE module = LoadLibraryA(windows_path(folder + "/kelvane.dll").c_str());
    const DWORD error = GetLastError();
    SetDllDirectoryA(nullptr);
    check(module == nullptr, "kelvane.dll without lsl.dll beside it is refused");
    check(error == ERROR_MOD_NOT_FOUND,
          "the refusal says a module is missing (error " + std::to_string(error) + ")");
    if (module)
        FreeLibrary(module);
}

// An instance with the link and both text lines on, ticked and rendered, its samples read.
void linked_instance_with_overlay(const obs_source_info &info, const lsl_consumer_calls &lsl)
{
    const size_t blocks_before = host_live_blocks();
    host_clear_log();
    host_set_frame_rate(30);
    host_set_recording_active(true);
    // Unique beside a loader run in another Wine prefix, whose process ids are counted apart.
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    const std::string source_id = "kelvane-loader-" + std::to_string(GetCurrentProcessId()) + "-" +
                                  std::to_string(now.QuadPart);

    host_settings settings = host_make_settings();
    obs_data_set_string(settings.get(), "id", source_id.c_str());
    obs_data_set_bool(settings.get(), "link", true);
    obs_data_set_bool(settings.get(), "showframe", true);
    obs_data_set_bool(settings.get(), "showts", true);
    void *data = info.create(settings.get(), nullptr);
    check(data != nullptr, "create gives an instance");
    if (!data)
        return;
    check(logged("Kelvane font path: " + given_data_folder + "/Roboto-Black.ttf", LOG_INFO),
          "creation logs the data folder's font");
    check(logged("Kelvane effect path: " + given_data_folder + "/text_default.effect", LOG_INFO),
          "creation logs the data folder's effect");
    check(logged("Created LSL outlet", LOG_INFO), "the link made an outlet");
    check(other_warnings().empty(), "no warning at creation:" + warnings());

    const std::string predicate = "type='OBS frame numbers' and source_id='" + source_id + "'";
    lsl_streaminfo found = nullptr;
    check(lsl.resolve_bypred(&found, 1, predicate.c_str(), 1, 10.0) == 1, "the stream resolves");
    if (!found) {
        info.destroy(data);
        return;
    }
    lsl_inlet inlet = lsl.create_inlet(found, 360, 0, 1);
    lsl.destroy_streaminfo(found);
    int32_t error = 0;
    lsl.open_stream(inlet, 10.0, &error);
    check(error == 0, "the consumer opens the stream");

    // Samples pushed before the outlet saw the consumer are not delivered; count from the first
    // that arrives.
    std::array<double, 3> sample{};
    bool first = false;
    for (int i = 0; i < 300 && !first; i++) {
        info.video_tick(data, 1.0f / 30.0f);
        host_video_render(info.video_render, data);
        first = lsl.pull_sample_d(inlet, sample.data(), 3, 0.05, &error) != 0.0;
    }
    check(first, "a sample arrives");
    constexpr int TICKS = 300;
    double expected_frame = sample[1];
    int received = 0;
    for (int i = 0; i < TICKS; i++) {
        info.video_tick(data, 1.0f / 30.0f);
        host_video_render(info.video_render, data);
        if (lsl.pull_sample_d(inlet, sample.data(), 3, 5.0, &error) == 0.0)
            break;
        expected_frame += 1.0;
        check(sample[1] == expected_frame, "frame " + std::to_string(expected_frame) +
                                               " arrives in order (got " +
                                               std::to_string(sample[1]) + ")");
        received++;
    }
    check(received == TICKS, "every tick's sample arrived (" + std::to_string(received) + ")");
    check(info.get_width(data) > 0 && info.get_height(data) > 0, "the overlay has a size");
    check(!host_draws().empty(), "the renders drew the text");
    check(other_warnings().empty(), "no warning while running:" + warnings());

    lsl.destroy_inlet(inlet);
    info.destroy(data);
    // The module destroys outlets on a thread of its own: liblsl takes its time.
    check(logged_within_seconds("LSL outlet destroyed", LOG_INFO, 10),
          "destroy released the outlet");
    settings.reset();
    check(host_live_blocks() == blocks_before, "every host memory block was freed");
}

// A data folder without the font: the module falls back to the fixed path, which an install in
// the host's layout leaves empty; a warning, the overlay off, the instance still works.
void missing_font(const obs_source_info &info, const std::string &scratch)
{
    const size_t blocks_before = host_live_blocks();
    host_clear_log();
    const std::string empty_data = scratch + "/data without files";
    check(make_folders(empty_data), "made " + empty_data);
    host_set_module_data_folder(empty_data);
    host_settings settings = host_make_settings();
    obs_data_set_bool(settings.get(), "showframe", true);
    void *data = info.create(settings.get(), nullptr);
    check(data != nullptr, "create without the font gives an instance");
    if (!data)
        return;
    check(logged(std::string("FT2-text: Failed to load font ") + KELVANE_FONT_PATH +
                     ": cannot open resource",
                 LOG_WARNING),
          "the missing font is logged with its fallback path and FreeType's reason");
    check(!obs_data_get_bool(settings.get(), "showframe"), "the overlay switched itself off");
    for (int i = 0; i < 10; i++) {
        info.video_tick(data, 1.0f / 30.0f);
        host_video_render(info.video_render, data);
    }
    info.destroy(data);
    settings.reset();
    host_set_module_data_folder(given_data_folder);
    check(host_live_blocks() == blocks_before, "every host memory block was freed");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::printf("usage: loader.exe <plug-in folder> <data folder> <working folder> "
                    "<scratch folder>\n");
        return 2;
    }
    const std::string plugin_folder = argv[1];
    given_data_folder = argv[2];
    const std::string working_folder = argv[3];
    const std::string scratch = argv[4];

    // The host's paths to the plug-ins in its own folder are relative to its program's folder.
    // A run whose working folder is its scratch folder finds it missing in a fresh build.
    check(make_folders(working_folder) &&
              SetCurrentDirectoryA(windows_path(working_folder).c_str()) != 0,
          "runs in " + working_folder);

    missing_lsl_dll(plugin_folder, scratch);

    // The host sets the plug-in's folder as the DLL search folder while it loads the plug-in.
    SetDllDirectoryA(windows_path(plugin_folder).c_str());
    HMODULE module = LoadLibraryA(windows_path(plugin_folder + "/kelvane.dll").c_str());
    SetDllDirectoryA(nullptr);
    check(module != nullptr, "kelvane.dll loads (error " + std::to_string(GetLastError()) + ")");
    if (!module)
        return 1;

    module_exports exports;
    look_up(module, "obs_module_set_pointer", exports.set_pointer);
    look_up(module, "obs_module_ver", exports.version);
    look_up(module, "obs_module_load", exports.load);
    look_up(module, "obs_module_unload", exports.unload);
    look_up(module, "obs_module_description", exports.description);
    if (failures)
        return 1;

    HMODULE lsl_module = GetModuleHandleA("lsl.dll");
    char lsl_path[MAX_PATH] = {};
    GetModuleFileNameA(lsl_module, lsl_path, MAX_PATH);
    check(windows_path(lsl_path) == windows_path(plugin_folder + "/lsl.dll"),
          std::string("lsl.dll came from the plug-in folder (") + lsl_path + ")");
    lsl_consumer_calls lsl;
    look_up(lsl_module, "lsl_resolve_bypred", lsl.resolve_bypred);
    look_up(lsl_module, "lsl_create_inlet", lsl.create_inlet);
    look_up(lsl_module, "lsl_open_stream", lsl.open_stream);
    look_up(lsl_module, "lsl_pull_sample_d", lsl.pull_sample_d);
    look_up(lsl_module, "lsl_destroy_inlet", lsl.destroy_inlet);
    look_up(lsl_module, "lsl_destroy_streaminfo", lsl.destroy_streaminfo);

    host_reset();
    host_set_module_data_folder(given_data_folder);
    exports.set_pointer(host_module());
    check(exports.version() == 453115908u, "obs_module_ver gives 27.2.4");
    check(std::string(exports.description()) == "Kelvane source", "obs_module_description");
    check(exports.load(), "obs_module_load succeeds");
    const std::vector<host_registered_source> sources = host_registered_sources();
    check(sources.size() == 1 && std::string(sources[0].info.id) == "kelvane",
          "one source type \"kelvane\" is registered");

    if (!failures) {
        linked_instance_with_overlay(sources[0].info, lsl);
        missing_font(sources[0].info, scratch);
    }

    exports.unload();
    for (const std::string &fault : host_faults())
        check(false, "host misuse: " + fault);
    for (const std::string &leftover : graphics_leftovers())
        check(false, "graphics: " + leftover);
    check(FreeLibrary(module) != 0, "kelvane.dll unloads");

    if (failures) {
        std::printf("%d checks failed; the host's log:\n", failures);
        for (const host_log_line &line : host_log())
            std::printf("  [%d] %s\n", line.level, line.text.c_str());
        return 1;
    }
    std::printf("kelvane.dll loaded, ran an instance and unloaded; all checks held\n");
    return 0;
}
