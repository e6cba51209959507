#!/usr/bin/env bash
# Instruction counts of one warm tick and one render (overlay with outline and shadow, "link" on)
# under callgrind, on the host stand-in with the real FreeType, font and liblsl. Unlike a time,
# the count does not move with the machine's load. The counts include the stand-in's own work of
# recording the host calls it is asked.
#   scripts/callgrind.sh [<build dir, default build/release>] [<frames, default 200>]
# Builds the driver in that build (configured with the release preset when it does not exist).
set -euo pipefail

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "${repo_root}"
build_dir="${1:-build/release}"
frames="${2:-200}"

command -v valgrind >/dev/null || { echo "callgrind.sh: valgrind is missing (scripts/setup.sh)" >&2; exit 1; }
if [[ ! -f "${build_dir}/CMakeCache.txt" ]]; then
    cmake --preset release >/dev/null
    build_dir=build/release
fi
cmake --build "${build_dir}" --target kelvane_tick_instructions -j6 >/dev/null
driver="${build_dir}/bench/kelvane_tick_instructions"
output_dir="$(mktemp -d)"
trap 'rm -rf "${output_dir}"' EXIT

# count <callback> [code]: instructions per call of that callback, collected only while inside it;
# with "code", on the instance that shows the frame code (both lines, no effects).
count() {
    local callback="$1"
    local instance="${2:-}"
    valgrind --tool=callgrind --callgrind-out-file="${output_dir}/${callback}.out" \
        --toggle-collect="${callback}*" "${driver}" "${frames}" ${instance} >/dev/null 2>&1
    local total
    total="$(callgrind_annotate "${output_dir}/${callback}.out" 2>/dev/null |
        awk '/PROGRAM TOTALS/ && !found { gsub(",", "", $1); print $1; found = 1 }')"
    echo "${callback}${instance:+ (${instance})}: $((total / frames)) instructions per call (${frames} calls)"
}

count frame_source_video_tick
count frame_source_video_render

# The frame code beside the text: the tick and the render of its instance, and the code's own
# share of each.
count frame_source_video_tick code
count compose_frame_code code
count frame_source_video_render code
count draw_frame_code code
