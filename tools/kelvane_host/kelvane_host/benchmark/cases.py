"""What the host benchmark measures: the kinds of source, their settings, the counts and the
times each measurement holds."""

COUNTS = (1, 10, 50)
PHASES = ("none", "builtin", "kelvane", "floor")
KINDS = ("builtin", "kelvane", "floor")
KIND_LABELS = {
    "none": "no source",
    "builtin": 'built-in "Text (FreeType 2)"',
    "kelvane": 'Kelvane (overlay and "link" on)',
    "floor": "floor (fixed vertex buffer)",
}
# The built-in source shows what Kelvane's overlay shows while nothing records: the frame line
# with 0 and the time line, in the same font at the same size.
BUILTIN_KIND = "text_ft2_source_v2"
BUILTIN_SETTINGS = {
    "text": "Frame: 0\nTimestamp: 1766390400.123000",
    "font": {"face": "Roboto", "style": "Black", "size": 30, "flags": 0},
}
KELVANE_SETTINGS = {"showframe": True, "showts": True, "link": True}
FLOOR_KIND = "kelvane_bench_floor"
FLOOR_SETTINGS = {}
# The average frame time is the host's own one-second average: samples a second apart.
SETTLE_SECONDS = 3.0
SAMPLE_INTERVAL = 1.05
SAMPLES_PER_PHASE = 5
PAGE_SIZE = 4096
MEMORY_SOURCES = 20
MEMORY_STEPS = (0, 1, 2, 5, 10, 20, 30, 40, 50)
TICK_COUNT = 50
TICK_SECONDS = 15.0
UPDATE_SECONDS = 12.0
UPDATE_SIZES = (30, 42, 36, 48)
UPDATE_CASES = (("builtin", "none"), ("builtin", "colour"), ("builtin", "size"),
                ("kelvane", "none"), ("kelvane", "colour"), ("kelvane", "size"))

# The graphics thread's profiler sections kept from the tick hosts, by the name shown.
FRAME_SECTIONS = {
    "obs_graphics_thread": "whole frame",
    "tick_sources": "tick_sources",
    "render_main_texture": "render_main_texture",
    "render_video": "render_video",
    "output_frame": "output_frame",
    "gs_flush": "gs_flush",
    "render_displays": "render_displays",
}

PROFILE_LINES = ("tick_sources", "render_main_texture", "render_displays")
PROFILE_VARIANTS = {
    "builtin": ("builtin", None),
    "kelvane": ("kelvane", KELVANE_SETTINGS),
    "kelvane-link-only": ("kelvane", {"link": True}),
    "floor": ("floor", None),
}
