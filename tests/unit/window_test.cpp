/*
 * Checks that a default-constructed window converts to false in a condition.
 */
#include <gtest/gtest.h>

#include "hw/window.h"

TEST(Window, NullWindowIsFalse)
{
    hw::Window w;
    EXPECT_FALSE(w);
}
