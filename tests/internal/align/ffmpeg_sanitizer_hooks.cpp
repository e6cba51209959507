// FFmpeg is not built with ThreadSanitizer, so the hand-over of frames between its decoding and
// encoding threads and the caller is invisible to it and would be reported as a race; reports
// whose stacks pass through FFmpeg's libraries are left out. ThreadSanitizer looks this hook up
// by name; without it nothing calls it.
extern "C" const char *__tsan_default_suppressions()
{
    return "race:libavcodec.so\nrace:libavutil.so\nrace:libavformat.so\nrace:libswscale.so\n"
           "race:libx264.so\n";
}
