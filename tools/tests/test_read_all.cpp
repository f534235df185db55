#include "read_all.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace kivo::tools;

namespace {

// A temporary file holding `content`, opened for reading; removed at once (the descriptor
// keeps it).
int FileWith(const std::vector<uint8_t>& content) {
    char name[] = "/tmp/kivo-read-all-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    unlink(name);
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    lseek(fd, 0, SEEK_SET);
    return fd;
}

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return b;
}

// Content across several reads arrives whole and in order; the bound admits exactly `most`
// bytes and refuses one more.
TEST(ReadAll, WholeFileWithinItsBound) {
    const struct {
        size_t size, most;
        int error;
    } cases[] = {
        {0, 0, 0},           {1, 0, EFBIG},           {200000, SIZE_MAX, 0},
        {200000, 200000, 0}, {200000, 199999, EFBIG}, {65536, 65535, EFBIG},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> content = Pattern(c.size);
        const int fd = FileWith(content);
        std::vector<uint8_t> got;
        EXPECT_EQ(ReadAll(fd, &got, c.most), c.error) << c.size << " " << c.most;
        if (c.error == 0) {
            EXPECT_EQ(got, content) << c.size;
        }
        close(fd);
    }
}

TEST(ReadAll, AFailedReadGivesItsError) {
    const int fd = open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> got;
    EXPECT_EQ(ReadAll(fd, &got), EISDIR);
    EXPECT_TRUE(got.empty());
    close(fd);
}

} // namespace
