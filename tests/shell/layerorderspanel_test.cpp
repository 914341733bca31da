// LayerOrders.dat and the layer order panel: file size rule, id checks, the saved table and drag-and-drop.
#include "core/globals_files.h"
#include "render/render_layers.h"
#include "shell/layerorderspanel.h"

#include <QApplication>
#include <QListWidget>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

void EnsureApplication() {
    static int argc = 1;
    static char name[] = "viz4_shell_tests";
    static char *argv[] = {name, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
}

class LayerOrders : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("viz4_layerorders_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        savedFolder_ = DataFolder;
        DataFolder = dir_.string() + "/";
        render::UseDefaultLayerOrder();
    }
    void TearDown() override {
        DataFolder = savedFolder_;
        render::UseDefaultLayerOrder();
        fs::remove_all(dir_);
    }
    void Write(const std::vector<uint8_t> &bytes) {
        std::ofstream f(shell::LayerOrdersPath(), std::ios::binary);
        f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static std::vector<uint8_t> Reversed() {
        std::vector<uint8_t> b;
        for (int i = 0; i < LayerCount; ++i)
            b.insert(b.end(), {0, static_cast<uint8_t>(52 - i)});
        return b;
    }
    static std::vector<int> Ids() {
        std::vector<int> ids;
        for (auto &s : LayerDrawOrder)
            ids.push_back(s.id);
        return ids;
    }
    static std::vector<int> Identity() {
        std::vector<int> ids;
        for (int i = 0; i < LayerCount; ++i)
            ids.push_back(i);
        return ids;
    }
    fs::path dir_;
    std::string savedFolder_;
};

TEST_F(LayerOrders, MissingFileGivesFalseAndCreatesNothing) {
    EXPECT_FALSE(LoadLayerOrders());
    EXPECT_FALSE(fs::exists(shell::LayerOrdersPath()));
}

TEST_F(LayerOrders, WrongSizedFilesAreDeleted) {
    for (size_t size : {105u, 107u, 0u}) {
        std::vector<uint8_t> bytes = Reversed();
        bytes.resize(size, 0);
        Write(bytes);
        EXPECT_FALSE(LoadLayerOrders()) << size;
        EXPECT_FALSE(fs::exists(shell::LayerOrdersPath())) << size;
        EXPECT_EQ(Ids(), Identity());
    }
}

TEST_F(LayerOrders, ValidFileIsLoadedWithItsHiddenFlags) {
    std::vector<uint8_t> bytes = Reversed();
    bytes[2 * 4] = 1; // slot 4 (layer 48) hidden
    Write(bytes);
    ASSERT_TRUE(LoadLayerOrders());
    EXPECT_EQ(LayerDrawOrder[0].id, 52);
    EXPECT_EQ(LayerDrawOrder[52].id, 0);
    EXPECT_EQ(LayerDrawOrder[4].hidden, 1);
}

TEST_F(LayerOrders, OutOfRangeOrRepeatedIdsKeepTheDefaultOrderAndTheFile) {
    for (auto [slot, id] : std::vector<std::pair<int, uint8_t>>{{3, 53}, {3, 52}}) {
        std::vector<uint8_t> bytes = Reversed();
        bytes[2 * slot + 1] = id;
        Write(bytes);
        EXPECT_FALSE(LoadLayerOrders());
        EXPECT_EQ(Ids(), Identity());
        EXPECT_EQ(fs::file_size(shell::LayerOrdersPath()), 106u);
    }
}

TEST_F(LayerOrders, SaveWritesTheTableAsIs) {
    std::vector<uint8_t> bytes = Reversed();
    Write(bytes);
    ASSERT_TRUE(LoadLayerOrders());
    fs::remove(shell::LayerOrdersPath());
    SaveLayerOrders();
    std::ifstream f(shell::LayerOrdersPath(), std::ios::binary);
    std::vector<uint8_t> back((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(back, bytes);
}

TEST_F(LayerOrders, PanelDropsMoveSelectedItemsKeepingTheirOrder) {
    EnsureApplication();
    LayerDrawOrder[10].hidden = 1;
    TOrderPanel panel;
    int frames = 0;
    panel.OnReordered = [&] { ++frames; };
    ASSERT_EQ(panel.slb()->count(), 53);
    EXPECT_EQ(panel.slb()->item(0)->text().toStdString(), "*Placefiles");

    // "*Placefiles" dropped on "*Geographic Polygons" goes just before it.
    panel.slb()->item(0)->setSelected(true);
    panel.slbDragDrop(52);
    EXPECT_EQ(LayerDrawOrder[51].id, 0);
    EXPECT_EQ(LayerDrawOrder[52].id, 52);
    EXPECT_EQ(LayerDrawOrder[9].hidden, 0); // the panel writes every flag as 0
    EXPECT_EQ(frames, 1);
    ASSERT_TRUE(LoadLayerOrders());
    EXPECT_EQ(LayerDrawOrder[51].id, 0);

    // Two selected items dropped below the last item end the list in their order.
    panel.slb()->clearSelection();
    panel.slb()->item(0)->setSelected(true); // layer 1
    panel.slb()->item(2)->setSelected(true); // layer 3
    panel.slbDragDrop(-1);
    EXPECT_EQ(LayerDrawOrder[51].id, 1);
    EXPECT_EQ(LayerDrawOrder[52].id, 3);
    EXPECT_EQ(LayerDrawOrder[0].id, 2);
}

} // namespace
