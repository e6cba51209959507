// Checking a data file's kind and size through the file system's metadata alone: stat on POSIX
// systems, the attributes and an attributes-only handle on Windows (an attributes-only handle
// neither reads nor waits for a writer).
#include "module/data_file_check.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace
{

// Both platform branches of check_data_file end here once the kind is settled, so the size rules
// exist in one place. The limit is inclusive: with max_bytes 100, a size of 100 is usable and 101
// is too_large. Zero is tested first, so an empty file is reported as empty whatever the limit.
data_file_check sized(uint64_t size, uint64_t max_bytes)
{
    if (size == 0)
        return {data_file_kind::empty, 0, {}};
    if (size > max_bytes)
        return {data_file_kind::too_large, size, {}};
    return {data_file_kind::usable, size, {}};
}

#if defined(_WIN32)

std::wstring wide_path(const char *path)
{
    // Passing -1 makes the count include the terminating zero, so 0 is left to mean failure, such
    // as bytes that are not UTF-8.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (length <= 0)
        return {};
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, &wide[0], length);
    // The conversion wrote the terminating zero as an ordinary element: "a.b" gives length 4, and
    // the string must keep 3.
    wide.resize(static_cast<size_t>(length - 1));
    return wide;
}

std::string system_error_text(DWORD error)
{
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, text, sizeof(text), nullptr);
    std::string reason = length ? std::string(text, length) : "error " + std::to_string(error);
    // System messages end in a full stop and a line break, which would look wrong inside the
    // parentheses data_file_refusal puts around the reason.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.'))
        reason.pop_back();
    return reason;
}

#endif

} // namespace

data_file_check check_data_file(const char *path, uint64_t max_bytes)
{
#if defined(_WIN32)
    const std::wstring wide = wide_path(path);
    if (wide.empty())
        return {data_file_kind::unknown, 0, "the path is not valid UTF-8"};
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return {data_file_kind::missing, 0, {}};
        return {data_file_kind::unknown, 0, system_error_text(error)};
    }
    // Directories are settled before CreateFileW, which fails on them without
    // FILE_FLAG_BACKUP_SEMANTICS and would turn the answer into unknown.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return {data_file_kind::directory, 0, {}};
    HANDLE file = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {data_file_kind::unknown, 0, system_error_text(GetLastError())};
    const DWORD type = GetFileType(file);
    LARGE_INTEGER size = {};
    const bool size_known = type == FILE_TYPE_DISK && GetFileSizeEx(file, &size);
    // The error is saved before CloseHandle, which may overwrite it. It matters only for disk
    // files, as every other type returns before size_error is used.
    const DWORD size_error = size_known ? 0 : GetLastError();
    CloseHandle(file);
    if (type == FILE_TYPE_PIPE)
        return {data_file_kind::fifo, 0, {}};
    if (type == FILE_TYPE_CHAR)
        return {data_file_kind::device, 0, {}};
    if (type != FILE_TYPE_DISK)
        return {data_file_kind::other, 0, {}};
    if (!size_known)
        return {data_file_kind::unknown, 0, system_error_text(size_error)};
    return sized(static_cast<uint64_t>(size.QuadPart), max_bytes);
#else
    struct stat status;
    // stat follows symbolic links, so a link is judged by its target and a dangling one counts as
    // missing. ENOTDIR means that a parent in the path is not a directory, so nothing can exist
    // there either.
    if (stat(path, &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return {data_file_kind::missing, 0, {}};
        return {data_file_kind::unknown, 0, std::strerror(errno)};
    }
    if (S_ISDIR(status.st_mode))
        return {data_file_kind::directory, 0, {}};
    if (S_ISFIFO(status.st_mode))
        return {data_file_kind::fifo, 0, {}};
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        return {data_file_kind::device, 0, {}};
    if (!S_ISREG(status.st_mode))
        return {data_file_kind::other, 0, {}};
    return sized(static_cast<uint64_t>(status.st_size), max_bytes);
#endif
}

// An empty text means no refusal, and a missing file gets one just as a usable file does; a caller
// that needs the file to exist has to look at the kind. Pass the same max_bytes as to
// check_data_file, since the too_large text quotes it beside the measured size.
std::string data_file_refusal(const data_file_check &check, uint64_t max_bytes)
{
    switch (check.kind) {
    case data_file_kind::usable:
    case data_file_kind::missing:
        return {};
    case data_file_kind::directory:
        return "it is a directory, not a regular file";
    case data_file_kind::fifo:
        return "it is a FIFO (named pipe), not a regular file";
    case data_file_kind::device:
        return "it is a device, not a regular file";
    case data_file_kind::other:
        return "it is not a regular file";
    case data_file_kind::empty:
        return "it is empty";
    case data_file_kind::too_large:
        return "it takes " + std::to_string(check.size) + " bytes, more than the " +
               std::to_string(max_bytes) + " such a file may take";
    case data_file_kind::unknown:
        return "the system cannot tell what it is (" + check.reason + ")";
    }
    return {};
}
