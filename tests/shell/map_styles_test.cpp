// The "Map Styles" window: file names of new styles, the refusals before any file exists, styles
// without (or with unreadable) thumbnails left out of the list, applying a style (configuration
// rewritten, terrain pixel shaders rebuilt) and a saved thumbnail read back.
#include "chrome_fixture.h"

#include "platform/os/mem_ini_file.h"
#include "shell/map_styles.h"

#include <QBuffer>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

namespace {

using chrometest::Slurp;
namespace fs = std::filesystem;

// A 64 x 64 BMP: a blue disc on black, standing in for the globe the renderer draws.
std::vector<uint8_t> GlobeBmp() {
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::black);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            if ((x - 32) * (x - 32) + (y - 32) * (y - 32) < 28 * 28)
                image.setPixel(x, y, qRgb(30, 80, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return {bytes.begin(), bytes.end()};
}

class MapStylesTest : public chrometest::ChromeTest {
protected:
    void SetUp() override {
        ChromeTest::SetUp();
        ASSERT_TRUE(testsupport::UseDejaVuSans());
        fs::create_directories(Folder());
        shell::MapStyleHooks = {};
        shell::MapStyleHooks.RenderThumbnail = [this](int32_t w, int32_t h, std::vector<uint8_t> &bmp) {
            ++thumbnails_;
            EXPECT_EQ(w, 64);
            EXPECT_EQ(h, 64);
            bmp = GlobeBmp();
            return true;
        };
        shell::MapStyleHooks.CreateTerrainPixelShaders = [this] { ++shaderBuilds_; };
        shell::MapStyleHooks.UpdateHypsometricTexture = [this] { ++tints_; };
        ThreadedRendering = false;
        Settings.generalMappingMode = 2;
    }
    void TearDown() override {
        delete FrmMapModes;
        FrmMapModes = nullptr;
        FreeMapStyles();
        shell::MapStyleHooks = {};
        ChromeTest::TearDown();
    }
    fs::path Folder() const { return root_ / "VIZ4" / "map_styles"; }
    void Answer(const QString &name) {
        shell::TextPrompt = [name](const QString &, const QString &, QString &value) {
            value = name;
            return true;
        };
    }
    // A style file with a background block and, unless told otherwise, a thumbnail.
    void WriteStyle(const std::string &name, uint8_t nationalMode, const char *thumbnail) {
        TMemIniFile style((Folder() / (name + ".viz4map")).string());
        TZRK4ConfigurationSettings config;
        core::ReadConfigurationFrom(style, config);
        config.bgNationalMode = nationalMode;
        WriteBackgroundSettingsINI(style, config);
        if (thumbnail) {
            const std::vector<uint8_t> bmp = GlobeBmp();
            if (std::string(thumbnail) == "globe")
                style.WriteBinaryStream("Thumbnail", "Data", bmp.data(), bmp.size());
            else
                style.WriteString("Thumbnail", "Data", thumbnail);
        }
        ASSERT_TRUE(style.UpdateFile());
    }
    int thumbnails_ = 0, shaderBuilds_ = 0, tints_ = 0;
};

TEST(MapStyleNames, BlanksGoAndUnsafeCharactersBecomeBlanks) {
    struct Case {
        const char *typed, *file;
    };
    for (const Case &c : {Case{"My Style", "MyStyle"}, Case{"a/b", "a b"}, Case{" / ", ""}, Case{"x:y*", "x y"}})
        EXPECT_EQ(shell::MapStyleFileName(c.typed), c.file) << c.typed;
}

TEST_F(MapStylesTest, SavesAreRefusedBeforeAnyFileExists) {
    TFrmMapModes *w = ShowMapStyles();
    Answer("Refused");
    for (int mode : {1, 3}) {
        Settings.generalMappingMode = static_cast<uint8_t>(mode);
        QTest::mouseClick(w->SaveButton, Qt::LeftButton);
    }
    Settings.generalMappingMode = 2;
    ThreadedRendering = true;
    QTest::mouseClick(w->SaveButton, Qt::LeftButton);
    ThreadedRendering = false;
    ASSERT_EQ(informed_.size(), 3u);
    EXPECT_EQ(informed_[0], "Please activate Geo background layer for creating Map Styles");
    EXPECT_EQ(informed_[1], informed_[0]);
    EXPECT_EQ(informed_[2].rfind("Function not allowed with Threaded Rendering enabled.", 0), 0u);
    EXPECT_TRUE(fs::is_empty(Folder()));
    EXPECT_EQ(thumbnails_, 0);
}

TEST_F(MapStylesTest, StylesWithoutAReadableThumbnailAreNotListedAndTheOthersApply) {
    WriteStyle("Plain", 0, nullptr);
    WriteStyle("Broken", 0, "00FF00");
    WriteStyle("Dense", 1, "globe");
    TFrmMapModes *w = ShowMapStyles();
    ASSERT_EQ(w->mapStyles->count(), 1);
    EXPECT_EQ(w->mapStyles->item(0)->text(), "Dense");
    Configuration.bgNationalMode = 2;
    w->ApplyStyle(0);
    EXPECT_EQ(Configuration.bgNationalMode.load(), 1);
    EXPECT_EQ(shaderBuilds_, 1);
    EXPECT_EQ(tints_, 1);
    TMemIniFile written((root_ / "VIZ4" / "VIZ4ConfigurationSettings.ini").string());
    TZRK4ConfigurationSettings config;
    ReadBackgroundSettingsINI(written, config);
    EXPECT_EQ(config.bgNationalMode.load(), 1);
    testsupport::GrabWidget(*w, "map_styles_one_listed");
}

TEST_F(MapStylesTest, SavingWritesTheNamedFileWithAGlobeThumbnail) {
    TFrmMapModes *w = ShowMapStyles();
    Answer("My Style");
    QTest::mouseClick(w->SaveButton, Qt::LeftButton);
    ASSERT_TRUE(fs::exists(Folder() / "MyStyle.viz4map"));
    EXPECT_TRUE(informed_.empty());
    ASSERT_EQ(w->mapStyles->count(), 1);
    EXPECT_EQ(w->mapStyles->item(0)->text(), "MyStyle");
    TMemIniFile saved((Folder() / "MyStyle.viz4map").string());
    EXPECT_TRUE(saved.SectionExists("Background"));
    const auto bytes = saved.ReadBinaryStream("Thumbnail", "Data");
    ASSERT_TRUE(bytes);
    const QImage thumbnail = QImage::fromData(bytes->data(), static_cast<int>(bytes->size()), "BMP");
    ASSERT_EQ(thumbnail.size(), QSize(64, 64));
    EXPECT_EQ(QColor(thumbnail.pixel(32, 32)), QColor(30, 80, 200)); // the globe in the middle
    EXPECT_EQ(QColor(thumbnail.pixel(1, 1)), QColor(Qt::black));
    thumbnail.save(QString(VIZ4_BINARY_DIR) + "/grabs/map_style_thumbnail.png");

    QTest::mouseClick(w->SaveButton, Qt::LeftButton); // the same name again
    ASSERT_EQ(informed_.size(), 1u);
    EXPECT_EQ(informed_[0], "A style with this name already exists.");
    Answer("a/b");
    QTest::mouseClick(w->SaveButton, Qt::LeftButton);
    EXPECT_TRUE(fs::exists(Folder() / "a b.viz4map"));
    Answer(" ");
    QTest::mouseClick(w->SaveButton, Qt::LeftButton);
    EXPECT_EQ(informed_.back(), "No valid style name entered");
    testsupport::GrabWidget(*w, "map_styles_saved");
}

} // namespace
