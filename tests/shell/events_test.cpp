// The event drain, fed real SDL events through SDL's own queue.
#include "shell.h"
#include "visuals.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

class EventDrain : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);  // a queue without a window
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }
    void SetUp() override { quit_requested = 0; }

    static void push(uint8_t type, uint8_t button = 1) {
        SDL_Event e = {};
        e.type = type;
        if (type == SDL_MOUSEBUTTONDOWN || type == SDL_MOUSEBUTTONUP) e.button.button = button;
        if (type == SDL_KEYDOWN || type == SDL_KEYUP) e.key.keysym.sym = SDLK_SPACE;
        ASSERT_EQ(SDL_PushEvent(&e), 0);
    }
    static bool queue_empty() {
        SDL_Event e;
        return SDL_PollEvent(&e) == 0;
    }
};

TEST_F(EventDrain, ReleasesMotionAndClosingTheWindowDoNotEndTheDemo) {
    push(SDL_KEYUP);
    push(SDL_MOUSEBUTTONUP);
    push(SDL_MOUSEMOTION);
    push(SDL_QUIT);
    push(SDL_ACTIVEEVENT);
    SDL_Event event;
    drain_events(&event);
    EXPECT_EQ(quit_requested, 0);
    EXPECT_TRUE(queue_empty());
}

TEST_F(EventDrain, AnyPressEndsTheDemoAndTheQueueIsStillEmptied) {
    struct Case {
        uint8_t type, button;
    };
    const Case presses[] = {{SDL_KEYDOWN, 0},
                            {SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT},
                            {SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT},
                            {SDL_MOUSEBUTTONDOWN, SDL_BUTTON_WHEELUP},
                            {SDL_MOUSEBUTTONDOWN, SDL_BUTTON_WHEELDOWN}};
    for (const Case &c : presses) {
        quit_requested = 0;
        push(SDL_MOUSEMOTION);
        push(c.type, c.button);
        push(SDL_MOUSEMOTION);
        SDL_Event event;
        drain_events(&event);
        EXPECT_EQ(quit_requested, 1) << int(c.type) << " " << int(c.button);
        EXPECT_TRUE(queue_empty());
    }
}

}  // namespace
