// Stands in for the host's program, obs64.exe, in the installer's tests. Lying in a folder's
// bin\64bit it makes that folder an OBS Studio installation; started with "--run <folder>" it is
// a running host until told to quit: it writes <folder>/running, then waits for <folder>/quit.
#include <windows.h>

#include <string>

namespace
{

bool exists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 || std::string(argv[1]) != "--run")
        return 0;
    const std::string folder = argv[2];
    HANDLE marker = CreateFileA((folder + "/running").c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker == INVALID_HANDLE_VALUE)
        return 1;
    CloseHandle(marker);
    // Two minutes at most: a test that died before asking leaves no host running for long.
    for (int waited = 0; waited < 120 * 20 && !exists(folder + "/quit"); waited++)
        Sleep(50);
    return 0;
}
