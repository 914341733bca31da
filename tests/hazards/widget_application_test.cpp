// The one application object of this test program, made before any test: the advisories window and
// the NWS frame are widgets and need a QApplication, while the drawing tests make a QGuiApplication
// when none is there (a widget made after that would end the program).
#include "support/widget_grab.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class HazardWidgetApplication : public ::testing::Environment {
public:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            setenv("QT_QPA_PLATFORM", "offscreen", 0);
        testsupport::EnsureApplication();
    }
};

[[maybe_unused]] ::testing::Environment *const gApplication =
    ::testing::AddGlobalTestEnvironment(new HazardWidgetApplication);

} // namespace
