/*
 * Implements one set of system helpers twice: _WIN32 picks the Windows half or the POSIX half when
 * the program is built, and callers see the same signatures either way. A failed lookup or launch
 * comes back as an empty path, false or -1, so callers test the result. The helpers share no state
 * and need no order of calls. A change of behaviour in one half needs its counterpart in the
 * other.
 */
#include "align/platform.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <cstdio>

#ifdef _WIN32

std::string executable_folder()
{
    char self[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    // A path too long for the buffer is cut and its length reported as the buffer's size, so that
    // value counts as a failure too.
    if (length == 0 || length >= sizeof self)
        return {};
    std::string path(self, length);
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the folder is
    // empty.
    return path.substr(0, path.find_last_of(PATH_SEPARATORS) + 1);
}

bool file_is_readable(const std::string &path)
{
    // Mode 4 asks for read permission.
    return _access(path.c_str(), 4) == 0;
}

namespace
{

// A file's volume and index: what tells two names of one file apart from two files, where the
// C runtime's stat has no inode numbers.
bool file_identity(const std::string &path, BY_HANDLE_FILE_INFORMATION &info)
{
    // Access 0 asks for the file's attributes without its contents, and the full sharing flags let
    // the open succeed beside other users of the file. FILE_FLAG_BACKUP_SEMANTICS is what allows a
    // folder to be opened too.
    const HANDLE file =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    return known;
}

} // namespace

bool same_existing_file(const std::string &path, const std::string &other)
{
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    return file_identity(path, a) && file_identity(other, b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

bool stderr_is_terminal()
{
    return _isatty(_fileno(stderr)) != 0;
}

std::time_t utc_time(std::tm *parts)
{
    return _mkgmtime(parts);
}

bool local_time(std::time_t time, std::tm &parts)
{
    return localtime_s(&parts, &time) == 0;
}

std::string executable_path()
{
    char self[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    if (length == 0 || length >= sizeof self)
        return {};
    return std::string(self, length);
}

namespace
{

// One argument as the C runtime of the started program splits its command line again: quoted
// when it holds a space, a tab or a quote, with the backslashes before a quote doubled.
std::string quoted_argument(const std::string &argument)
{
    // An empty argument must be quoted as well, or it would vanish from the command line and shift
    // those after it.
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos)
        return argument;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special just before a quote: there one becomes two, plus one more to
        // escape the quote, so a\"b is written a\\\"b. Before other characters they stay as
        // counted, as in C:\my dir.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    // Trailing backslashes are doubled so that the last one does not escape the closing quote.
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

} // namespace

int run_and_wait(const std::vector<std::string> &arguments)
{
    if (arguments.empty())
        return -1;
    std::string line;
    for (const std::string &argument : arguments)
        line += (line.empty() ? "" : " ") + quoted_argument(argument);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // The line repeats the program's path as its first argument, so the child finds its arguments
    // from index 1. CreateProcessA takes a writable buffer, hence &line[0]; TRUE passes on
    // inheritable handles.
    if (!CreateProcessA(arguments[0].c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process))
        return -1;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    const bool known = GetExitCodeProcess(process.hProcess, &status) != 0;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return known ? static_cast<int>(status) : -1;
}

#else

std::string executable_folder()
{
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return {};
    // readlink writes no terminating zero, so the string is built from the returned length.
    std::string path(self, static_cast<size_t>(length));
    return path.substr(0, path.find_last_of('/') + 1);
}

bool file_is_readable(const std::string &path)
{
    return access(path.c_str(), R_OK) == 0;
}

bool same_existing_file(const std::string &path, const std::string &other)
{
    struct stat a {
    }, b{};
    // stat follows symbolic links, so a link and its target give the same device and inode.
    return stat(path.c_str(), &a) == 0 && stat(other.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

bool stderr_is_terminal()
{
    return isatty(STDERR_FILENO) != 0;
}

std::time_t utc_time(std::tm *parts)
{
    return timegm(parts);
}

bool local_time(std::time_t time, std::tm &parts)
{
    return localtime_r(&time, &parts) != nullptr;
}

std::string executable_path()
{
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    return length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string();
}

int run_and_wait(const std::vector<std::string> &arguments)
{
    if (arguments.empty())
        return -1;
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        std::vector<char *> argv;
        for (const std::string &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        // execv returns only when it fails. _exit then ends the child without running the exit
        // handlers or flushing the output buffers it copied from the parent.
        execv(argv[0], argv.data());
        std::perror("kelvane-align: running the one-video mode");
        _exit(127);
    }
    int status = 0;
    // A child ended by a signal has no exit status to read, so it gives -1.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

#endif
