// Restores that meet moved pieces, conflicts and bad input.
#include <gtest/gtest.h>

#include "tests/restore/restore_fixture.h"

namespace {

}  // namespace
