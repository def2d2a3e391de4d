// The main of the test programs whose folders hold the marker ALONE.
#include <gmock/gmock.h>

#include "support/alone.h"

int main(int argc, char** argv) {
  testing_support::RunAlone(argc, argv);
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
