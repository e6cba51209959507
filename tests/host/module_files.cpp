// The module's own data folder (obs_find_module_file): the host joins the folder it keeps for the
// module and the file's name, and answers only for a file that exists, with a path from its
// allocator.
#include "host_standin.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/stat.h>

#include "host_internal.h"

namespace
{

// Answers module file lookups from one shared record, a folder path and a lookup count, guarded by
// its mutex. A host_data_folder object creates a fresh temporary directory, names it in that
// record, and on destruction clears the name and deletes the directory. Its put and copy fill the
// directory, and obs_find_module_file then joins the path and looks on disk.
struct module_files_state {
    std::mutex lock;
    std::string data_folder;
    size_t lookups = 0;
};

module_files_state &module_files()
{
    // Built on the first call, so other static objects may use it whatever their order of
    // construction.
    static module_files_state state;
    return state;
}

// Only its address matters: the host's module record is opaque to a module.
int module_record = 0;

} // namespace

obs_module_t *host_module()
{
    return reinterpret_cast<obs_module_t *>(&module_record);
}

void host_set_module_data_folder(const std::string &folder)
{
    std::lock_guard<std::mutex> guard(module_files().lock);
    module_files().data_folder = folder;
}

size_t host_module_file_lookups()
{
    std::lock_guard<std::mutex> guard(module_files().lock);
    return module_files().lookups;
}

char *obs_find_module_file(obs_module_t *module, const char *file)
{
    // Declared outside the block so that the lock is released before the disk is touched and
    // memory is allocated.
    std::string path;
    {
        std::lock_guard<std::mutex> guard(module_files().lock);
        // Counted before the checks, so lookups that end in null are included.
        ++module_files().lookups;
        if (!module)
            return nullptr;
        if (module != host_module()) {
            host_record_fault("obs_find_module_file with a module the host never handed out");
            return nullptr;
        }
        if (module_files().data_folder.empty())
            return nullptr;
        // A null file name counts as empty: folder "/tmp/d" gives "/tmp/d/", and stat accepts a
        // directory as well.
        path = module_files().data_folder + "/" + (file ? file : "");
    }
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return nullptr;
    // The extra byte holds the terminator. The caller owns the block and frees it with bfree.
    auto *copy = static_cast<char *>(bmalloc(path.size() + 1));
    std::memcpy(copy, path.c_str(), path.size() + 1);
    return copy;
}

void reset_module_files_service()
{
    std::lock_guard<std::mutex> guard(module_files().lock);
    module_files().data_folder.clear();
    module_files().lookups = 0;
}

host_data_folder::host_data_folder()
{
    // A name no other test process is using at the moment: creating the folder is the claim.
    static std::atomic<unsigned> next{0};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // The stamp stays the same between attempts while the counter moves on: if a name ending in
    // "-0" is taken, the next try ends in "-1".
    for (int attempt = 0; attempt < 100 && folder.empty(); attempt++) {
        const std::filesystem::path candidate =
            base / ("kelvane-data-" + std::to_string(stamp) + "-" + std::to_string(next++));
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error))
            folder = candidate.string();
    }
    if (folder.empty())
        ADD_FAILURE() << "no temporary data folder in " << base.string();
    // If no folder was created this stores an empty name, and lookups then answer null.
    host_set_module_data_folder(folder);
}

host_data_folder::~host_data_folder()
{
    host_set_module_data_folder("");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

std::string host_data_folder::put(const std::string &name, const std::string &bytes)
{
    const std::string path = folder + "/" + name;
    // A name with folders in it ("locale/en-US.ini") gets them.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        ADD_FAILURE() << "could not write " << path;
    return path;
}

std::string host_data_folder::copy(const std::string &source, const std::string &name,
                                   size_t max_bytes)
{
    std::ifstream in(source, std::ios::binary);
    if (!in)
        ADD_FAILURE() << "could not read " << source;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Keeps the front of the file: with max_bytes 10, a 25-byte source leaves its first 10 bytes
    // and a 6-byte one stays whole.
    if (bytes.size() > max_bytes)
        bytes.resize(max_bytes);
    return put(name, bytes);
}
