// The main of every GUI test: a QApplication for the whole run, then the
// GoogleTest tests. The tests run headless (QT_QPA_PLATFORM=offscreen, set
// by kv_add_test's QT flag; set here too when the test is started by hand).
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
