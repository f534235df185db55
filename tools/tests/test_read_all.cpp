#include "read_all.h"

#include "cli.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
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

// What a script reader meets instead of a small file: each is refused with what it is, at once
// (a FIFO without a writer does not block the open), or, when it is big, after no more than its
// bound was read (the 1 GB sparse file).
TEST(ReadRegularFile, RefusesWhatIsNotASmallRegularFile) {
    char dir[] = "/tmp/kivo-regular-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    auto file = [&](const std::string& name, const std::string& text) {
        std::ofstream(d + "/" + name, std::ios::binary) << text;
        return d + "/" + name;
    };
    const struct {
        const char* Name;
        std::function<std::string()> Make; // makes the file, returns its path
        std::string Result;                // the content, or the message
    } cases[] = {
        {"a small file", [&] { return file("small", "4 1 silent\n"); }, "4 1 silent\n"},
        {"an empty file", [&] { return file("empty", ""); }, ""},
        {"exactly the bound", [&] { return file("full", std::string(100, 'x')); },
         std::string(100, 'x')},
        {"one byte more", [&] { return file("over", std::string(101, 'x')); },
         "/over: larger than 100 bytes, too large for a script"},
        {"a 1 GB sparse file",
         [&] {
             const std::string path = file("sparse", "");
             EXPECT_EQ(truncate(path.c_str(), off_t{1} << 30), 0);
             return path;
         },
         "/sparse: larger than 100 bytes, too large for a script"},
        {"/dev/zero", [] { return std::string("/dev/zero"); },
         "/dev/zero: cannot read: not a regular file but a character device"},
        {"a directory", [&] { return d; }, ": cannot read: not a regular file but a directory"},
        {"a FIFO without a writer",
         [&] {
             EXPECT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
             return d + "/fifo";
         },
         "/fifo: cannot read: not a regular file but a FIFO"},
        {"nothing", [&] { return d + "/none"; }, "/none: cannot read: No such file or directory"},
    };
    for (const auto& c : cases) {
        const std::string path = c.Make();
        std::string got;
        try {
            got = ReadRegularFile(path, 100, "a script");
        } catch (const Failure& e) {
            got = e.what();
            // Messages begin with the path; the table holds what follows the test's directory.
            EXPECT_EQ(got.rfind(path, 0), 0u) << c.Name << ": " << got;
            if (got.rfind(d, 0) == 0) got.erase(0, d.size());
        }
        EXPECT_EQ(got, c.Result) << c.Name;
    }
    for (const char* name : {"/small", "/empty", "/full", "/over", "/sparse", "/fifo"})
        unlink((d + name).c_str());
    rmdir(dir);
}

} // namespace
