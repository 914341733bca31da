// Tarred WPC QPF and winter weather outlook shapefiles cut short and damaged: the real census
// shapefile of the fixtures tarred under an outlook's member names, the archive cut, its members cut or
// counting rows past their ends, a member missing or leaving the folder. A member that is not whole
// gives no areas and says why, and the layers draw nothing of it; an archive that does not unpack
// leaves nothing to read.
#include "core/globals_files.h"
#include "core/palettes.h"
#include "core/settings.h"
#include "gis/gis_test_support.h"
#include "models/archive_cut_cases.h"
#include "models/forecast_products.h"
#include "models/models_test_support.h"

#include <gtest/gtest.h>

#include <exception>

namespace {

namespace fs = std::filesystem;

class WPCTarCut : public modelstest::DataFolderFixture {
protected:
    void SetUp() override {
        DataFolderFixture::SetUp();
        fs::create_directories(DataFolder + "Text");
        fs::create_directories(Root + "/palettes");
        std::ofstream(Root + "/palettes/qpf.zrpal") << "QPF\n0,255,0|0.1\n0,0,255|0.25\n255,0,0|0.5\n";
        core::PaletteFolder = Root + "/palettes";
        LoadColorPalettes();
    }
    void TearDown() override {
        for (TThreadSafeVectorObjects *set : {&WPCQPFObjects, &WPCWinterOutlookObjects})
            set->Free();
        ColorPalettes.clear();
        core::PaletteFolder.clear();
        DataFolderFixture::TearDown();
    }
    // Unpacks the archive as the loader does (the folder of an earlier one gone first) and reads it.
    static TWPCOutlookRead Read(const std::string &tarPath, TWPCOutlookKind kind) {
        const std::string folder = tarPath.substr(0, tarPath.size() - 4);
        DeleteFolder(folder);
        try {
            UntarFile(tarPath);
        } catch (const std::exception &e) {
            return {{}, {}, std::string("does not unpack: ") + e.what()};
        }
        return ReadWPCOutlookFolder(folder, kind);
    }
};

TEST_F(WPCTarCut, CutAndDamagedArchivesOfARealShapefile) {
    for (const TWPCOutlookKind kind : {TWPCOutlookKind::QPF, TWPCOutlookKind::Winter}) {
        const std::string base = kind == TWPCOutlookKind::QPF ? "QPF24hr_Day1_latest" : "DAY1_PSNOW_GT_04_latest";
        SCOPED_TRACE(base);
        const archivecut::Members members = gistest::BlockGroupsMembers(base);
        const std::string whole = archivecut::MakeTar(members);
        const std::string tarPath = DataFolder + "Text/WPC_outlook.tar";
        gistest::WriteText(tarPath, whole);
        const TWPCOutlookRead wholeRead = Read(tarPath, kind);
        ASSERT_EQ(wholeRead.damage, "");
        ASSERT_GT(wholeRead.areas.size(), 100u);
        archivecut::CheckCases(archivecut::Cases(whole, members, base, archivecut::MakeTar, "does not unpack"), tarPath,
                               whole, wholeRead.areas.size(), "", [&](const std::string &path) {
                                   const TWPCOutlookRead read = Read(path, kind);
                                   return archivecut::TRead{read.damage, read.areas.size()};
                               });
    }
}

// The layers draw the whole outlooks; a cut .shp member leaves the QPF contours drawn as they were and
// publishes no winter outlook area.
TEST_F(WPCTarCut, TheLayersDrawNothingOfACutShapefile) {
    for (const TWPCOutlookKind kind : {TWPCOutlookKind::QPF, TWPCOutlookKind::Winter}) {
        const bool qpf = kind == TWPCOutlookKind::QPF;
        const std::string base = qpf ? "QPF24hr_Day1_latest" : "DAY1_PSNOW_GT_04_latest";
        SCOPED_TRACE(base);
        TThreadSafeVectorObjects &objects = qpf ? WPCQPFObjects : WPCWinterOutlookObjects;
        auto build = [&](const std::string &folder) {
            qpf ? BuildWPCQPFObjects(folder) : BuildWPCWinterOutlookObjects(folder);
        };
        const archivecut::Members members = gistest::BlockGroupsMembers(base);
        const std::string folder = DataFolder + "Text/WPC_" + base;
        gistest::WriteText(folder + ".tar", archivecut::MakeTar(members));
        UntarFile(folder + ".tar");
        build(folder);
        ASSERT_FALSE(objects.IsRenderEmpty());
        const TVectorObjectArray *drawn = objects.PRenderVecArr;
        const std::string &shp = archivecut::Member(members, base + ".shp");
        DeleteFolder(folder);
        gistest::WriteText(folder + ".tar", archivecut::MakeTar(archivecut::With(members, base + ".shp",
                                                                                 shp.substr(0, shp.size() / 2))));
        UntarFile(folder + ".tar");
        build(folder);
        // The QPF set is not published again (a cut file still has a record count of shapes, those
        // past its end without vertices); the winter outlook set is published empty.
        if (qpf)
            EXPECT_EQ(objects.PRenderVecArr, drawn);
        else
            EXPECT_EQ(objects.PRenderVecArr->size(), 0u);
    }
}

} // namespace
