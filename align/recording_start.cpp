/*
 * Works out when a recording began, in seconds since 1970, from the media container or, failing
 * that, from the file's name. recording_start_time reads creation_time through libavformat and
 * hands it to one parser; if the container does not open or its time does not parse, it hands the
 * path to the other. Both parsers read the printed digits into a std::tm, shift year and month to
 * its conventions, check the ranges and only then convert, one as UTC and the other as local time.
 * They write the result only on success.
 */
#include "align/recording_start.h"

#include <cstdio>
#include <ctime>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "align/platform.h"

namespace
{

// Expects year and month already shifted, so 70 stands for 1970 and month 0 for January.
bool valid_parts(const std::tm &t)
{
    return t.tm_year >= 70 && t.tm_year < 3000 && t.tm_mon >= 0 && t.tm_mon < 12 &&
           t.tm_mday >= 1 && t.tm_mday <= 31 && t.tm_hour >= 0 && t.tm_hour < 24 && t.tm_min >= 0 &&
           t.tm_min < 60 && t.tm_sec >= 0 && t.tm_sec <= 60;
}

} // namespace

bool parse_creation_time(const std::string &text, double &seconds)
{
    std::tm t{};
    int used = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &t.tm_year, &t.tm_mon, &t.tm_mday,
                    &t.tm_hour, &t.tm_min, &t.tm_sec, &used) != 6)
        return false;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    if (!valid_parts(t))
        return false;
    double fraction = 0;
    const char *rest = text.c_str() + used;
    if (*rest == '.') {
        // ".25" adds 2 * 0.1 and 5 * 0.01; a dot without digits is refused.
        int digits = 0;
        double scale = 0.1;
        for (++rest; *rest >= '0' && *rest <= '9'; ++rest, ++digits, scale /= 10)
            fraction += (*rest - '0') * scale;
        if (digits == 0)
            return false;
    }
    // FFmpeg writes UTC with a Z; a time without a zone is taken as UTC too.
    if (*rest == 'Z')
        ++rest;
    if (*rest != '\0')
        return false;
    seconds = static_cast<double>(utc_time(&t)) + fraction;
    return true;
}

bool parse_default_file_name(const std::string &path, double &seconds)
{
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // "%CCYY-%MM-%DD %hh-%mm-%ss" and an extension, nothing else.
    const size_t dot = name.find_last_of('.');
    // A name without a dot gives npos and fails here too.
    if (dot != 19)
        return false;
    std::tm t{};
    int used = 0;
    if (std::sscanf(name.c_str(), "%4d-%2d-%2d %2d-%2d-%2d%n", &t.tm_year, &t.tm_mon, &t.tm_mday,
                    &t.tm_hour, &t.tm_min, &t.tm_sec, &used) != 6 ||
        used != 19)
        return false;
    for (const size_t at : {4u, 7u, 10u, 13u, 16u}) {
        if (name[at] != (at == 10 ? ' ' : '-'))
            return false;
    }
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    // Negative, so that mktime itself works out whether daylight saving time applied.
    t.tm_isdst = -1;
    if (!valid_parts(t))
        return false;
    const std::time_t local = std::mktime(&t);
    if (local == static_cast<std::time_t>(-1))
        return false;
    seconds = static_cast<double>(local);
    return true;
}

bool recording_start_time(const std::string &path, double &seconds, std::string &source)
{
    AVFormatContext *format = nullptr;
    // The "file:" protocol: a name with a colon in it is still a file, never a URL.
    if (avformat_open_input(&format, ("file:" + path).c_str(), nullptr, nullptr) == 0) {
        const AVDictionaryEntry *entry = av_dict_get(format->metadata, "creation_time", nullptr, 0);
        // Copied now, because closing the input frees the dictionary that entry points into.
        const std::string text = entry && entry->value ? entry->value : "";
        avformat_close_input(&format);
        if (!text.empty() && parse_creation_time(text, seconds)) {
            source = "creation_time " + text;
            return true;
        }
    }
    if (parse_default_file_name(path, seconds)) {
        source = "file name";
        return true;
    }
    return false;
}
