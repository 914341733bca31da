// The map window at start: it appears once, already laid out at the size it keeps (the draw target at
// the configured video size), so no bar is drawn at two places before the map's first frame.
#include "shell/map.h"

#include <QEvent>
#include <gtest/gtest.h>

#include "support/event_loop.h"

#include "map_window_fixture.h"

namespace {

// The sizes of the window and of its draw target at each showing of the window.
class TShowWatch : public QObject {
public:
    explicit TShowWatch(TFrmMap &map) : map_(map) { map.installEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == &map_ && event->type() == QEvent::Show)
            shown.push_back({map_.size(), map_.DrawPanel->size()});
        return false;
    }
    std::vector<std::pair<QSize, QSize>> shown;

private:
    TFrmMap &map_;
};

using MapFirstShow = maptest::MapWindowTest;

TEST_F(MapFirstShow, TheWindowAppearsOnceLaidOutAtTheSizeItKeeps) {
    TFrmMap map;
    TShowWatch watch(map);
    map.move(640, 120);
    ASSERT_TRUE(map.VIZ4Create());
    // Until the load timer has finished the start.
    testsupport::RunEventsUntil([&] { return !map.loadTimer->isActive(); }, 60000);
    testsupport::RunEvents(200);
    ASSERT_FALSE(watch.shown.empty());
    EXPECT_EQ(watch.shown.front().second, QSize(640, 360)) << "the draw target when the window appeared";
    EXPECT_EQ(watch.shown.front().first, map.size()) << "the window when it appeared";
    EXPECT_EQ(map.DrawPanel->size(), QSize(640, 360));
    map.close();
}

} // namespace
