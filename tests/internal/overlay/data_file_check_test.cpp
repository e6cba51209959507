// The data-file check on its own: what it tells of a device, a folder, a usable font, one past the
// size limit and one that is gone.
#include <string>

#include <gmock/gmock.h>

#include "module/data_file_check.h"

namespace
{

// The check itself on what only some systems have: the null device under the name every Windows
// folder answers to, and the kinds a POSIX system reports.
TEST(data_file_check, tells_each_kind_of_file)
{
#if defined(_WIN32)
    EXPECT_EQ(check_data_file("NUL", FONT_FILE_MAX_BYTES).kind, data_file_kind::device);
#else
    EXPECT_EQ(check_data_file("/dev/null", FONT_FILE_MAX_BYTES).kind, data_file_kind::device);
    EXPECT_EQ(check_data_file("/", FONT_FILE_MAX_BYTES).kind, data_file_kind::directory);
#endif
    EXPECT_EQ(check_data_file(REAL_FONT_PATH, FONT_FILE_MAX_BYTES).kind, data_file_kind::usable);
    EXPECT_EQ(check_data_file(REAL_FONT_PATH, 1000).kind, data_file_kind::too_large);
    EXPECT_EQ(check_data_file((std::string(REAL_FONT_PATH) + ".gone").c_str(), 1000).kind,
              data_file_kind::missing);
}

} // namespace
