// main() for tests that need a QApplication: the offscreen platform is chosen
// before the application exists, also when gtest_discover_tests runs the
// binary at build time without the test's environment.
#include <cstdlib>

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
