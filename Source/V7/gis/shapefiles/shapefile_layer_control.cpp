#include "gis/shapefiles/shapefile_layer_control.h"

#include "core/globals.h"
#include "core/globals_files.h"
#include "gis/editors/style_editor.h"
#include "gis/editors/style_editor_support.h"
#include "gis/roads/roads_control_form.h"
#include "gis/shapefiles/shapefile_manager.h"
#include "gis/shapefiles/shapefile_utils.h"
#include "gis/vectors/vector_tiles.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <shapefil.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>

std::vector<std::string> GISLayerLines;
std::vector<int32_t> GISLayerRowLayers;
bool GISLayerListUpdating = false;

namespace {

const std::string RoadLayersMarker = "ROAD LAYERS";
constexpr uintmax_t LargeShapefileBytes = 75'000'000;

std::string LayerListPath() {
    return DataFolder + "GISLayers.dat";
}

int32_t SelectedRow(const QListWidget *list) {
    const int32_t row = list->currentRow();
    return row >= 0 && static_cast<size_t>(row) < GISLayerLines.size() ? row : -1;
}

} // namespace

void SaveGISLayerList() {
    std::string text;
    for (const std::string &line : GISLayerLines)
        text += line + "\r\n";
    try {
        core::WriteFileAtomically(LayerListPath(), text);
    } catch (const core::EFileError &) {
    }
}

TFrmShapefiles::TFrmShapefiles(QWidget *parent) : QWidget(parent, Qt::Window) {
    setWindowTitle("GIS Shapefile Layer Control");
    auto *top = new QVBoxLayout(this);
    auto *add = new QHBoxLayout;
    sFilenameEdit4 = new QLineEdit(this);
    BrowseButton = new QPushButton("...", this);
    sBitBtn4 = new QPushButton("ADD", this);
    add->addWidget(sFilenameEdit4);
    add->addWidget(BrowseButton);
    add->addWidget(sBitBtn4);
    top->addLayout(add);
    auto *middle = new QHBoxLayout;
    sListBox2 = new QListWidget(this);
    middle->addWidget(sListBox2);
    auto *side = new QVBoxLayout;
    sLabel3 = new QLabel("Adjust Order:", this);
    sUpDown1 = new QWidget(this);
    auto *arrows = new QVBoxLayout(sUpDown1);
    arrows->setContentsMargins(0, 0, 0, 0);
    UpButton = new QPushButton("Up", sUpDown1);
    DownButton = new QPushButton("Down", sUpDown1);
    arrows->addWidget(UpButton);
    arrows->addWidget(DownButton);
    sLabel1 = new QLabel("Selected Layer:", this);
    sSlider1 = new QCheckBox("OFF", this);
    sBitBtn5 = new QPushButton("Style Editor", this);
    sBitBtn6 = new QPushButton("Remove", this);
    for (QWidget *w : std::initializer_list<QWidget *>{sLabel3, sUpDown1, sLabel1, sSlider1, sBitBtn5, sBitBtn6})
        side->addWidget(w);
    middle->addLayout(side);
    top->addLayout(middle);

    connect(BrowseButton, &QPushButton::clicked, this, [this] {
        const QString path =
            QFileDialog::getOpenFileName(this, "Shapefile", sFilenameEdit4->text(), "ESRI Shapefile (*.shp)");
        if (!path.isEmpty())
            sFilenameEdit4->setText(path);
    });
    connect(sBitBtn4, &QPushButton::clicked, this, [this] { sBitBtn4Click(); });
    connect(sBitBtn5, &QPushButton::clicked, this, [this] { sBitBtn5Click(); });
    connect(sBitBtn6, &QPushButton::clicked, this, [this] { sBitBtn6Click(); });
    connect(sListBox2, &QListWidget::currentRowChanged, this, [this] { sListBox2Click(); });
    connect(sSlider1, &QCheckBox::toggled, this, [this] { sSlider1SliderChange(); });
    connect(UpButton, &QPushButton::clicked, this, [this] { sUpDown1ChangingEx(-1); });
    connect(DownButton, &QPushButton::clicked, this, [this] { sUpDown1ChangingEx(1); });
}

void TFrmShapefiles::showEvent(QShowEvent *event) {
    FormShow();
    QWidget::showEvent(event);
}

void TFrmShapefiles::FormShow() {
    UpdateShapefileList();
}

void TFrmShapefiles::UpdateShapefileList() {
    GISLayerListUpdating = true;
    sListBox2->clear();
    GISLayerLines.clear();
    GISLayerRowLayers.clear();
    bool marker = false;
    std::ifstream in(LayerListPath(), std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const bool isMarker = line == RoadLayersMarker;
        if (!isMarker)
            line = gis::ExpandLayerPath(line);
        marker = marker || isMarker;
        sListBox2->addItem(QString::fromStdString(line.size() > 35 ? line.substr(line.size() - 35) : line));
        GISLayerLines.push_back(line);
        GISLayerRowLayers.push_back(isMarker ? -1 : ShapefileManager.LayerIndexFromPath(line));
    }
    if (!marker) {
        sListBox2->addItem(QString::fromStdString(RoadLayersMarker));
        GISLayerLines.push_back(RoadLayersMarker);
        GISLayerRowLayers.push_back(-1);
        SaveGISLayerList();
    }
    if (sListBox2->currentRow() < 0 && sListBox2->count() > 0)
        sListBox2->setCurrentRow(0);
    GISLayerListUpdating = false;
    sListBox2Click();
}

void TFrmShapefiles::sListBox2Click() {
    if (GISLayerListUpdating)
        return;
    GISLayerListUpdating = true;
    const int32_t row = SelectedRow(sListBox2);
    const bool loaded = row >= 0 && GISLayerRowLayers[size_t(row)] >= 0;
    sUpDown1->setEnabled(row >= 0 && GISLayerLines.size() >= 2);
    sBitBtn5->setEnabled(row >= 0);
    sSlider1->setEnabled(loaded);
    sBitBtn6->setEnabled(loaded);
    if (row >= 0) {
        if (loaded) {
            const int32_t index = ShapefileManager.LayerIndexFromPath(GISLayerLines[size_t(row)]);
            TVectorShapefileLayer *layer = index >= 0 ? ShapefileManager.StyleLayers.At(size_t(index)) : nullptr;
            const bool on = layer && !layer->CurrentSettings().Invisible;
            sSlider1->setChecked(on);
            sSlider1->setText(on ? "ON" : "OFF");
        }
        sBitBtn5->setText(GISLayerLines[size_t(row)] == RoadLayersMarker ? "Roads Control..." : "Style Editor");
        if (sUpDown1->isEnabled()) {
            const int32_t last = static_cast<int32_t>(GISLayerLines.size()) - 1;
            sUpDown1Position = row == 0 ? UpDownTop : row == last ? 0 : UpDownMiddle;
        }
    }
    // An arrow at its end of the range does nothing and shows so.
    UpButton->setEnabled(sUpDown1Position < UpDownTop);
    DownButton->setEnabled(sUpDown1Position > 0);
    sUpDown1->update();
    GISLayerListUpdating = false;
}

void TFrmShapefiles::sBitBtn4Click() {
    const std::string path = sFilenameEdit4->text().toStdString();
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) {
        gis::EditorMessage("Please load a valid ESRI shapefile.");
        sFilenameEdit4->setFocus();
        return;
    }
    if (ShapefileAccessBusy || std::filesystem::file_size(path, ec) >= LargeShapefileBytes) {
        if (!gis::EditorAskYesNo(
                "This Shapefile is extremely large and probably will not work. \r\nThe VIZ4 GIS engine is "
                "optimized for small to medium sized Shapefiles,\r\nin order to reduce CPU usage and maximize "
                "framerate. This Shapefile\r\nshould be reduced in resolution or clipped to a smaller area. Proceed?"))
            return;
    }
    SHPHandle shp = SHPOpen(path.c_str(), "rb");
    if (!shp) {
        gis::EditorMessage("Not a valid ESRI shapefile");
        sFilenameEdit4->setFocus();
        return;
    }
    SHPClose(shp);
    GISLayerLines.push_back(path);
    SaveGISLayerList();
    ShapefileManager.AddShapefileLayer(path, false);
    ShapefileManager.Refresh();
    UpdateShapefileList();
    sListBox2->setCurrentRow(sListBox2->count() - 1);
    sListBox2Click();
}

void TFrmShapefiles::sBitBtn6Click() {
    const int32_t row = SelectedRow(sListBox2);
    if (row < 0 || GISLayerRowLayers[size_t(row)] < 0)
        return;
    const int32_t index = GISLayerRowLayers[size_t(row)];
    GISLayerLines.erase(GISLayerLines.begin() + row);
    SaveGISLayerList();
    ShapefileManager.DeleteShapefileLayer(size_t(index));
    ShapefileManager.Refresh();
    UpdateShapefileList();
    sListBox2Click();
}

void TFrmShapefiles::sBitBtn5Click() {
    const int32_t row = SelectedRow(sListBox2);
    if (row < 0)
        return;
    if (GISLayerLines[size_t(row)] == RoadLayersMarker) {
        if (gis::GISEditorHooks.ShowRoadsControl)
            gis::GISEditorHooks.ShowRoadsControl();
        else
            gis::ShowRoadsControl();
        return;
    }
    if (const int32_t index = GISLayerRowLayers[size_t(row)]; index >= 0)
        EditShapefileLayerStyle(ShapefileManager.StyleLayers.At(size_t(index)));
}

void TFrmShapefiles::sSlider1SliderChange() {
    const int32_t row = SelectedRow(sListBox2);
    if (GISLayerListUpdating || !sSlider1->isEnabled() || row < 0)
        return;
    sSlider1->setText(sSlider1->isChecked() ? "ON" : "OFF");
    const int32_t index = ShapefileManager.LayerIndexFromPath(GISLayerLines[size_t(row)]);
    TVectorShapefileLayer *layer = index >= 0 ? ShapefileManager.StyleLayers.At(size_t(index)) : nullptr;
    if (!layer)
        return;
    TVectorObjectSettings s = layer->CurrentSettings();
    s.Invisible = !sSlider1->isChecked();
    layer->SetSettings(s);
    try {
        layer->SaveSettings();
    } catch (const std::exception &e) {
        gis::EditorMessage(e.what());
    }
}

void TFrmShapefiles::sUpDown1ChangingEx(int direction) {
    const int32_t row = SelectedRow(sListBox2);
    if (GISLayerListUpdating || row < 0)
        return;
    const int32_t last = static_cast<int32_t>(GISLayerLines.size()) - 1;
    int32_t moved = row;
    if (direction > 0 && row < last)
        moved = row + 1;
    else if (direction < 0 && row > 0)
        moved = row - 1;
    std::swap(GISLayerLines[size_t(row)], GISLayerLines[size_t(moved)]);
    SaveGISLayerList();
    {
        std::lock_guard lock(ShapefileManager.ListLock);
        ShapefileManager.CustomShapefiles.clear();
    }
    ShapefileManager.UpdateOrders();
    UpdateShapefileList();
    sListBox2->setCurrentRow(moved);
    sListBox2Click();
}

namespace gis {

namespace {
TFrmShapefiles *LayerControlForm = nullptr;
}

TFrmShapefiles *ShapefileLayerControl() {
    if (!LayerControlForm)
        LayerControlForm = new TFrmShapefiles;
    return LayerControlForm;
}

void HideShapefileLayerControl() {
    if (LayerControlForm)
        LayerControlForm->hide();
}

} // namespace gis

void ShowShapefileLayerControl() {
    if (ShapefileManager.Initializing) {
        gis::EditorMessage("GIS system must finish initializing before layers can be edited");
        return;
    }
    if (!ShapefileManager.Initialized) {
        gis::EditorMessage("GIS system must loaded before layers can be edited");
        return;
    }
    TFrmShapefiles *form = gis::ShapefileLayerControl();
    form->show();
    form->raise();
}
