// The PNG writer, read back by a real decoder (ffmpeg's).
#include "png.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

static std::string temporary_dir() {
    char name[] = "/tmp/png_test.XXXXXX";
    return mkdtemp(name) ? name : "";
}

// The pixels of `path` as ffmpeg decodes them, 3 bytes each.
static std::vector<uint8_t> decode(const std::string &path) {
    std::string command = "ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt rgb24 - 2>/dev/null";
    std::vector<uint8_t> pixels;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return pixels;
    uint8_t buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) pixels.insert(pixels.end(), buffer, buffer + got);
    pclose(pipe);
    return pixels;
}

TEST(Png, ADecoderReadsBackEveryPixel) {
    if (system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg to decode with";
    std::string dir = temporary_dir();
    ASSERT_FALSE(dir.empty());
    struct Size {
        int32_t width, height;
    } sizes[] = {{1, 1}, {7, 5}, {640, 480}};  // odd widths: rows of no round length
    for (const Size &size : sizes) {
        std::vector<uint8_t> rgb((size_t)size.width * size.height * 3);
        for (size_t i = 0; i < rgb.size(); i++) rgb[i] = (uint8_t)(i * 7 + i / 3);  // every byte value, no runs
        std::string path = dir + "/picture.png";
        ASSERT_TRUE(png_write(path.c_str(), rgb.data(), size.width, size.height));
        EXPECT_EQ(decode(path), rgb) << size.width << "x" << size.height;
        unlink(path.c_str());
    }
    rmdir(dir.c_str());
}

TEST(Png, AnUnwritablePlaceFailsWithTheReason) {
    uint8_t rgb[3] = {1, 2, 3};
    errno = 0;
    EXPECT_FALSE(png_write("/nonexistent-folder/picture.png", rgb, 1, 1));
    EXPECT_EQ(errno, ENOENT);
}
