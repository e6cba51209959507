// A source that does, per frame, only what any text overlay of Kelvane's size must do on the
// graphics side: write the vertex data of two lines of 30 px text (the text and its black copy
// for outline and shadow, in the overlay's layout), upload what is drawn, and draw it the
// overlay's number of passes. Nothing is composed, measured or laid out, and the tick does no
// graphics work, so its cost in the real host is the floor under Kelvane's tick and render.
#include <obs-module.h>
#include <graphics/vec2.h>
#include <graphics/vec3.h>

#include <cstring>
#include <string>

OBS_DECLARE_MODULE()

namespace
{

// "Frame: 0" and "Timestamp: 1766390400.123000" with the line feed between them: 37 characters,
// six vertices each, of which the line feed's six stay zero as in the overlay's buffer.
constexpr uint32_t CHARACTER_COUNT = 37;
constexpr uint32_t FIRST_LINE_LENGTH = 8;
constexpr uint32_t VERTEX_COUNT = 6 * CHARACTER_COUNT;
// A glyph cell of Roboto Black at 30 px, roughly: what matters is the area each pass fills.
constexpr float CELL_WIDTH = 16.0f;
constexpr float CELL_HEIGHT = 22.0f;
constexpr float ADVANCE = 17.0f;
constexpr float LINE_HEIGHT = 36.0f;
constexpr float LINE_GAP = 4.0f;
constexpr uint32_t ATLAS_SIZE = 2048;
constexpr uint32_t SHADE_COLOR = 0xFF000000u;
constexpr uint32_t TEXT_COLOR = 0xFFFFFFFFu;
constexpr float OUTLINE_STEPS[8][2] = {{-2, 0}, {0, -2}, {2, 0},  {2, 0},
                                       {0, 2},  {0, 2},  {-2, 0}, {-2, 0}};
constexpr float SHADOW_OFFSET[2] = {4, 4};

struct floor_source {
    gs_vertbuffer_t *text_buffer = nullptr;
    gs_vertbuffer_t *shade_buffer = nullptr;
    gs_texture_t *texture = nullptr;
    gs_effect_t *effect = nullptr;
    bool outline = false;
    bool shadow = false;
    bool frame_due = true;
    bool text_upload_due = false;
    bool shade_upload_due = false;
    // What is written into the buffers every frame.
    vec3 points[VERTEX_COUNT];
    vec2 coordinates[VERTEX_COUNT];
    uint32_t colors[VERTEX_COUNT];
};

gs_vertbuffer_t *make_buffer()
{
    auto *data = static_cast<gs_vb_data *>(bzalloc(sizeof(gs_vb_data)));
    data->num = VERTEX_COUNT;
    data->points = static_cast<vec3 *>(bzalloc(sizeof(vec3) * VERTEX_COUNT));
    data->num_tex = 1;
    data->tvarray = static_cast<gs_tvertarray *>(bzalloc(sizeof(gs_tvertarray)));
    data->tvarray[0].width = 2;
    data->tvarray[0].array = bzalloc(sizeof(vec2) * VERTEX_COUNT);
    data->colors = static_cast<uint32_t *>(bzalloc(sizeof(uint32_t) * VERTEX_COUNT));
    return gs_vertexbuffer_create(data, GS_DYNAMIC);
}

void lay_out(floor_source *record)
{
    std::memset(record->points, 0, sizeof(record->points));
    std::memset(record->coordinates, 0, sizeof(record->coordinates));
    std::memset(record->colors, 0, sizeof(record->colors));
    uint32_t k = 0;
    for (uint32_t line = 0; line < 2; ++line) {
        const uint32_t length =
            line == 0 ? FIRST_LINE_LENGTH : CHARACTER_COUNT - 1 - FIRST_LINE_LENGTH;
        const float top = 2.0f + static_cast<float>(line) * (LINE_HEIGHT + LINE_GAP);
        for (uint32_t i = 0; i < length; ++i, ++k) {
            const float x0 = 2.0f + ADVANCE * static_cast<float>(i);
            const float x1 = x0 + CELL_WIDTH;
            const float y0 = top;
            const float y1 = top + CELL_HEIGHT;
            const float u0 = static_cast<float>(k) * CELL_WIDTH / ATLAS_SIZE;
            const float u1 = u0 + CELL_WIDTH / ATLAS_SIZE;
            const float v1 = CELL_HEIGHT / ATLAS_SIZE;
            const float corners[6][4] = {{x0, y0, u0, 0},  {x1, y0, u1, 0}, {x0, y1, u0, v1},
                                         {x0, y1, u0, v1}, {x1, y0, u1, 0}, {x1, y1, u1, v1}};
            for (uint32_t c = 0; c < 6; ++c) {
                vec3_set(&record->points[6 * k + c], corners[c][0], corners[c][1], 0.0f);
                vec2_set(&record->coordinates[6 * k + c], corners[c][2], corners[c][3]);
                record->colors[6 * k + c] = TEXT_COLOR;
            }
        }
    }
}

// Every frame, as the overlay does after its tick: the text's data whole, the black copy's
// positions and coordinates.
void write_vertices(floor_source *record)
{
    gs_vb_data *text = gs_vertexbuffer_get_data(record->text_buffer);
    gs_vb_data *shade = gs_vertexbuffer_get_data(record->shade_buffer);
    if (!text || !shade)
        return;
    std::memcpy(text->points, record->points, sizeof(record->points));
    std::memcpy(text->tvarray[0].array, record->coordinates, sizeof(record->coordinates));
    std::memcpy(text->colors, record->colors, sizeof(record->colors));
    std::memcpy(shade->points, text->points, sizeof(vec3) * VERTEX_COUNT);
    std::memcpy(shade->tvarray[0].array, text->tvarray[0].array, sizeof(vec2) * VERTEX_COUNT);
    record->text_upload_due = true;
    record->shade_upload_due = true;
}

void draw_pass(floor_source *record, gs_vertbuffer_t *buffer, bool *upload_due)
{
    gs_technique_t *technique = gs_effect_get_technique(record->effect, "Draw");
    gs_eparam_t *image = gs_effect_get_param_by_name(record->effect, "image");
    if (!technique)
        return;
    if (*upload_due) {
        gs_vertexbuffer_flush(buffer);
        *upload_due = false;
    }
    gs_load_vertexbuffer(buffer);
    gs_load_indexbuffer(nullptr);
    const size_t passes = gs_technique_begin(technique);
    for (size_t pass = 0; pass < passes; ++pass) {
        if (!gs_technique_begin_pass(technique, pass))
            continue;
        gs_effect_set_texture(image, record->texture);
        gs_draw(GS_TRIS, 0, VERTEX_COUNT);
        gs_technique_end_pass(technique);
    }
    gs_technique_end(technique);
}

const char *floor_get_name(void *)
{
    return "Kelvane benchmark floor";
}

void floor_update(void *data, obs_data_t *settings)
{
    auto *record = static_cast<floor_source *>(data);
    record->outline = obs_data_get_bool(settings, "outline");
    record->shadow = obs_data_get_bool(settings, "shadow");
}

void floor_destroy(void *data)
{
    auto *record = static_cast<floor_source *>(data);
    if (!record)
        return;
    obs_enter_graphics();
    gs_vertexbuffer_destroy(record->text_buffer);
    gs_vertexbuffer_destroy(record->shade_buffer);
    gs_texture_destroy(record->texture);
    gs_effect_destroy(record->effect);
    obs_leave_graphics();
    delete record;
}

void *floor_create(obs_data_t *settings, obs_source_t *)
{
    auto *record = new floor_source;
    lay_out(record);

    // The host's own text source's effect: the one Kelvane draws with.
    std::string effect_path;
    if (obs_module_t *text_module = obs_get_module("text-freetype2")) {
        if (const char *folder = obs_get_module_data_path(text_module))
            effect_path = std::string(folder) + "/text_default.effect";
    }
    auto *pixels = static_cast<uint8_t *>(bmalloc(ATLAS_SIZE * ATLAS_SIZE));
    std::memset(pixels, 0xFF, ATLAS_SIZE * ATLAS_SIZE);
    const uint8_t *levels[1] = {pixels};

    obs_enter_graphics();
    record->text_buffer = make_buffer();
    record->shade_buffer = make_buffer();
    record->texture = gs_texture_create(ATLAS_SIZE, ATLAS_SIZE, GS_A8, 1, levels, 0);
    char *errors = nullptr;
    if (!effect_path.empty())
        record->effect = gs_effect_create_from_file(effect_path.c_str(), &errors);
    obs_leave_graphics();
    bfree(pixels);

    if (!record->effect)
        blog(LOG_WARNING, "benchmark floor: no effect from '%s': %s", effect_path.c_str(),
             errors ? errors : "not found");
    bfree(errors);
    if (gs_vb_data *shade =
            record->shade_buffer ? gs_vertexbuffer_get_data(record->shade_buffer) : nullptr) {
        for (uint32_t i = 0; i < VERTEX_COUNT; ++i)
            shade->colors[i] = SHADE_COLOR;
    }
    floor_update(record, settings);
    return record;
}

// The tick only marks the frame; the data is written where the host already holds graphics.
void floor_video_tick(void *data, float)
{
    static_cast<floor_source *>(data)->frame_due = true;
}

void floor_video_render(void *data, gs_effect_t *)
{
    auto *record = static_cast<floor_source *>(data);
    if (!record->effect || !record->texture || !record->text_buffer || !record->shade_buffer)
        return;
    if (record->frame_due) {
        write_vertices(record);
        record->frame_due = false;
    }
    gs_reset_blend_state();
    if (record->outline) {
        gs_matrix_push();
        for (const auto &step : OUTLINE_STEPS) {
            gs_matrix_translate3f(step[0], step[1], 0.0f);
            draw_pass(record, record->shade_buffer, &record->shade_upload_due);
        }
        gs_matrix_pop();
    }
    if (record->shadow) {
        gs_matrix_push();
        gs_matrix_translate3f(SHADOW_OFFSET[0], SHADOW_OFFSET[1], 0.0f);
        draw_pass(record, record->shade_buffer, &record->shade_upload_due);
        gs_matrix_pop();
    }
    draw_pass(record, record->text_buffer, &record->text_upload_due);
}

uint32_t floor_get_width(void *)
{
    return 480;
}

uint32_t floor_get_height(void *)
{
    return 80;
}

} // namespace

bool obs_module_load(void)
{
    obs_source_info info = {};
    info.id = "kelvane_bench_floor";
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW;
    info.get_name = floor_get_name;
    info.create = floor_create;
    info.destroy = floor_destroy;
    info.update = floor_update;
    info.video_tick = floor_video_tick;
    info.video_render = floor_video_render;
    info.get_width = floor_get_width;
    info.get_height = floor_get_height;
    obs_register_source(&info);
    return true;
}
