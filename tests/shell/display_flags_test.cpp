// The display mode chosen from the command line.
#include "shell.h"

#include <gtest/gtest.h>

namespace {

const uint32_t FULL = SDL_FULLSCREEN | SDL_OPENGL;
const uint32_t WINDOW = SDL_OPENGL;

TEST(DisplayFlags, OnlyAnExactFirstArgumentAndTheNamesLastLetterCount) {
    struct Case {
        const char *name, *first, *second;
        uint32_t flags;
    };
    const Case cases[] = {
        {"orvanta", nullptr, nullptr, FULL},
        {"orvanta", "-w", nullptr, WINDOW},
        {"orvanta", "-W", nullptr, FULL},
        {"orvanta", "-wx", nullptr, FULL},
        {"orvanta", "w", nullptr, FULL},
        {"orvanta", "-x", "-w", FULL},  // only the first argument is looked at
        {"./orvantaw", nullptr, nullptr, WINDOW},
        {"./orvantaw", "-w", nullptr, FULL},  // both: inverted back to full screen
        {"./orvantaW", nullptr, nullptr, FULL},
        {"w", nullptr, nullptr, WINDOW},
        {"", nullptr, nullptr, FULL},  // an empty name ends in nothing
        {"", "-w", nullptr, WINDOW},
    };
    for (const Case &c : cases) {
        char *argv[4] = {const_cast<char *>(c.name), const_cast<char *>(c.first), const_cast<char *>(c.second),
                         nullptr};
        int argc = c.second ? 3 : c.first ? 2 : 1;
        EXPECT_EQ(display_flags(argc, argv), c.flags)
            << "'" << c.name << "' '" << (c.first ? c.first : "") << "' '" << (c.second ? c.second : "") << "'";
    }
}

TEST(DisplayFlags, ALauncherThatHidesItsArgumentPassesOnlyTheName) {
    char name[] = "Orvanta", psn[] = "-psn_0_12345";
    char *argv[] = {name, psn, nullptr};
    EXPECT_EQ(display_flags(1, argv), FULL);
}

}  // namespace
