#include "gis/shapefiles/shapefile_extractor.h"

#include "core/globals.h"
#include "gis/editors/style_editor_support.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <shapefil.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace gis {

namespace {

namespace fs = std::filesystem;

struct DBFCloser {
    void operator()(DBFInfo *h) const { DBFClose(h); }
};
struct SHPCloser {
    void operator()(SHPInfo *h) const { SHPClose(h); }
};
using TTable = std::unique_ptr<DBFInfo, DBFCloser>;
using TShapes = std::unique_ptr<SHPInfo, SHPCloser>;
struct ObjectDestroyer {
    void operator()(SHPObject *o) const { SHPDestroyObject(o); }
};
using TObject = std::unique_ptr<SHPObject, ObjectDestroyer>;

// The path without its extension, as shapelib names the three files.
fs::path Base(const std::string &path) {
    return fs::path(path).replace_extension();
}

} // namespace

int FindDBFField(DBFHandle table, const std::string &name) {
    const std::string wanted = core::TrimBlanks(name);
    for (int i = 0; i < DBFGetFieldCount(table); ++i) {
        char fieldName[XBASE_FLDNAME_LEN_READ + 1] = {};
        DBFGetFieldInfo(table, i, fieldName, nullptr, nullptr);
        if (core::TrimBlanks(fieldName) == wanted)
            return i;
    }
    return -1;
}

std::string DBFText(DBFHandle table, int record, int field) {
    if (field < 0)
        return {};
    const char *text = DBFReadStringAttribute(table, record, field);
    return text ? text : "";
}

int CopyShape(SHPHandle source, int i, SHPHandle out) {
    TObject from(SHPReadObject(source, i));
    if (!from)
        return -1;
    TObject copy(SHPCreateObject(from->nSHPType, -1, from->nParts, from->panPartStart, from->panPartType,
                                 from->nVertices, from->padfX, from->padfY, from->padfZ, from->padfM));
    return copy ? SHPWriteObject(out, -1, copy.get()) : -1;
}

std::string ShapefileTablePath(const std::string &shpPath) {
    return fs::path(shpPath).replace_extension(".dbf").string();
}

std::optional<std::vector<std::string>> ShapefileFieldNames(const std::string &shpPath) {
    TTable table(DBFOpen(ShapefileTablePath(shpPath).c_str(), "rb"));
    if (!table)
        return std::nullopt;
    std::vector<std::string> names;
    for (int i = 0; i < DBFGetFieldCount(table.get()); ++i) {
        char name[XBASE_FLDNAME_LEN_READ + 1] = {};
        DBFGetFieldInfo(table.get(), i, name, nullptr, nullptr);
        names.emplace_back(name);
    }
    return names;
}

std::vector<std::string> DistinctFieldValues(const std::string &shpPath, const std::string &fieldName) {
    std::vector<std::string> values;
    TTable table(DBFOpen(ShapefileTablePath(shpPath).c_str(), "rb"));
    if (!table)
        return values;
    const int field = FindDBFField(table.get(), fieldName);
    for (int r = 0; r < DBFGetRecordCount(table.get()); ++r) {
        std::string text = DBFText(table.get(), r, field);
        if (std::find(values.begin(), values.end(), text) == values.end())
            values.push_back(std::move(text));
    }
    return values;
}

bool ExtractShapesByValue(const std::string &shpPath, const std::string &fieldName, const std::string &value,
                          const std::string &outShpPath) {
    std::error_code ec;
    // Writing over the source would empty the file being read.
    if (Base(fs::absolute(shpPath, ec).lexically_normal().string()) ==
        Base(fs::absolute(outShpPath, ec).lexically_normal().string()))
        return false;
    TShapes source(SHPOpen(shpPath.c_str(), "rb"));
    TTable sourceTable(DBFOpen(ShapefileTablePath(shpPath).c_str(), "rb"));
    if (!source || !sourceTable)
        return false;
    const int field = FindDBFField(sourceTable.get(), fieldName);
    int count = 0, shapeType = 0;
    SHPGetInfo(source.get(), &count, &shapeType, nullptr, nullptr);
    TShapes out(SHPCreate(outShpPath.c_str(), shapeType));
    TTable outTable(DBFCreate(ShapefileTablePath(outShpPath).c_str()));
    if (!out || !outTable || DBFAddField(outTable.get(), "NULL", FTString, 1, 0) < 0)
        return false;
    for (int i = 0; i < count; ++i) {
        if (i >= DBFGetRecordCount(sourceTable.get()) || DBFText(sourceTable.get(), i, field) != value)
            continue;
        const int id = CopyShape(source.get(), i, out.get());
        if (id >= 0)
            DBFWriteStringAttribute(outTable.get(), id, 0, "");
    }
    return true;
}

} // namespace gis

TFrmShapefileExtract::TFrmShapefileExtract(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle("Shapefile extractor");
    auto *top = new QVBoxLayout(this);
    top->addWidget(new QLabel("1. Select Shapefile", this));
    auto *row = new QHBoxLayout;
    FileNameEdit = new QLineEdit(this);
    FileNameEdit->setMaxLength(255);
    BrowseButton = new QPushButton("...", this);
    row->addWidget(FileNameEdit);
    row->addWidget(BrowseButton);
    top->addLayout(row);
    LoadFieldsButton = new QPushButton("2. Load fields and choose", this);
    top->addWidget(LoadFieldsButton);
    top->addWidget(new QLabel("Specify field=value shape extraction:", this));
    auto *lists = new QHBoxLayout;
    FieldList = new QListWidget(this);
    FieldList->addItems({"[No fields loaded", "yet]"});
    FieldList->setEnabled(false);
    ValueList = new QListWidget(this);
    ValueList->addItems({"[Waiting for field ", "selection]"});
    ValueList->setEnabled(false);
    lists->addWidget(FieldList);
    lists->addWidget(ValueList);
    top->addLayout(lists);
    ChooseValueButton = new QPushButton("3. Choose matching value and extract", this);
    ChooseValueButton->setEnabled(false);
    ExportButton = new QPushButton("4. Export/Save extracted\nshapes to Shapefile", this);
    ExportButton->setEnabled(false);
    top->addWidget(ChooseValueButton);
    top->addWidget(ExportButton);

    connect(BrowseButton, &QPushButton::clicked, this, [this] {
        const QString path =
            QFileDialog::getOpenFileName(this, "Shapefile", FileNameEdit->text(), "ESRI Shapefile (*.shp)");
        if (!path.isEmpty())
            FileNameEdit->setText(path);
    });
    connect(LoadFieldsButton, &QPushButton::clicked, this, [this] { LoadFieldsClick(); });
    connect(FieldList, &QListWidget::itemClicked, this, [this] { FieldListClick(); });
    connect(ValueList, &QListWidget::itemClicked, this, [this] { ValueListClick(); });
    connect(ChooseValueButton, &QPushButton::clicked, this, [this] { ChooseValueClick(); });
    connect(ExportButton, &QPushButton::clicked, this, [this] { ExportClick(); });
}

std::string TFrmShapefileExtract::ChosenFile() const {
    const std::string path = FileNameEdit->text().toStdString();
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec) ? path : std::string();
}

void TFrmShapefileExtract::LoadFieldsClick() {
    const std::string path = ChosenFile();
    if (path.empty())
        return;
    const auto names = gis::ShapefileFieldNames(path);
    if (!names) {
        gis::EditorMessage("DBF open error: Shapefile DBF file corrupt or non-existent.");
        return;
    }
    ExportButton->setEnabled(false);
    FieldList->clear();
    FieldList->setEnabled(true);
    for (const std::string &n : *names)
        FieldList->addItem(QString::fromStdString(n));
}

void TFrmShapefileExtract::FieldListClick() {
    const std::string path = ChosenFile();
    if (!FieldList->isEnabled() || path.empty() || !FieldList->currentItem())
        return;
    // A large table takes a moment: the list says so meanwhile.
    ValueList->clear();
    ValueList->addItem("Loading....");
    ValueList->repaint();
    ValueList->clear();
    ValueList->setEnabled(true);
    for (const std::string &v : gis::DistinctFieldValues(path, FieldList->currentItem()->text().toStdString()))
        ValueList->addItem(QString::fromStdString(v));
    if (ValueList->currentRow() < 0 && ValueList->count() > 0)
        ValueList->setCurrentRow(0);
    ValueListClick();
}

void TFrmShapefileExtract::ValueListClick() {
    ChooseValueButton->setEnabled(FieldList->isEnabled() && ValueList->isEnabled() && FieldList->currentItem());
}

void TFrmShapefileExtract::ChooseValueClick() {
    ExportButton->setEnabled(true);
}

void TFrmShapefileExtract::ExportClick(const std::string &outPath) {
    std::string out = outPath;
    if (out.empty()) {
        QString chosen = QFileDialog::getSaveFileName(this, "Shapefile", QString(), "ESRI Shapefile (*.shp)");
        if (chosen.isEmpty())
            return;
        if (!chosen.endsWith(".shp", Qt::CaseInsensitive))
            chosen += ".shp";
        out = chosen.toStdString();
    }
    const std::string path = ChosenFile();
    if (path.empty() || !FieldList->currentItem() || !ValueList->currentItem())
        return;
    gis::ExtractShapesByValue(path, FieldList->currentItem()->text().toStdString(),
                              ValueList->currentItem()->text().toStdString(), out);
}

namespace gis {

TFrmShapefileExtract *ShapefileExtractor() {
    static TFrmShapefileExtract *form = nullptr;
    if (!form)
        form = new TFrmShapefileExtract;
    return form;
}

} // namespace gis
