// The host's graphics layer without a device: every call is recorded with its arguments, objects
// are counted while alive and kept as records after destruction, and each draw notes the state it
// drew with (vertex buffer and its last upload, index buffer and the indices it drew, effect pass,
// texture, matrix offset).
#include "host_standin.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_set>

#include <obs.h>
#include <graphics/graphics.h>
#include <util/bmem.h>

#include "host_internal.h"

// Defines the handle type that the host's headers only declare. The record sits inside the handle,
// so a gs_texture_t pointer leads straight to what tests read about the texture.
struct gs_texture {
    host_texture record;
};

struct gs_vertex_buffer {
    host_vertex_buffer record;
};

struct gs_index_buffer {
    host_index_buffer record;
};

// A technique handle points back at its effect, so the effect must already be at its final address
// when the technique is made and must not move afterwards.
struct gs_effect_technique {
    gs_effect *effect;
    std::string name;
};

struct gs_effect_param {
    gs_effect *effect;
    std::string name;
    // The texture last set with gs_effect_set_texture. It is not owned, and it stays set across
    // techniques and draws until another value replaces it.
    gs_texture *texture;
};

// Techniques and parameters are allocated one by one, so the pointers handed out for them do not
// change when the vectors grow.
struct gs_effect {
    host_effect record;
    std::vector<std::unique_ptr<gs_effect_technique>> techniques;
    std::vector<std::unique_ptr<gs_effect_param>> parameters;
};

namespace
{

using translation = std::array<float, 3>;

// One instance holds the whole service: the log of calls and draws, the objects made so far, the
// failure switches and the pipeline state. Objects stay in their vectors after destruction, so the
// address of a destroyed one is not reused before the reset. That is how a destroyed handle can be
// told from one that was never made.
struct graphics_state {
    std::vector<host_graphics_call> calls;
    std::vector<host_draw> draws;

    std::vector<std::unique_ptr<gs_texture>> textures;
    // The handle sets answer whether an address was made here without reading through it, which
    // would be undefined for a foreign pointer.
    std::unordered_set<const gs_texture *> texture_handles;
    std::vector<std::unique_ptr<gs_vertex_buffer>> vertex_buffers;
    std::unordered_set<const gs_vertex_buffer *> vertex_buffer_handles;
    std::vector<std::unique_ptr<gs_index_buffer>> index_buffers;
    std::unordered_set<const gs_index_buffer *> index_buffer_handles;
    std::vector<std::unique_ptr<gs_effect>> effects;
    std::unordered_set<const gs_effect *> effect_handles;

    bool fail_texture_create = false;
    bool fail_vertexbuffer_create = false;
    bool fail_indexbuffer_create = false;
    bool fail_effect_create = false;
    // The number of passes gs_technique_begin reports. With 0, a caller's loop over the passes
    // draws nothing, yet the technique still counts as begun and has to be ended.
    size_t technique_passes = 1;
    bool begin_pass_succeeds = true;

    // The loaded buffers and the active technique are plain pointers into the objects above and
    // own nothing. They stay readable after a destroy call because the records are kept.
    const gs_vertex_buffer *loaded_vertex_buffer = nullptr;
    const gs_index_buffer *loaded_index_buffer = nullptr;
    gs_effect_technique *active_technique = nullptr;
    // Copied from technique_passes when the technique begins, so changing the setting in the
    // middle does not alter the range of passes the running technique accepts.
    size_t active_technique_passes = 0;
    bool pass_active = false;
    size_t active_pass = 0;
    // Only the translation part of the matrix is modelled. The stack starts with one zero entry,
    // and gs_matrix_pop refuses to remove the last one, so back() is valid wherever it is used.
    std::vector<translation> matrix_stack{translation{0.0f, 0.0f, 0.0f}};
};

graphics_state &graphics()
{
    static graphics_state state;
    return state;
}

// The host's graphics context is one lock that a thread takes with obs_enter_graphics, again as
// often as it likes, and that its render of the sources holds; every graphics call runs under it,
// so that threads which use graphics at once (the graphics thread, a screenshot) take turns. The
// stand-in's calls take it too, so that a call made outside the context is still recorded whole
// (as a fault) instead of corrupting the records.
std::recursive_mutex &graphics_lock()
{
    // The lock has to be recursive: a thread inside obs_enter_graphics takes it again in each
    // graphics call, and graphics_leftovers holds it while the live counters lock it once more.
    static std::recursive_mutex lock;
    return lock;
}

using graphics_guard = std::lock_guard<std::recursive_mutex>;

// Per thread, as the host's context is.
thread_local int graphics_depth = 0;
// True while this thread runs a render callback through host_video_render. It is logged with each
// call beside the depth, since a callback is inside the context without entering it itself.
thread_local bool graphics_rendering = false;

// Makes one handle per name in the effect's record. Each handle stores the address passed in, so
// this must run on the object that stays, not on a temporary that is copied or moved later.
// Running it twice on one effect would double the handles.
void add_effect_names(gs_effect *effect)
{
    for (const std::string &name : effect->record.techniques)
        effect->techniques.push_back(
            std::make_unique<gs_effect_technique>(gs_effect_technique{effect, name}));
    for (const std::string &name : effect->record.parameters)
        effect->parameters.push_back(
            std::make_unique<gs_effect_param>(gs_effect_param{effect, name, nullptr}));
}

// The effect the host hands to video_render; it lives as long as the host does.
gs_effect &default_effect()
{
    // The lambda fills in only the names. It returns its effect by value, so handles made inside
    // it could point at the local object instead of the static one.
    static gs_effect effect = [] {
        gs_effect made;
        made.record.file = "(host default effect)";
        made.record.techniques = {"Draw", "DrawAlpha", "DrawNonlinear"};
        made.record.parameters = {"ViewProj", "image"};
        made.record.live = true;
        return made;
    }();
    // The handles are made here, on the static object itself, and the flag keeps later calls from
    // adding them a second time.
    static bool named = false;
    if (!named) {
        add_effect_names(&effect);
        named = true;
    }
    return effect;
}

// Appends a call to the log and returns a reference to it, so the caller can add the result once
// it is known: gs_texture_create, for example, pushes the new handle or null behind its arguments.
// The reference holds only until the next call is recorded, because the vector may then move its
// elements.
host_graphics_call &record_call(const char *name, std::vector<double> numbers = {},
                                std::vector<const void *> pointers = {}, std::string text = {})
{
    graphics_state &g = graphics();
    // Depth and rendering flag are stored as they are at this moment, so the entry still tells
    // whether the call was in the context after the thread has left it.
    g.calls.push_back(host_graphics_call{name, std::move(numbers), std::move(pointers),
                                         std::move(text), graphics_depth, graphics_rendering});
    host_graphics_call &call = g.calls.back();
    // A call outside the context is reported but still carried out, so the test sees its other
    // effects as well.
    if (!call.in_context())
        host_record_fault(std::string(name) + " called outside the graphics context");
    return call;
}

// Looks the address up before reading the record, and the order matters: reading live through a
// foreign pointer would be undefined. Null is not in the set and would be reported as unknown, so
// the callers deal with null first.
bool known_texture(const gs_texture_t *texture, const char *function)
{
    if (graphics().texture_handles.count(texture) == 0) {
        host_record_fault(std::string(function) + " of a texture the host never made");
        return false;
    }
    if (!texture->record.live) {
        host_record_fault(std::string(function) + " of a destroyed texture");
        return false;
    }
    return true;
}

// Works as known_texture does. A false result means a fault has already been recorded, and the
// caller only has to return.
bool known_vertex_buffer(const gs_vertbuffer_t *buffer, const char *function)
{
    if (graphics().vertex_buffer_handles.count(buffer) == 0) {
        host_record_fault(std::string(function) + " of a vertex buffer the host never made");
        return false;
    }
    if (!buffer->record.live) {
        host_record_fault(std::string(function) + " of a destroyed vertex buffer");
        return false;
    }
    return true;
}

// The index buffer's version of the same two steps, membership first and then the live flag.
bool known_index_buffer(const gs_indexbuffer_t *buffer, const char *function)
{
    if (graphics().index_buffer_handles.count(buffer) == 0) {
        host_record_fault(std::string(function) + " of an index buffer the host never made");
        return false;
    }
    if (!buffer->record.live) {
        host_record_fault(std::string(function) + " of a destroyed index buffer");
        return false;
    }
    return true;
}

// Copies count indices into 32-bit values, so draws and tests handle a single type. Types other
// than GS_UNSIGNED_LONG are read as 16-bit: the uint16_t values 0, 1, 2 become three uint32_t
// values. The data must hold count elements of the given type.
std::vector<uint32_t> widened_indices(const void *data, gs_index_type type, size_t count)
{
    if (type == GS_UNSIGNED_LONG) {
        const auto *indices = static_cast<const uint32_t *>(data);
        return std::vector<uint32_t>(indices, indices + count);
    }
    const auto *indices = static_cast<const uint16_t *>(data);
    return std::vector<uint32_t>(indices, indices + count);
}

bool known_effect(const gs_effect_t *effect, const char *function)
{
    // The default effect is not in effect_handles, so it has to be accepted before the lookup,
    // which would otherwise report it as one the host never made.
    if (effect == &default_effect())
        return true;
    if (graphics().effect_handles.count(effect) == 0) {
        host_record_fault(std::string(function) + " of an effect the host never made");
        return false;
    }
    if (!effect->record.live) {
        host_record_fault(std::string(function) + " of a destroyed effect");
        return false;
    }
    return true;
}

// Null is refused without a fault, unlike a technique whose effect was destroyed. Such a technique
// can still be read here because the effect's record keeps it.
bool known_technique(const gs_technique_t *technique, const char *function)
{
    if (!technique)
        return false;
    // Techniques are only ever handed out by gs_effect_get_technique, so their effect is known.
    return known_effect(technique->effect, function);
}

// The copy comes from bmalloc so that the caller can release it with bfree, as with the error
// strings of the real host. The extra byte holds the terminating zero.
char *host_error_text(const std::string &text)
{
    char *copy = static_cast<char *>(bmalloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Splits effect source into words, quoted strings and single characters, dropping blanks and
// comments. For example, "uniform float4x4 ViewProj; // view" gives uniform, float4x4, ViewProj
// and the semicolon. Comments are tested before the single-character case, or their text would
// arrive as tokens and a brace in it would upset the depth count in read_effect_names.
std::vector<std::string> effect_tokens(const std::string &source)
{
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < source.size()) {
        char c = source[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            i++;
        } else if (source.compare(i, 2, "//") == 0) {
            // Stops at the newline itself, which the blank case skips on the next round. A comment
            // on the last line without a newline ends the scan.
            size_t end = source.find('\n', i);
            i = end == std::string::npos ? source.size() : end;
        } else if (source.compare(i, 2, "/*") == 0) {
            size_t end = source.find("*/", i + 2);
            i = end == std::string::npos ? source.size() : end + 2;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.') {
            // The dot counts as part of a word, so a number such as 0.5 stays one token.
            size_t start = i;
            while (i < source.size() && (std::isalnum(static_cast<unsigned char>(source[i])) ||
                                         source[i] == '_' || source[i] == '.'))
                i++;
            tokens.push_back(source.substr(start, i - start));
        } else if (c == '"') {
            // Starts behind the opening quote, which would otherwise be found as its own end. The
            // token keeps both quotes, and braces or semicolons inside the string do not reach the
            // parser as separate tokens. An unclosed string runs to the end of the source.
            size_t end = source.find('"', i + 1);
            end = end == std::string::npos ? source.size() : end + 1;
            tokens.push_back(source.substr(i, end - i));
            i = end;
        } else {
            tokens.push_back(std::string(1, c));
            i++;
        }
    }
    return tokens;
}

// Finds the technique names and the global parameters (top-level declarations that are not
// functions, structures or sampler states) of an effect file, which is all the host's effect
// parser would expose to a caller by name.
void read_effect_names(const std::string &source, host_effect &effect)
{
    // Holds the top-level tokens since the last semicolon or opening brace. Tokens inside braces
    // are skipped, so function bodies and the passes of a technique add nothing.
    std::vector<std::string> statement;
    bool is_function = false;
    int depth = 0;
    for (const std::string &token : effect_tokens(source)) {
        if (token == "{") {
            // For "technique Draw {" the statement is technique, Draw, so the second token is the
            // name. Only a brace at depth 0 can open a technique.
            if (depth == 0 && statement.size() >= 2 && statement[0] == "technique")
                effect.techniques.push_back(statement[1]);
            // Forgets the header of the block just opened. The semicolon after the closing brace
            // of a structure then meets an empty statement, which is too short to count as a
            // declaration.
            if (depth == 0) {
                statement.clear();
                is_function = false;
            }
            depth++;
        } else if (token == "}") {
            // Held at 0 so that a surplus closing brace cannot make the depth negative; the tests
            // for depth 0 would then miss the top-level names that follow.
            depth = std::max(0, depth - 1);
        } else if (depth > 0) {
            continue;
        } else if (token == ";") {
            // A parenthesis since the statement began marks a function, so a prototype such as
            // "float4 shade(float2 uv);" is not taken for a parameter.
            bool declaration = statement.size() >= 2 && !is_function && statement[0] != "struct" &&
                               statement[0] != "sampler_state";
            if (declaration) {
                // The name is the token before the first initialiser, semantic, array size or
                // annotation, or the last token when there is none. "uniform float scale = 1.0;"
                // stops at the equals sign and gives scale; "uniform texture2d image;" runs to the
                // end and gives image.
                auto end =
                    std::find_if(statement.begin(), statement.end(), [](const std::string &t) {
                        return t == "=" || t == ":" || t == "[" || t == "<";
                    });
                // A statement that begins with one of these signs has no token before it, and
                // stepping back from begin() would be undefined.
                if (end != statement.begin())
                    effect.parameters.push_back(*(end - 1));
            }
            statement.clear();
            is_function = false;
        } else {
            if (token == "(")
                is_function = true;
            statement.push_back(token);
        }
    }
}

bool contains(const std::vector<std::string> &names, const std::string &name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// What the device receives of the arrays the data points at now, the number of vertices the
// buffer was made with.
host_flush upload_of(const gs_vb_data *data, size_t count)
{
    // The arrays are copied, so the flush still shows what was uploaded after the caller has
    // overwritten or freed them. An array the data lacks stays empty here.
    host_flush flush;
    // Kept besides the copy, so a test can tell which array was uploaded when a caller swaps the
    // colors pointer between flushes.
    flush.colors_pointer = data->colors;
    if (data->colors)
        flush.colors.assign(data->colors, data->colors + count);
    if (data->points)
        for (size_t i = 0; i < count; i++)
            flush.points.push_back({data->points[i].x, data->points[i].y, data->points[i].z});
    // Only the first set of texture coordinates is kept. It holds width floats per vertex: 4
    // vertices of width 2 give 8 floats.
    if (data->num_tex > 0 && data->tvarray && data->tvarray[0].array) {
        const float *coordinates = static_cast<const float *>(data->tvarray[0].array);
        flush.texture_coordinates.assign(coordinates, coordinates + count * data->tvarray[0].width);
    }
    return flush;
}

// The vertices of an indexed draw in the order its indices picked them (indices the upload does
// not hold were refused as a fault at the draw, and are left out here).
host_flush vertices_drawn(const host_flush &upload, const std::vector<uint32_t> &indices)
{
    host_flush drawn;
    drawn.colors_pointer = upload.colors_pointer;
    // The width is not stored in a flush and is worked out from the sizes: 8 floats for 4 points
    // give 2, so index 3 picks floats 6 and 7. Without points the width is 0 and no coordinates
    // are copied, which also avoids dividing by zero.
    const size_t width =
        upload.points.empty() ? 0 : upload.texture_coordinates.size() / upload.points.size();
    for (uint32_t index : indices) {
        if (index < upload.colors.size())
            drawn.colors.push_back(upload.colors[index]);
        if (index < upload.points.size())
            drawn.points.push_back(upload.points[index]);
        for (size_t k = 0; k < width; ++k)
            drawn.texture_coordinates.push_back(upload.texture_coordinates[index * width + k]);
    }
    return drawn;
}

// Null stands for no buffer or for a dynamic one not flushed yet; gs_draw then records an empty
// upload. The pointer leads into the flush list and holds only until the next flush is added.
const host_flush *last_flush(const gs_vertex_buffer *buffer)
{
    if (!buffer || buffer->record.flushes.empty())
        return nullptr;
    return &buffer->record.flushes.back();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Context

void obs_enter_graphics(void)
{
    // Locked without a guard because the lock has to outlive this function: the matching
    // obs_leave_graphics releases it, and must run on the same thread.
    graphics_lock().lock();
    // Logged directly, not through record_call, which would test for a context that this call is
    // only about to open. The stored depth is the one before entering, so an outermost enter shows
    // 0.
    graphics().calls.push_back(
        host_graphics_call{"obs_enter_graphics", {}, {}, {}, graphics_depth, graphics_rendering});
    graphics_depth++;
}

void obs_leave_graphics(void)
{
    {
        // A second, short hold on the lock that covers the log and the depth. It ends with this
        // block, before the unlock below gives back the hold taken by obs_enter_graphics.
        const graphics_guard guard(graphics_lock());
        graphics().calls.push_back(host_graphics_call{
            "obs_leave_graphics", {}, {}, {}, graphics_depth, graphics_rendering});
        // Returns before the final unlock: this thread has no hold from obs_enter_graphics left,
        // and unlocking would be undefined or would take away the hold that host_video_render
        // still needs.
        if (graphics_depth == 0) {
            host_record_fault("obs_leave_graphics without a matching obs_enter_graphics");
            return;
        }
        graphics_depth--;
    }
    graphics_lock().unlock();
}

void host_video_render(void (*video_render)(void *data, gs_effect_t *effect), void *data)
{
    const graphics_guard guard(graphics_lock());
    // The old value is put back afterwards, so a render started from within another one does not
    // end the outer one's context. The depth is left alone, and enters and leaves inside the
    // callback still have to balance.
    const bool was_rendering = graphics_rendering;
    graphics_rendering = true;
    if (video_render)
        video_render(data, &default_effect());
    graphics_rendering = was_rendering;
}

gs_effect_t *host_default_effect()
{
    return &default_effect();
}

// ---------------------------------------------------------------------------------------------
// Textures

gs_texture_t *gs_texture_create(uint32_t width, uint32_t height, enum gs_color_format color_format,
                                uint32_t levels, const uint8_t **data, uint32_t flags)
{
    const graphics_guard guard(graphics_lock());
    // The entry's pointers are the data array, its first level and, added below, the result.
    // Recording first means that a refused creation appears in the log too, with null as its
    // result.
    host_graphics_call &call = record_call(
        "gs_texture_create",
        {double(width), double(height), double(color_format), double(levels), double(flags)},
        {data, data ? data[0] : nullptr});
    graphics_state &g = graphics();
    if (g.fail_texture_create) {
        call.pointers.push_back(nullptr);
        return nullptr;
    }
    auto texture = std::make_unique<gs_texture>();
    texture->record.width = width;
    texture->record.height = height;
    texture->record.format = color_format;
    texture->record.levels = levels;
    texture->record.flags = flags;
    texture->record.live = true;
    // The device takes a copy; the caller may change or free its pixels right after.
    if (data && data[0]) {
        // Only the first level is copied, and its rows must be tightly packed: 64 by 32 pixels at
        // 32 bits are 64 * 32 * 32 / 8 = 8192 bytes. The product starts as size_t because 16384 *
        // 16384 * 32 would not fit in 32 bits.
        size_t bytes = size_t(width) * height * gs_get_format_bpp(color_format) / 8;
        texture->record.pixels.assign(data[0], data[0] + bytes);
    }
    // The address is taken before the unique_ptr moves into the vector. The move passes on
    // ownership only, so the handle stays valid.
    gs_texture_t *handle = texture.get();
    g.texture_handles.insert(handle);
    g.textures.push_back(std::move(texture));
    call.pointers.push_back(handle);
    return handle;
}

void gs_texture_destroy(gs_texture_t *tex)
{
    const graphics_guard guard(graphics_lock());
    record_call("gs_texture_destroy", {}, {tex});
    // Destroying null is logged and otherwise ignored. Destroying the same texture twice is
    // reported by known_texture through the live flag.
    if (!tex || !known_texture(tex, "gs_texture_destroy"))
        return;
    // The record stays behind with its size and format for tests to read, and only the pixels go.
    // clear() alone would keep their memory reserved.
    tex->record.live = false;
    tex->record.pixels.clear();
    tex->record.pixels.shrink_to_fit();
}

// ---------------------------------------------------------------------------------------------
// Vertex buffers

gs_vertbuffer_t *gs_vertexbuffer_create(struct gs_vb_data *data, uint32_t flags)
{
    // The call takes over data, so the caller must not free it afterwards: a dynamic buffer keeps
    // it until it is destroyed, while a static or refused one gives it back before this function
    // returns.
    const graphics_guard guard(graphics_lock());
    host_graphics_call &call = record_call("gs_vertexbuffer_create",
                                           {double(flags), data ? double(data->num) : 0.0}, {data});
    graphics_state &g = graphics();
    if (!data) {
        host_record_fault("gs_vertexbuffer_create without data");
        call.pointers.push_back(nullptr);
        return nullptr;
    }
    // The fault does not stop the creation; data is taken over below just as without the flag.
    if (flags & GS_DUP_BUFFER)
        host_record_fault("gs_vertexbuffer_create with GS_DUP_BUFFER, which the stand-in does not "
                          "copy");
    if (g.fail_vertexbuffer_create) {
        // The data was handed over; a renderer that cannot make the buffer frees it.
        gs_vbdata_destroy(data);
        call.pointers.push_back(nullptr);
        return nullptr;
    }
    auto buffer = std::make_unique<gs_vertex_buffer>();
    buffer->record.flags = flags;
    buffer->record.data = data;
    // Stored separately because a static buffer loses its data below, while gs_draw still needs
    // the count for its range checks.
    buffer->record.vertex_count = data->num;
    buffer->record.live = true;
    // A dynamic buffer has no upload yet at this point; its first one comes from
    // gs_vertexbuffer_flush. A static buffer has to be copied before its data is freed.
    if ((flags & GS_DYNAMIC) == 0) {
        // A static buffer is uploaded once, now; the host's renderers free its data then.
        buffer->record.flushes.push_back(upload_of(data, data->num));
        gs_vbdata_destroy(data);
        // Cleared so that gs_vertexbuffer_destroy and the reset do not free the same data again.
        buffer->record.data = nullptr;
    }
    gs_vertbuffer_t *handle = buffer.get();
    g.vertex_buffer_handles.insert(handle);
    g.vertex_buffers.push_back(std::move(buffer));
    call.pointers.push_back(handle);
    return handle;
}

void gs_vertexbuffer_destroy(gs_vertbuffer_t *vertbuffer)
{
    const graphics_guard guard(graphics_lock());
    record_call("gs_vertexbuffer_destroy", {}, {vertbuffer});
    if (!vertbuffer || !known_vertex_buffer(vertbuffer, "gs_vertexbuffer_destroy"))
        return;
    // The buffer may still be the loaded one. That pointer is left as it is, so a later gs_draw
    // finds the dead record and reports it.
    gs_vbdata_destroy(vertbuffer->record.data);
    vertbuffer->record.data = nullptr;
    vertbuffer->record.live = false;
}

struct gs_vb_data *gs_vertexbuffer_get_data(const gs_vertbuffer_t *vertbuffer)
{
    const graphics_guard guard(graphics_lock());
    host_graphics_call &call = record_call("gs_vertexbuffer_get_data", {}, {vertbuffer});
    gs_vb_data *data = nullptr;
    // A dynamic buffer gives out its own arrays for the caller to write into, and the change
    // counts only after gs_vertexbuffer_flush. They still belong to the buffer. A static buffer
    // gives null, since its data was freed at creation.
    if (vertbuffer && known_vertex_buffer(vertbuffer, "gs_vertexbuffer_get_data"))
        data = vertbuffer->record.data;
    call.pointers.push_back(data);
    return data;
}

void gs_vertexbuffer_flush(gs_vertbuffer_t *vertbuffer)
{
    const graphics_guard guard(graphics_lock());
    // The log entry below needs the colors pointer before the buffer has been checked in full, so
    // this lookup reads the record only for a known, live handle. The checks further down then
    // report a bad one.
    const gs_vb_data *data =
        vertbuffer && graphics().vertex_buffer_handles.count(vertbuffer) && vertbuffer->record.live
            ? vertbuffer->record.data
            : nullptr;
    record_call("gs_vertexbuffer_flush", {}, {vertbuffer, data ? data->colors : nullptr});
    if (!vertbuffer || !known_vertex_buffer(vertbuffer, "gs_vertexbuffer_flush"))
        return;
    // The data of a static buffer is gone since its creation, so this return also keeps upload_of
    // from reading through null.
    if ((vertbuffer->record.flags & GS_DYNAMIC) == 0) {
        host_record_fault("gs_vertexbuffer_flush of a buffer not created with GS_DYNAMIC");
        return;
    }
    // Each flush adds a full copy, so the list is the buffer's upload history and its last entry
    // is what a draw uses. The count is the one from creation, even if the caller has changed num
    // since.
    vertbuffer->record.flushes.push_back(upload_of(data, vertbuffer->record.vertex_count));
}

void gs_load_vertexbuffer(gs_vertbuffer_t *vertbuffer)
{
    const graphics_guard guard(graphics_lock());
    record_call("gs_load_vertexbuffer", {}, {vertbuffer});
    // Null is valid and unloads the current buffer. A bad handle is reported and leaves the buffer
    // loaded before it in place.
    if (vertbuffer && !known_vertex_buffer(vertbuffer, "gs_load_vertexbuffer"))
        return;
    graphics().loaded_vertex_buffer = vertbuffer;
}

void gs_load_indexbuffer(gs_indexbuffer_t *indexbuffer)
{
    const graphics_guard guard(graphics_lock());
    record_call("gs_load_indexbuffer", {}, {indexbuffer});
    // Same rule as for vertex buffers; here null also switches gs_draw back to taking vertices
    // directly instead of through indices.
    if (indexbuffer && !known_index_buffer(indexbuffer, "gs_load_indexbuffer"))
        return;
    graphics().loaded_index_buffer = indexbuffer;
}

// ---------------------------------------------------------------------------------------------
// Index buffers

gs_indexbuffer_t *gs_indexbuffer_create(enum gs_index_type type, void *indices, size_t num,
                                        uint32_t flags)
{
    // Ownership follows gs_vertexbuffer_create: the indices belong to the buffer from here on and
    // must come from bmalloc, because they are released with bfree here, in gs_indexbuffer_destroy
    // or at the reset.
    const graphics_guard guard(graphics_lock());
    host_graphics_call &call =
        record_call("gs_indexbuffer_create", {double(type), double(num), double(flags)}, {indices});
    graphics_state &g = graphics();
    if (!indices) {
        host_record_fault("gs_indexbuffer_create without indices");
        call.pointers.push_back(nullptr);
        return nullptr;
    }
    if (flags & GS_DUP_BUFFER)
        host_record_fault("gs_indexbuffer_create with GS_DUP_BUFFER, which the stand-in does not "
                          "copy");
    if (g.fail_indexbuffer_create) {
        // The indices were handed over; a renderer that cannot make the buffer frees them.
        bfree(indices);
        call.pointers.push_back(nullptr);
        return nullptr;
    }
    auto buffer = std::make_unique<gs_index_buffer>();
    buffer->record.type = type;
    buffer->record.flags = flags;
    buffer->record.data = indices;
    // The size of each later upload, whether it comes from the buffer's own array or from one the
    // caller passes.
    buffer->record.index_count = num;
    buffer->record.live = true;
    if ((flags & GS_DYNAMIC) == 0) {
        // The widened copy is made before the indices are freed, and it is what draws through a
        // static buffer read.
        buffer->record.flushes.push_back(widened_indices(indices, type, num));
        bfree(indices);
        buffer->record.data = nullptr;
    }
    gs_indexbuffer_t *handle = buffer.get();
    g.index_buffer_handles.insert(handle);
    g.index_buffers.push_back(std::move(buffer));
    call.pointers.push_back(handle);
    return handle;
}

void gs_indexbuffer_destroy(gs_indexbuffer_t *indexbuffer)
{
    const graphics_guard guard(graphics_lock());
    record_call("gs_indexbuffer_destroy", {}, {indexbuffer});
    if (!indexbuffer || !known_index_buffer(indexbuffer, "gs_indexbuffer_destroy"))
        return;
    bfree(indexbuffer->record.data);
    indexbuffer->record.data = nullptr;
    indexbuffer->record.live = false;
    // Destroying the loaded index buffer also unloads it, so the next gs_draw counts vertices
    // again. gs_vertexbuffer_destroy, by contrast, leaves its buffer loaded.
    if (graphics().loaded_index_buffer == indexbuffer)
        graphics().loaded_index_buffer = nullptr;
}

void *gs_indexbuffer_get_data(const gs_indexbuffer_t *indexbuffer)
{
    const graphics_guard guard(graphics_lock());
    host_graphics_call &call = record_call("gs_indexbuffer_get_data", {}, {indexbuffer});
    void *data = nullptr;
    // As with vertex data, a dynamic buffer gives out the array it owns for writing, and a static
    // one gives null.
    if (indexbuffer && known_index_buffer(indexbuffer, "gs_indexbuffer_get_data"))
        data = indexbuffer->record.data;
    call.pointers.push_back(data);
    return data;
}

namespace
{

// Uploads the buffer's whole size from data, as the host's renderers do.
void flush_indices(gs_indexbuffer_t *indexbuffer, const void *data, const char *function)
{
    // Shared by both index flushes; function is the caller's name, so a fault names the call the
    // plug-in made. Null is passed over without a fault.
    if (!indexbuffer || !known_index_buffer(indexbuffer, function))
        return;
    host_index_buffer &record = indexbuffer->record;
    if ((record.flags & GS_DYNAMIC) == 0) {
        host_record_fault(std::string(function) + " of a buffer not created with GS_DYNAMIC");
        return;
    }
    // Checked after the flag, so flushing a static buffer, whose data is null, is reported once
    // and for its real cause.
    if (!data) {
        host_record_fault(std::string(function) + " without indices");
        return;
    }
    // Reads index_count elements whatever the caller meant to change, so an array given to
    // gs_indexbuffer_flush_direct must be at least that long.
    record.flushes.push_back(widened_indices(data, record.type, record.index_count));
}

} // namespace

void gs_indexbuffer_flush(gs_indexbuffer_t *indexbuffer)
{
    const graphics_guard guard(graphics_lock());
    record_call("gs_indexbuffer_flush", {}, {indexbuffer});
    // The handle is looked up before its data is read, since the argument is worked out before
    // flush_indices can check the buffer. An unknown handle passes null and is reported there.
    flush_indices(indexbuffer,
                  indexbuffer && graphics().index_buffer_handles.count(indexbuffer)
                      ? indexbuffer->record.data
                      : nullptr,
                  "gs_indexbuffer_flush");
}

void gs_indexbuffer_flush_direct(gs_indexbuffer_t *indexbuffer, const void *data)
{
    const graphics_guard guard(graphics_lock());
    record_call("gs_indexbuffer_flush_direct", {}, {indexbuffer, data});
    // Uploads from the caller's array and leaves the buffer's own data untouched, so a later
    // gs_indexbuffer_flush sends the old contents again.
    flush_indices(indexbuffer, data, "gs_indexbuffer_flush_direct");
}

// ---------------------------------------------------------------------------------------------
// Effects

gs_effect_t *gs_effect_create_from_file(const char *file, char **error_string)
{
    const graphics_guard guard(graphics_lock());
    host_graphics_call &call = record_call("gs_effect_create_from_file", {}, {}, file ? file : "");
    graphics_state &g = graphics();
    // Every refusal goes through here, so the log always gets a null result and the caller gets a
    // text if it asked for one. On success error_string is not written. The text belongs to the
    // caller.
    auto fail = [&](const std::string &text) -> gs_effect_t * {
        if (error_string)
            *error_string = host_error_text(text);
        call.pointers.push_back(nullptr);
        return nullptr;
    };
    if (!file)
        return fail("no effect file given");
    // Tested before the file is opened, so the simulated compile error appears whether or not the
    // file exists.
    if (g.fail_effect_create)
        return fail(std::string(file) + ": the effect failed to compile");
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return fail(std::string("Could not load effect file '") + file + "'");
    std::ostringstream source;
    source << in.rdbuf();

    auto effect = std::make_unique<gs_effect>();
    effect->record.file = file;
    read_effect_names(source.str(), effect->record);
    // An effect without these two names is refused like one that does not compile, so a renamed
    // technique or parameter in the effect file shows up at loading and not as an empty draw.
    if (!contains(effect->record.techniques, "Draw") ||
        !contains(effect->record.parameters, "image"))
        return fail(std::string(file) + ": no technique Draw or no parameter image");
    effect->record.live = true;
    // The effect is already at its final heap address, so the handles may store it. Moving the
    // unique_ptr into the list below does not move the effect.
    add_effect_names(effect.get());
    gs_effect_t *handle = effect.get();
    g.effect_handles.insert(handle);
    g.effects.push_back(std::move(effect));
    call.pointers.push_back(handle);
    return handle;
}

void gs_effect_destroy(gs_effect_t *effect)
{
    const graphics_guard guard(graphics_lock());
    record_call("gs_effect_destroy", {}, {effect});
    if (!effect || !known_effect(effect, "gs_effect_destroy"))
        return;
    // known_effect accepts the default effect, so it needs its own test here. It is not marked
    // dead, because later renders hand it out again.
    if (effect == &default_effect()) {
        host_record_fault("gs_effect_destroy of the host's own effect");
        return;
    }
    // Only the flag changes. Techniques and parameters stay allocated, so using one after this
    // point is reported as a fault instead of reading freed memory.
    effect->record.live = false;
}

gs_technique_t *gs_effect_get_technique(const gs_effect_t *effect, const char *name)
{
    const graphics_guard guard(graphics_lock());
    host_graphics_call &call =
        record_call("gs_effect_get_technique", {}, {effect}, name ? name : "");
    gs_technique_t *technique = nullptr;
    // An unknown name, a null effect or a null name gives null without a fault, and a caller can
    // test for a technique this way. The handle belongs to the effect and is not released
    // separately.
    if (effect && name && known_effect(effect, "gs_effect_get_technique"))
        for (const auto &candidate : effect->techniques)
            if (candidate->name == name)
                technique = candidate.get();
    call.pointers.push_back(technique);
    return technique;
}

gs_eparam_t *gs_effect_get_param_by_name(const gs_effect_t *effect, const char *name)
{
    const graphics_guard guard(graphics_lock());
    host_graphics_call &call =
        record_call("gs_effect_get_param_by_name", {}, {effect}, name ? name : "");
    gs_eparam_t *parameter = nullptr;
    // Finds a parameter as gs_effect_get_technique finds a technique: by exact name, with null for
    // no match.
    if (effect && name && known_effect(effect, "gs_effect_get_param_by_name"))
        for (const auto &candidate : effect->parameters)
            if (candidate->name == name)
                parameter = candidate.get();
    call.pointers.push_back(parameter);
    return parameter;
}

void gs_effect_set_texture(gs_eparam_t *param, gs_texture_t *val)
{
    const graphics_guard guard(graphics_lock());
    record_call("gs_effect_set_texture", {}, {param, val}, param ? param->name : "");
    // Setting a texture through a null parameter is only logged. A parameter of a destroyed effect
    // is reported.
    if (!param || !known_effect(param->effect, "gs_effect_set_texture"))
        return;
    // Null is a valid value and clears the parameter. A bad texture is reported and the previous
    // one stays set.
    if (val && !known_texture(val, "gs_effect_set_texture"))
        return;
    param->texture = val;
}

size_t gs_technique_begin(gs_technique_t *technique)
{
    const graphics_guard guard(graphics_lock());
    host_graphics_call &call =
        record_call("gs_technique_begin", {}, {technique}, technique ? technique->name : "");
    graphics_state &g = graphics();
    if (!known_technique(technique, "gs_technique_begin")) {
        call.numbers.push_back(0);
        return 0;
    }
    // The new technique still replaces the open one, so ending the first afterwards is reported as
    // well.
    if (g.active_technique)
        host_record_fault("gs_technique_begin while another technique is begun");
    g.active_technique = technique;
    g.active_technique_passes = g.technique_passes;
    // A pass left open by the technique before must not count for this one, or its first
    // gs_technique_begin_pass would be refused.
    g.pass_active = false;
    call.numbers.push_back(double(g.technique_passes));
    return g.technique_passes;
}

bool gs_technique_begin_pass(gs_technique_t *technique, size_t pass)
{
    const graphics_guard guard(graphics_lock());
    host_graphics_call &call = record_call("gs_technique_begin_pass", {double(pass)}, {technique},
                                           technique ? technique->name : "");
    graphics_state &g = graphics();
    bool begun = false;
    if (known_technique(technique, "gs_technique_begin_pass")) {
        // The chain reports at most one fault. A pass beyond the count, or passes set to fail,
        // give false without a fault, since the host may refuse a pass: with 1 pass, pass 0 begins
        // and pass 1 does not.
        if (g.active_technique != technique)
            host_record_fault("gs_technique_begin_pass of a technique that is not begun");
        else if (g.pass_active)
            host_record_fault("gs_technique_begin_pass while a pass is active");
        else if (g.begin_pass_succeeds && pass < g.active_technique_passes)
            begun = true;
    }
    if (begun) {
        g.pass_active = true;
        g.active_pass = pass;
    }
    // The logged numbers are the pass asked for and then 1 or 0 for the result.
    call.numbers.push_back(begun ? 1 : 0);
    return begun;
}

void gs_technique_end_pass(gs_technique_t *technique)
{
    const graphics_guard guard(graphics_lock());
    record_call("gs_technique_end_pass", {}, {technique}, technique ? technique->name : "");
    graphics_state &g = graphics();
    if (!known_technique(technique, "gs_technique_end_pass"))
        return;
    // Catches both an end without a begin and an end after a begin that returned false, as no pass
    // was opened then.
    if (g.active_technique != technique || !g.pass_active) {
        host_record_fault("gs_technique_end_pass without a begun pass");
        return;
    }
    g.pass_active = false;
}

void gs_technique_end(gs_technique_t *technique)
{
    const graphics_guard guard(graphics_lock());
    record_call("gs_technique_end", {}, {technique}, technique ? technique->name : "");
    graphics_state &g = graphics();
    if (!known_technique(technique, "gs_technique_end"))
        return;
    if (g.active_technique != technique) {
        host_record_fault("gs_technique_end of a technique that is not begun");
        return;
    }
    // An open pass is reported, but the technique is closed along with it, so one forgotten
    // gs_technique_end_pass does not cause faults in later frames.
    if (g.pass_active)
        host_record_fault("gs_technique_end while a pass is still active");
    g.active_technique = nullptr;
    g.pass_active = false;
}

// ---------------------------------------------------------------------------------------------
// Drawing and state

void gs_draw(enum gs_draw_mode draw_mode, uint32_t start_vert, uint32_t num_verts)
{
    const graphics_guard guard(graphics_lock());
    host_graphics_call &call =
        record_call("gs_draw", {double(draw_mode), double(start_vert), double(num_verts)});
    graphics_state &g = graphics();
    // The draw is a snapshot of the current state. It is recorded even when the checks around it
    // report faults, so a test can look at what a wrong draw used.
    host_draw draw{};
    draw.mode = draw_mode;
    draw.start_vertex = start_vert;
    draw.vertex_count = num_verts;
    draw.vertex_buffer = g.loaded_vertex_buffer;
    // An empty upload stands when no vertex buffer is loaded or the loaded one has not been
    // flushed.
    draw.uploaded = host_flush{nullptr, {}, {}, {}};
    if (const host_flush *flush = last_flush(g.loaded_vertex_buffer))
        draw.uploaded = *flush;
    // Through an index buffer: its last upload's indices from start_vert, num_verts of them (all
    // for 0, as the host's renderers count). The vertices they pick are expanded when read.
    const gs_index_buffer *index_buffer = g.loaded_index_buffer;
    draw.index_buffer = index_buffer;
    bool indices_fit = true;
    if (index_buffer) {
        // With an index buffer loaded, start_vert and num_verts count indices, not vertices. Start
        // 6 and count 6 on a buffer of 12 take indices 6 to 11; start 0 and count 0 take all 12.
        const size_t index_count = num_verts ? num_verts : index_buffer->record.index_count;
        const std::vector<uint32_t> *upload =
            index_buffer->record.flushes.empty() ? nullptr : &index_buffer->record.flushes.back();
        if (!index_buffer->record.live)
            host_record_fault("gs_draw with a destroyed index buffer");
        else if (!upload)
            host_record_fault("gs_draw through an index buffer never uploaded");
        else if (size_t(start_vert) + index_count > upload->size())
            host_record_fault("gs_draw of more indices than the loaded index buffer holds");
        else
            draw.indices.assign(upload->begin() + start_vert,
                                upload->begin() + start_vert + index_count);
        // Without a vertex buffer the count is 0, so each index is out of range. If the indices
        // were refused above, draw.indices is empty and this check adds no second fault.
        const size_t vertex_count =
            g.loaded_vertex_buffer ? g.loaded_vertex_buffer->record.vertex_count : 0;
        for (uint32_t index : draw.indices)
            indices_fit = indices_fit && index < vertex_count;
        if (!indices_fit)
            host_record_fault("gs_draw of an index beyond the loaded vertex buffer");
    }
    // Effect and image are noted as soon as a technique is begun, even without an open pass, and
    // the missing pass is reported separately below. The image is the one set at this moment, so a
    // later gs_effect_set_texture does not change the record.
    if (g.active_technique) {
        draw.effect = g.active_technique->effect;
        draw.technique = g.active_technique->name;
        for (const auto &parameter : g.active_technique->effect->parameters)
            if (parameter->name == "image")
                draw.image = parameter->texture;
    }
    // active_pass keeps its value after the pass ends, so it means something only for a draw
    // inside a pass.
    draw.pass = g.active_pass;
    const translation &top = g.matrix_stack.back();
    draw.offset_x = top[0];
    draw.offset_y = top[1];
    draw.offset_z = top[2];
    draw.in_context = call.in_context();
    g.draws.push_back(std::move(draw));

    // The vertex range is checked only without an index buffer, because num_verts counts indices
    // otherwise. The sum is made in size_t so that a large start cannot wrap around and pass as
    // small.
    if (!g.loaded_vertex_buffer)
        host_record_fault("gs_draw without a loaded vertex buffer");
    else if (!g.loaded_vertex_buffer->record.live)
        host_record_fault("gs_draw with a destroyed vertex buffer");
    else if (!index_buffer &&
             size_t(start_vert) + num_verts > g.loaded_vertex_buffer->record.vertex_count)
        host_record_fault("gs_draw of more vertices than the loaded buffer holds");
    if (!g.active_technique || !g.pass_active)
        host_record_fault("gs_draw outside an effect pass");
    else if (draw.image && !draw.image->record.live)
        host_record_fault("gs_draw with a destroyed texture");
}

void gs_matrix_push(void)
{
    const graphics_guard guard(graphics_lock());
    record_call("gs_matrix_push");
    // The new entry starts as a copy of the top, so translations after the push add to the current
    // offset and disappear again with the pop.
    graphics().matrix_stack.push_back(graphics().matrix_stack.back());
}

void gs_matrix_pop(void)
{
    const graphics_guard guard(graphics_lock());
    record_call("gs_matrix_pop");
    if (graphics().matrix_stack.size() <= 1) {
        host_record_fault("gs_matrix_pop of an empty matrix stack");
        return;
    }
    graphics().matrix_stack.pop_back();
}

void gs_matrix_translate3f(float x, float y, float z)
{
    const graphics_guard guard(graphics_lock());
    record_call("gs_matrix_translate3f", {x, y, z});
    // Translations add up on the top entry only: after a push at zero, (10, 5, 0) and then (2, 0,
    // 0) give (12, 5, 0), and the pop returns to zero.
    translation &top = graphics().matrix_stack.back();
    top[0] += x;
    top[1] += y;
    top[2] += z;
}

void gs_reset_blend_state(void)
{
    const graphics_guard guard(graphics_lock());
    record_call("gs_reset_blend_state");
}

// ---------------------------------------------------------------------------------------------
// What tests read and set

std::vector<host_graphics_call> host_graphics_calls()
{
    const graphics_guard guard(graphics_lock());
    // Returned by value under the lock, so the test's list stays the same while other threads go
    // on recording.
    return graphics().calls;
}

std::vector<std::string> host_graphics_call_names()
{
    const graphics_guard guard(graphics_lock());
    std::vector<std::string> names;
    for (const host_graphics_call &call : graphics().calls)
        names.push_back(call.name);
    return names;
}

size_t host_count_graphics_calls(const std::string &name)
{
    const graphics_guard guard(graphics_lock());
    const auto &calls = graphics().calls;
    return size_t(std::count_if(calls.begin(), calls.end(),
                                [&](const host_graphics_call &call) { return call.name == name; }));
}

std::vector<host_graphics_call> host_graphics_calls_outside_context()
{
    const graphics_guard guard(graphics_lock());
    std::vector<host_graphics_call> outside;
    for (const host_graphics_call &call : graphics().calls)
        if (call.name.rfind("gs_", 0) == 0 && !call.in_context())
            outside.push_back(call);
    return outside;
}

void host_clear_graphics_calls()
{
    const graphics_guard guard(graphics_lock());
    // Clears the log only. Objects, loaded buffers, the matrix stack and the failure switches
    // stay, so a test can build its objects first and then watch a single frame.
    graphics().calls.clear();
    graphics().draws.clear();
}

int host_graphics_depth()
{
    const graphics_guard guard(graphics_lock());
    // The depth belongs to the calling thread; a context held by another thread does not show
    // here.
    return graphics_depth;
}

std::vector<const host_texture *> host_textures()
{
    const graphics_guard guard(graphics_lock());
    // Lists textures in the order they were made, destroyed ones included. The pointers lead into
    // the service's own records, hold until reset_graphics_service, and show later changes.
    std::vector<const host_texture *> records;
    for (const auto &texture : graphics().textures)
        records.push_back(&texture->record);
    return records;
}

const host_texture *host_texture_of(const gs_texture_t *texture)
{
    const graphics_guard guard(graphics_lock());
    // Null for an address the service did not make. A destroyed texture still gives its record,
    // with live false.
    return graphics().texture_handles.count(texture) ? &texture->record : nullptr;
}

std::vector<const host_vertex_buffer *> host_vertex_buffers()
{
    const graphics_guard guard(graphics_lock());
    std::vector<const host_vertex_buffer *> records;
    for (const auto &buffer : graphics().vertex_buffers)
        records.push_back(&buffer->record);
    return records;
}

const host_vertex_buffer *host_vertex_buffer_of(const gs_vertbuffer_t *buffer)
{
    const graphics_guard guard(graphics_lock());
    return graphics().vertex_buffer_handles.count(buffer) ? &buffer->record : nullptr;
}

std::vector<const host_effect *> host_effects()
{
    const graphics_guard guard(graphics_lock());
    // The host's default effect is not in this list, so the list holds only what the plug-in
    // loaded.
    std::vector<const host_effect *> records;
    for (const auto &effect : graphics().effects)
        records.push_back(&effect->record);
    return records;
}

const host_effect *host_effect_of(const gs_effect_t *effect)
{
    const graphics_guard guard(graphics_lock());
    // Handled first because the default effect is not in effect_handles and would otherwise give
    // null.
    if (effect == &default_effect())
        return &default_effect().record;
    return graphics().effect_handles.count(effect) ? &effect->record : nullptr;
}

std::vector<const host_index_buffer *> host_index_buffers()
{
    const graphics_guard guard(graphics_lock());
    std::vector<const host_index_buffer *> records;
    for (const auto &buffer : graphics().index_buffers)
        records.push_back(&buffer->record);
    return records;
}

const host_index_buffer *host_index_buffer_of(const gs_indexbuffer_t *buffer)
{
    const graphics_guard guard(graphics_lock());
    return graphics().index_buffer_handles.count(buffer) ? &buffer->record : nullptr;
}

std::vector<host_draw> host_draws()
{
    const graphics_guard guard(graphics_lock());
    // The expansion below changes this copy only. The stored draw keeps the whole upload, so
    // reading the draws twice gives the same result.
    std::vector<host_draw> draws = graphics().draws;
    for (host_draw &draw : draws)
        if (draw.index_buffer)
            draw.uploaded = vertices_drawn(draw.uploaded, draw.indices);
    return draws;
}

size_t host_live_textures()
{
    const graphics_guard guard(graphics_lock());
    const auto &all = graphics().textures;
    return size_t(
        std::count_if(all.begin(), all.end(), [](const auto &t) { return t->record.live; }));
}

size_t host_live_vertex_buffers()
{
    const graphics_guard guard(graphics_lock());
    const auto &all = graphics().vertex_buffers;
    return size_t(
        std::count_if(all.begin(), all.end(), [](const auto &b) { return b->record.live; }));
}

size_t host_live_index_buffers()
{
    const graphics_guard guard(graphics_lock());
    const auto &all = graphics().index_buffers;
    return size_t(
        std::count_if(all.begin(), all.end(), [](const auto &b) { return b->record.live; }));
}

size_t host_live_effects()
{
    const graphics_guard guard(graphics_lock());
    // Does not count the default effect, which stays live and would otherwise look like a leftover
    // after every test.
    const auto &all = graphics().effects;
    return size_t(
        std::count_if(all.begin(), all.end(), [](const auto &e) { return e->record.live; }));
}

void host_fail_texture_create(bool fail)
{
    const graphics_guard guard(graphics_lock());
    // Holds for each creation from now on, until it is switched back or the service is reset.
    graphics().fail_texture_create = fail;
}

void host_fail_vertexbuffer_create(bool fail)
{
    const graphics_guard guard(graphics_lock());
    graphics().fail_vertexbuffer_create = fail;
}

void host_fail_indexbuffer_create(bool fail)
{
    const graphics_guard guard(graphics_lock());
    graphics().fail_indexbuffer_create = fail;
}

void host_fail_effect_create(bool fail)
{
    const graphics_guard guard(graphics_lock());
    graphics().fail_effect_create = fail;
}

void host_set_technique_passes(size_t passes)
{
    const graphics_guard guard(graphics_lock());
    // Takes effect at the next gs_technique_begin; a technique already begun keeps its count.
    graphics().technique_passes = passes;
}

void host_set_begin_pass_succeeds(bool succeeds)
{
    const graphics_guard guard(graphics_lock());
    graphics().begin_pass_succeeds = succeeds;
}

std::vector<std::string> graphics_leftovers()
{
    const graphics_guard guard(graphics_lock());
    std::vector<std::string> leftovers;
    const graphics_state &g = graphics();
    // Checks the calling thread only, so it has to run on the thread that used the graphics
    // context.
    if (graphics_depth != 0)
        leftovers.push_back("obs_enter_graphics without obs_leave_graphics (depth " +
                            std::to_string(graphics_depth) + ")");
    // One entry is the empty state, because the bottom of the stack is not popped.
    if (g.matrix_stack.size() != 1)
        leftovers.push_back("gs_matrix_push without gs_matrix_pop");
    if (g.active_technique)
        leftovers.push_back("gs_technique_begin without gs_technique_end");
    // The condition both stores and tests the count, so a zero adds no line. The counter takes the
    // lock again, which the recursive mutex allows.
    if (size_t n = host_live_textures())
        leftovers.push_back(std::to_string(n) + " texture(s) not destroyed");
    if (size_t n = host_live_vertex_buffers())
        leftovers.push_back(std::to_string(n) + " vertex buffer(s) not destroyed");
    if (size_t n = host_live_index_buffers())
        leftovers.push_back(std::to_string(n) + " index buffer(s) not destroyed");
    if (size_t n = host_live_effects())
        leftovers.push_back(std::to_string(n) + " effect(s) not destroyed");
    return leftovers;
}

void reset_graphics_service()
{
    const graphics_guard guard(graphics_lock());
    // The buffers' data has to be freed before the state is replaced below, since the records hold
    // it by plain pointer. Destroyed buffers are skipped because their data was freed when they
    // were destroyed.
    graphics_state &g = graphics();
    // Shutting the graphics down frees what the buffers still hold.
    for (const auto &buffer : g.vertex_buffers)
        if (buffer->record.live)
            gs_vbdata_destroy(buffer->record.data);
    for (const auto &buffer : g.index_buffers)
        if (buffer->record.live)
            bfree(buffer->record.data);
    // The default effect is outside the state and outlives it, so its parameters would keep
    // pointing at textures that the next line frees.
    for (const auto &parameter : default_effect().parameters)
        parameter->texture = nullptr;
    // Frees the kept records and puts the switches back: creations succeed, passes begin, one pass
    // per technique. Handles and record pointers handed out before this line are invalid
    // afterwards.
    g = graphics_state();
}
