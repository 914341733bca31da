// The one application object of this test program. The radar frame's windows and settings forms
// are widgets and need a QApplication; the drawing tests only need a QGuiApplication and make one
// when none is there. Whichever test ran first used to decide the kind, so a widget test after a
// drawing test aborted the whole program. The widget application is now made before any test.
#include "render/frame_test_support.h"
#include "support/widget_grab.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class WidgetApplication : public ::testing::Environment {
public:
    void SetUp() override {
        // Without a display the widgets draw into memory, as the drawing tests do.
        if (!std::getenv("DISPLAY"))
            setenv("QT_QPA_PLATFORM", "offscreen", 0);
        testsupport::EnsureApplication();
    }
};

[[maybe_unused]] ::testing::Environment *const gWidgetApplication =
    ::testing::AddGlobalTestEnvironment(new WidgetApplication);

TEST(WidgetApplication, ADrawingTestsApplicationLeavesWidgetsPossible) {
    frametest::EnsureGuiApplication(); // what the drawing tests ask for first
    ASSERT_NE(qobject_cast<QApplication *>(QCoreApplication::instance()), nullptr);
    QWidget widget;
    widget.resize(20, 10);
    widget.show();
    QApplication::processEvents();
    EXPECT_TRUE(widget.isVisible());
}

} // namespace
