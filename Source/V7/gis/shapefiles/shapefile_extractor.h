// "Shapefile extractor": copies every shape of an ESRI shapefile whose value in one attribute
// field equals one value into a new shapefile of the same shape type, whose table holds one empty
// text field "NULL" per shape (the source's attributes are not copied).
#pragma once

#include <QWidget>

#include <shapefil.h>

#include <optional>
#include <string>
#include <vector>

class QLineEdit;
class QListWidget;
class QPushButton;

namespace gis {

// The first field whose trimmed name equals the trimmed name, or -1.
int FindDBFField(DBFHandle table, const std::string &name);
// A record's field as text; empty for field -1.
std::string DBFText(DBFHandle table, int record, int field);
// Appends a copy of shape i of source (type, parts, part types, coordinates) to out; its new
// shape id, or -1.
int CopyShape(SHPHandle source, int i, SHPHandle out);

// The ".dbf" beside a ".shp".
std::string ShapefileTablePath(const std::string &shpPath);
// The field names of the table in field order; nothing when the table does not open.
std::optional<std::vector<std::string>> ShapefileFieldNames(const std::string &shpPath);
// The distinct texts of the field (the first whose trimmed name equals the trimmed name) in order
// of first appearance; no such field reads as empty texts.
std::vector<std::string> DistinctFieldValues(const std::string &shpPath, const std::string &fieldName);
// Writes outShpPath (.shp, .shx, .dbf) with the shapes whose field text equals value exactly;
// false when a file cannot be opened or created, or when the output would replace the source.
bool ExtractShapesByValue(const std::string &shpPath, const std::string &fieldName, const std::string &value,
                          const std::string &outShpPath);

} // namespace gis

class TFrmShapefileExtract : public QWidget {
public:
    explicit TFrmShapefileExtract(QWidget *parent = nullptr);

    void LoadFieldsClick();  // "2. Load fields and choose"
    void FieldListClick();   // the distinct values of the selected field
    void ValueListClick();   // enables step 3
    void ChooseValueClick(); // step 3 enables step 4
    // Step 4: asks for the output (outPath empty) and extracts.
    void ExportClick(const std::string &outPath = {});

    QLineEdit *FileNameEdit = nullptr;
    QPushButton *BrowseButton = nullptr, *LoadFieldsButton = nullptr, *ChooseValueButton = nullptr,
                *ExportButton = nullptr;
    QListWidget *FieldList = nullptr, *ValueList = nullptr;

private:
    std::string ChosenFile() const;
};

namespace gis {
// The window, created hidden on first use; the menu command shows it.
TFrmShapefileExtract *ShapefileExtractor();
} // namespace gis
