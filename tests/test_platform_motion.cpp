// The mouse driver's interrupts while the program waits on its own threads
// (SDL's dummy driver): the pointing device's queued events are taken up to
// the first key, and window events between them do not hold them up; the key
// and what follows it wait for the next full poll.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/host/host.h"
#include "platform/pc98/pc98.h"

namespace {

int handler_calls = 0;
void count_handler(int, int) { ++handler_calls; }

void push_motion(int x, int y) {
    SDL_Event ev{};
    ev.type = SDL_MOUSEMOTION;
    ev.motion.x = x;
    ev.motion.y = y;
    SDL_PushEvent(&ev);
}

TEST(MouseInterrupts, TakeTheDevicesEventsUpToTheFirstKey) {
    setenv("ZEP_VIDEO", "sdl", 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    host_init();
    pc98_reset();
    host_wait_input();   // opens the window (scale 2 on the dummy display)
    ASSERT_GT(pc98_mouse_reset(), 0);
    pc98_mouse_set_handler(0xFFFF, count_handler);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);

    SDL_Event exposed{};
    exposed.type = SDL_WINDOWEVENT;
    exposed.window.event = SDL_WINDOWEVENT_EXPOSED;
    SDL_PushEvent(&exposed);
    push_motion(600, 400);
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.scancode = SDL_SCANCODE_RETURN;
    key.key.keysym.sym = SDLK_RETURN;
    SDL_PushEvent(&key);
    push_motion(900, 400);

    pc98_mouse_interrupts();
    int x, y, left, right;
    pc98_mouse_read(&x, &y, &left, &right);
    EXPECT_EQ(x, 300);
    EXPECT_EQ(y, 200);
    EXPECT_EQ(handler_calls, 1);
    EXPECT_EQ(g_pc98.key_count, 0);   // the key waits, and the move after it

    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    host_poll();
    pc98_mouse_read(&x, &y, &left, &right);
    EXPECT_EQ(x, 450);
    EXPECT_EQ(handler_calls, 2);
    EXPECT_EQ(g_pc98.key_count, 1);
    pc98_mouse_set_handler(0, nullptr);
}

}  // namespace
