// The stand-in for the host that unit tests link in place of libobs and the front-end API.
//
// Every host function the plug-in calls is defined here against the host's own headers, so the
// plug-in's code compiles and behaves as it does inside the host, while each service records what
// it was asked: settings writes, log lines, live memory blocks, the property sheet, graphics calls
// and front-end questions. A test sets the host's state through the setters below, drives the
// plug-in, and reads the records back.
//
// The stand-in also watches for misuse that the real host would punish (freeing a block it never
// handed out, a graphics call outside the graphics context, leaving graphics more often than
// entering, using a destroyed object); each one becomes a fault text, and host_fixture fails the
// test when any fault is left at its end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <obs-module.h>
#include <obs-frontend-api.h>
#include <graphics/graphics.h>

// ---------------------------------------------------------------------------------------------
// The whole host

// Everything back to a freshly started host: no log lines, settings writes, registrations,
// graphics objects or records, front-end calls or faults; frame rate 30; every failure switch
// off; graphics depth 0. Memory blocks, settings objects and property sheets still alive stay
// alive and tracked: they belong to the test (a leak of an earlier test is not forgotten).
void host_reset();

// Misuse found since the last reset, one text per occurrence, in order.
std::vector<std::string> host_faults();

// Every unit test derives its fixture from this. SetUp resets the stand-in; TearDown fails the
// test when more memory blocks are alive than at SetUp, faults were found, graphics objects are
// still alive, or the graphics bracket, matrix stack or a technique was left open. A derived
// fixture that overrides SetUp calls host_fixture::SetUp() first; one that overrides TearDown
// releases what it made (instances, graphics objects) and then calls host_fixture::TearDown().
// Settings objects and property sheets are the test's own; host_live_settings() and
// host_live_property_sets() tell whether they were released.
class host_fixture : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;

  private:
    size_t live_blocks_at_start = 0;
};

// ---------------------------------------------------------------------------------------------
// Log (blog, blogva)

struct host_log_line {
    int level;
    std::string text;
};

// Every line logged since the last reset or clear, with its level, formatted, in order.
std::vector<host_log_line> host_log();
// Only the texts, optionally only those at one level (LOG_INFO, LOG_WARNING, ...).
std::vector<std::string> host_log_texts();
std::vector<std::string> host_log_texts(int level);
void host_clear_log();

// ---------------------------------------------------------------------------------------------
// Memory (bmalloc, brealloc, bfree, bmemdup, bnum_allocs; bzalloc and bstrdup are the host's
// inline helpers over these)

// Blocks handed out and not yet freed, counted over the whole process.
size_t host_live_blocks();
size_t host_live_bytes();
// Whether p is the start of a live block, and the size asked for it (0 when it is not).
bool host_is_live_block(const void *p);
size_t host_block_size(const void *p);

// ---------------------------------------------------------------------------------------------
// Settings (obs_data_*)
//
// Every call holds the settings' lock, so the UI thread may write while another thread reads.
// A key holds one kind (text, integer, real, bool) at a time, as in the host: every user value
// written gives the key the written kind, and a default of another kind than the key already
// holds is ignored (as the host's obs-data does). Reading with another kind than the key holds
// gives empty text, 0 or false. An unset key reads as its default, else as empty text (never null),
// 0 or false. When a write changed the kind while the other slot (user value or default) still
// holds a value of the old kind, the host would reinterpret that value's bytes; here it reads as
// empty text, 0 or false. Strings are copies owned by the settings object and stay valid until that
// key is written again or the object is released.

struct host_settings_release {
    void operator()(obs_data_t *settings) const
    {
        obs_data_release(settings);
    }
};
using host_settings = std::unique_ptr<obs_data_t, host_settings_release>;

// A fresh settings object, released when the pointer goes.
host_settings host_make_settings();

// A real is a number with a fraction part (obs_data_set_double): the host keeps it as a number,
// as an integer, so each reads as the other, an integer read of a real truncating it.
enum class host_setting_kind { text, integer, real, boolean };

struct host_settings_write {
    std::string function; // "obs_data_set_default_int", "obs_data_set_bool", ...
    const obs_data_t *settings;
    std::string key;
    host_setting_kind kind;
    std::string text_value;
    long long int_value;
    bool bool_value;
    double real_value;
};

// Every obs_data_set_* and obs_data_set_default_* call since the last reset, in order.
std::vector<host_settings_write> host_settings_writes();
// Only the obs_data_set_default_* calls.
std::vector<host_settings_write> host_default_writes();
// Only the obs_data_set_bool calls.
std::vector<host_settings_write> host_bool_writes();
void host_clear_settings_writes();
// Settings objects created and not yet released to a reference count of zero.
size_t host_live_settings();

// ---------------------------------------------------------------------------------------------
// Source registration (obs_register_source_s)

struct host_registered_source {
    // The host's copy: the first `size` bytes of what was passed, the rest zero.
    obs_source_info info;
    size_t size;
};

std::vector<host_registered_source> host_registered_sources();

// ---------------------------------------------------------------------------------------------
// Property sheets (obs_properties_*)

struct host_list_item {
    std::string name;
    std::string value;
};

// One entry of a sheet; members a kind does not use keep the values below.
struct host_property {
    obs_property_type type = OBS_PROPERTY_INVALID;
    std::string name;
    std::string description;
    obs_combo_type list_type = OBS_COMBO_TYPE_INVALID;
    obs_combo_format list_format = OBS_COMBO_FORMAT_INVALID;
    std::vector<host_list_item> items;
    int min = 0;
    int max = 0;
    int step = 0;
    obs_text_type text_type = OBS_TEXT_DEFAULT;
    // The help (obs_property_set_long_description); not compared by ==, tests ask for it.
    std::string long_description;
};

bool operator==(const host_list_item &a, const host_list_item &b);
bool operator==(const host_property &a, const host_property &b);
void PrintTo(const host_property &property, std::ostream *out);

// Entries as a test expects them, for comparing a whole sheet.
host_property host_bool_property(const std::string &name, const std::string &description);
host_property host_text_property(const std::string &name, const std::string &description,
                                 obs_text_type type);
host_property host_int_property(const std::string &name, const std::string &description, int min,
                                int max, int step);
host_property host_color_property(const std::string &name, const std::string &description);
host_property host_list_property(const std::string &name, const std::string &description,
                                 obs_combo_type type, obs_combo_format format,
                                 std::vector<host_list_item> items);

// The entries of a live sheet in the order they were added (empty for an unknown sheet).
std::vector<host_property> host_property_entries(obs_properties_t *properties);
// Sheets created and not yet destroyed.
size_t host_live_property_sets();

// ---------------------------------------------------------------------------------------------
// Video (obs_get_video, video_output_get_frame_rate)

// The frame rate of the host's video output as a fraction; 30/1 after a reset.
void host_set_frame_rate(uint32_t numerator, uint32_t denominator = 1);
// How often video_output_get_frame_rate was asked since the last reset.
size_t host_frame_rate_queries();
// The canvas (base) size obs_get_video_info reports; 1280x720 after a reset.
void host_set_canvas_size(uint32_t width, uint32_t height);
// The text obs_get_version_string returns; "29.0.2" after a reset.
void host_set_version_string(const char *version);
// The time obs_get_video_frame_time gives the sources' ticks, on os_gettime_ns's clock: the frame
// being ticked. 0 after a reset (a host that gives none).
void host_set_video_frame_time(uint64_t nanoseconds);

// ---------------------------------------------------------------------------------------------
// Graphics (obs_enter_graphics, obs_leave_graphics, gs_*)
//
// As in the host, the graphics context is one recursive lock: obs_enter_graphics takes it (and may
// be called again by the thread that holds it), obs_leave_graphics gives it back, and a render
// holds it throughout. The depth is each thread's own. Every gs_* call and every read below also
// takes it, so threads that use graphics at once take turns.

// One call into the graphics layer, obs_enter_graphics and obs_leave_graphics included.
// `numbers` holds the numeric arguments in order (sizes, flags, formats, offsets, counts),
// `pointers` the handle arguments and results (the created object last for a create call),
// `text` a name argument (technique, parameter, file).
struct host_graphics_call {
    std::string name;
    std::vector<double> numbers;
    std::vector<const void *> pointers;
    std::string text;
    // obs_enter_graphics depth at the call (for enter and leave: before the call).
    int depth;
    // Whether the call came from inside host_video_render.
    bool rendering;

    bool in_context() const
    {
        return depth > 0 || rendering;
    }
};

std::vector<host_graphics_call> host_graphics_calls();
std::vector<std::string> host_graphics_call_names();
size_t host_count_graphics_calls(const std::string &name);
// gs_* calls (not obs_enter/leave_graphics) made outside the graphics context.
std::vector<host_graphics_call> host_graphics_calls_outside_context();
void host_clear_graphics_calls();
// The calling thread's obs_enter_graphics depth.
int host_graphics_depth();

// Runs a source's video_render callback the way the host does: inside the graphics context (the
// lock held), with the host's own effect as the argument.
void host_video_render(void (*video_render)(void *data, gs_effect_t *effect), void *data);
// The effect the host passes to video_render; it is not one of the counted effects.
gs_effect_t *host_default_effect();

struct host_texture {
    uint32_t width;
    uint32_t height;
    gs_color_format format;
    uint32_t levels;
    uint32_t flags;
    // A copy of level 0 as it was passed to gs_texture_create (empty when no data was given).
    std::vector<uint8_t> pixels;
    bool live;
};

// What one gs_vertexbuffer_flush uploaded.
struct host_flush {
    // The colors pointer of the buffer's data at the flush and a copy of its values.
    const uint32_t *colors_pointer;
    std::vector<uint32_t> colors;
    std::vector<std::array<float, 3>> points;
    // Texture coordinates of the first texture array, two floats per vertex when its width is 2.
    std::vector<float> texture_coordinates;
};

struct host_vertex_buffer {
    uint32_t flags;
    // The data the buffer took over; null once destroyed, and for a static buffer (made without
    // GS_DYNAMIC) from its creation on, whose data the host's renderers copy and free then.
    gs_vb_data *data;
    size_t vertex_count;
    // Every upload: a static buffer's one at its creation, a dynamic one's at each flush.
    std::vector<host_flush> flushes;
    bool live;
};

struct host_index_buffer {
    gs_index_type type;
    uint32_t flags;
    // The indices the buffer took over; null once destroyed, and for a static buffer from its
    // creation on.
    void *data;
    size_t index_count;
    // Every upload (a static buffer's at its creation, a dynamic one's at each flush), widened.
    std::vector<std::vector<uint32_t>> flushes;
    bool live;
};

struct host_effect {
    std::string file;
    std::vector<std::string> techniques;
    std::vector<std::string> parameters;
    bool live;
};

// One gs_draw with the state it drew with.
struct host_draw {
    gs_draw_mode mode;
    uint32_t start_vertex;
    uint32_t vertex_count;
    const gs_vertbuffer_t *vertex_buffer;
    // The last upload of that buffer before the draw (empty record when it was never uploaded).
    // For a draw through an index buffer: the vertices in the order its indices drew them.
    host_flush uploaded;
    // The index buffer the draw went through (null for none) and the indices it drew.
    const gs_indexbuffer_t *index_buffer;
    std::vector<uint32_t> indices;
    const gs_effect_t *effect;
    std::string technique;
    size_t pass;
    // The texture set on the effect's "image" parameter.
    const gs_texture_t *image;
    // The translation of the top of the matrix stack.
    float offset_x;
    float offset_y;
    float offset_z;
    bool in_context;
};

// Records of created objects, in creation order, kept after destruction until the next reset.
// The _of look-ups give null for a handle the stand-in never made.
std::vector<const host_texture *> host_textures();
const host_texture *host_texture_of(const gs_texture_t *texture);
std::vector<const host_vertex_buffer *> host_vertex_buffers();
const host_vertex_buffer *host_vertex_buffer_of(const gs_vertbuffer_t *buffer);
std::vector<const host_effect *> host_effects();
const host_effect *host_effect_of(const gs_effect_t *effect);
std::vector<const host_index_buffer *> host_index_buffers();
const host_index_buffer *host_index_buffer_of(const gs_indexbuffer_t *buffer);
std::vector<host_draw> host_draws();

size_t host_live_textures();
size_t host_live_vertex_buffers();
size_t host_live_index_buffers();
size_t host_live_effects();

// Failure switches; each stays as set until changed or reset. A failing gs_vertexbuffer_create
// frees the data it was given, as the host's renderer does when the device refuses the buffer.
// A failing gs_effect_create_from_file returns null with an error text.
void host_fail_texture_create(bool fail);
void host_fail_vertexbuffer_create(bool fail);
// A failing gs_indexbuffer_create frees the indices it was given.
void host_fail_indexbuffer_create(bool fail);
void host_fail_effect_create(bool fail);
// The pass count gs_technique_begin returns (1 after a reset) and whether gs_technique_begin_pass
// succeeds for a pass below that count (true after a reset).
void host_set_technique_passes(size_t passes);
void host_set_begin_pass_succeeds(bool succeeds);

// ---------------------------------------------------------------------------------------------
// The module's data folder (obs_find_module_file)

// The handle the host gives the module through obs_module_set_pointer; a lookup with any other
// non-null handle is a fault, one with null finds nothing (as in the host).
obs_module_t *host_module();
// The folder the host keeps as the module's data path; none after a reset, so nothing is found.
void host_set_module_data_folder(const std::string &folder);
// obs_find_module_file calls since the last reset.
size_t host_module_file_lookups();

// A fresh temporary folder that the host keeps as the module's data folder while it lives;
// removed with its files at the end.
class host_data_folder
{
  public:
    host_data_folder();
    ~host_data_folder();
    host_data_folder(const host_data_folder &) = delete;
    host_data_folder &operator=(const host_data_folder &) = delete;

    // Writes a file of the folder with the given bytes; returns its path.
    std::string put(const std::string &name, const std::string &bytes);
    // Copies a file into the folder under the given name, optionally only its first bytes.
    std::string copy(const std::string &source, const std::string &name,
                     size_t max_bytes = static_cast<size_t>(-1));
    const std::string &path() const
    {
        return folder;
    }

  private:
    std::string folder;
};

// ---------------------------------------------------------------------------------------------
// Front end (obs_frontend_*)

// The state the front end reports; all off after a reset.
void host_set_recording_active(bool active);
void host_set_recording_paused(bool paused);
void host_set_streaming_active(bool active);
// Whether start and stop requests change the reported state at once (off after a reset: the
// state changes only when the test says so, as when the host has not started the output yet).
void host_set_requests_take_effect(bool take_effect);

// The file path the recording output's settings hold ("path"), as the host sets it when a
// recording starts; empty after a reset. obs_frontend_get_recording_output always answers.
void host_set_recording_path(const char *path);
// Recording outputs handed out and not released again.
int host_unreleased_outputs();

// Calls every event callback registered with obs_frontend_add_event_callback, in the order they
// were added, on the calling thread (the host calls them on its UI thread).
void host_fire_frontend_event(enum obs_frontend_event event);
// Event callbacks registered and not removed; a reset forgets them.
size_t host_frontend_event_callbacks();

// Moves the host's monotonic clock (os_gettime_ns) on; a reset sets it back.
void host_advance_clock(uint64_t nanoseconds);

// The names of all obs_frontend_* calls, queries and requests, in order
// ("obs_frontend_recording_active", "obs_frontend_streaming_start", ...).
std::vector<std::string> host_frontend_calls();
void host_clear_frontend_calls();

// ---------------------------------------------------------------------------------------------
// Procedure handlers and obs-websocket (obs_get_proc_handler, proc_handler_call, calldata_*),
// source names (obs_source_get_name)

// A source handle whose name obs_source_get_name gives; it lives for the whole test run.
obs_source_t *host_named_source(const std::string &name);

// Whether the host's global procedure handler answers "obs_websocket_api_get_ph" with the
// stand-in's websocket (off after a reset: a host without obs-websocket).
void host_install_websocket(bool installed);

struct host_websocket_event {
    std::string vendor;
    std::string type;
    // The event's data, a reference of the test's own.
    host_settings data;
};

// Vendors registered since the last reset, and the requests one of them has now.
std::vector<std::string> host_websocket_vendors();
std::vector<std::string> host_websocket_requests(const std::string &vendor);
// Calls a vendor's request the way obs-websocket does for CallVendorRequest: a fresh response
// object handed to the callback on the calling thread. Null when no such request is registered.
host_settings host_websocket_call(const std::string &vendor, const std::string &request,
                                  obs_data_t *request_data = nullptr);
// Events emitted since the last reset, in order.
std::vector<host_websocket_event> host_websocket_events();
// The procedures called on the global handler and on the websocket's, in order.
std::vector<std::string> host_websocket_calls();

// ---------------------------------------------------------------------------------------------
// Locale files (obs_module_load_locale, text_lookup_*)

// The locales asked for with obs_module_load_locale since the last reset, in order.
std::vector<std::string> host_locale_loads();
