// The layer order: LayerOrders.dat in the data folder (the 53 slots of LayerDrawOrder, two bytes
// each: hidden flag, layer id) and the side-bar panel in which the user drags layers into a new order.
#pragma once

#include <QWidget>

#include <functional>
#include <string>

class QListWidget;

constexpr int64_t LayerOrdersFileSize = 106;

// Reads the data folder's LayerOrders.dat into LayerDrawOrder. A file of any other size is deleted;
// a file whose ids are not each of 0..52 exactly once is left alone. Both give False, and the table
// is untouched: the caller then uses the default order.
bool LoadLayerOrders();
// Writes the table to LayerOrders.dat; raises core::EFileError when the file cannot be written.
void SaveLayerOrders();

namespace shell {
std::string LayerOrdersPath();
}

class TOrderPanel : public QWidget {
public:
    explicit TOrderPanel(QWidget *parent = nullptr);

    // Refills the list from LayerDrawOrder.
    void UpdateLayers();
    // The drop: the selected items, in list order, go before the row (after the last item when row
    // is -1 or past the end); then the table is rebuilt from the list, saved and a frame drawn.
    void slbDragDrop(int row);

    QListWidget *slb() const { return slb_; }
    // Called after a reorder has been saved; the program draws a frame.
    std::function<void()> OnReordered;

private:
    QListWidget *slb_;
};
