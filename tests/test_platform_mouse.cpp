// The window's pointer positions to PC-98 pixels at any window size: the
// screen at an integer scale, centred, in a window whose pointer units may be
// coarser than its output pixels.
#include <gtest/gtest.h>

#include "platform/host/host_front.h"

namespace {

TEST(WindowPointer, MapsExactlyAtEveryScale) {
    struct Case { WindowAxis axis; int w, x; } cases[] = {
        {{1280, 1280, 0, 2}, 16, 8},        // the left edge of cell 1 is in cell 1
        {{1280, 1280, 0, 2}, 15, 7},
        {{1280, 1280, 0, 2}, 1279, 639},
        {{1000, 1000, 180, 1}, 180, 0},     // letterboxed at scale 1
        {{1000, 1000, 180, 1}, 179, -1},    // beside the screen: the driver holds it to 0
        {{1000, 1000, 180, 1}, 819, 639},
        {{1000, 1000, 180, 1}, 820, 640},
        {{2000, 2000, 40, 3}, 40 + 3 * 639, 639},
        {{2000, 2000, 40, 3}, 42 + 3 * 639, 639},
        {{2000, 2000, 40, 3}, 40 + 3 * 8 - 1, 7},
        {{2000, 2000, 40, 3}, 40 + 3 * 8, 8},
        {{1300, 1300, 50, 3}, 50 + 3 * 16, 16},   // a row edge
        {{640, 1280, 0, 2}, 8, 8},          // pointer units twice as coarse as pixels
        {{640, 1280, 0, 2}, 639, 639},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(window_to_pc98(c.axis, c.w), c.x) << c.w << " at scale " << c.axis.scale;
        if (c.x >= 0 && c.x < 640) {
            // Where the driver puts the pointer maps back to the same pixel.
            EXPECT_EQ(window_to_pc98(c.axis, window_from_pc98(c.axis, c.x)), c.x) << c.x;
        }
    }
}

}  // namespace
