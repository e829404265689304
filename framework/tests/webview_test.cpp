#include <gtest/gtest.h>

#include "framework/src/application.hpp"
#include "framework/tests/support/gui_session.hpp"

TEST(Smoke, Nothing) {}
