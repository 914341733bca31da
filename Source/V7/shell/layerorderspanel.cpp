#include "shell/layerorderspanel.h"

#include "core/globals_files.h"
#include "render/render_layers.h"

#include <QDropEvent>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include <cstring>
#include <fstream>

namespace shell {
std::string LayerOrdersPath() {
    return DataFolder + "LayerOrders.dat";
}
} // namespace shell

bool LoadLayerOrders() {
    const std::string path = shell::LayerOrdersPath();
    if (GetFileSizeOrZero(path) != LayerOrdersFileSize) {
        try {
            DeleteFileIfExists(path);
        } catch (...) {
        }
        return false;
    }
    std::ifstream f(path, std::ios::binary);
    std::array<TLayerOrderSlot, LayerCount> order{};
    if (!f.read(reinterpret_cast<char *>(order.data()), LayerOrdersFileSize))
        return false;
    // Ids out of range or repeated would leave layers undrawable in the panel: the default order wins.
    if (!render::LayerOrderIsPermutation(order))
        return false;
    LayerDrawOrder = order;
    return true;
}

void SaveLayerOrders() {
    core::WriteFileAtomically(shell::LayerOrdersPath(),
                              {reinterpret_cast<const char *>(LayerDrawOrder.data()), LayerOrdersFileSize});
}

namespace {

// The list accepts drags from itself only and hands the drop row to the panel.
class TOrderList : public QListWidget {
public:
    explicit TOrderList(TOrderPanel *panel) : QListWidget(panel), panel_(panel) {}

protected:
    void dragEnterEvent(QDragEnterEvent *event) override {
        if (event->source() == this)
            event->acceptProposedAction();
        else
            event->ignore();
    }
    void dragMoveEvent(QDragMoveEvent *event) override {
        if (event->source() == this)
            event->acceptProposedAction();
        else
            event->ignore();
    }
    void dropEvent(QDropEvent *event) override {
        if (event->source() != this) {
            event->ignore();
            return;
        }
        QListWidgetItem *target = itemAt(event->position().toPoint());
        event->setDropAction(Qt::IgnoreAction); // the panel moves the items itself
        event->accept();
        panel_->slbDragDrop(target ? row(target) : -1);
    }

private:
    TOrderPanel *panel_;
};

} // namespace

TOrderPanel::TOrderPanel(QWidget *parent) : QWidget(parent), slb_(new TOrderList(this)) {
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Drag layers to re-order", this));
    slb_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    slb_->setSelectionBehavior(QAbstractItemView::SelectRows);
    slb_->setDragEnabled(true);
    slb_->setAcceptDrops(true);
    slb_->setDropIndicatorShown(true);
    slb_->setDragDropMode(QAbstractItemView::InternalMove);
    // Long names end in an ellipsis within the side bar's width; the whole name is the row's tip.
    slb_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    slb_->setTextElideMode(Qt::ElideRight);
    layout->addWidget(slb_);
    UpdateLayers();
}

void TOrderPanel::UpdateLayers() {
    slb_->clear();
    for (const TLayerOrderSlot &slot : LayerDrawOrder) {
        const int id = slot.id;
        auto *item = new QListWidgetItem(id < LayerCount ? LayerOrderCaptions[id] : "", slb_);
        item->setToolTip(item->text());
        item->setData(Qt::UserRole, id);
    }
}

void TOrderPanel::slbDragDrop(int row) {
    QListWidgetItem *target = row >= 0 && row < slb_->count() ? slb_->item(row) : nullptr;
    std::vector<QListWidgetItem *> selected;
    for (int i = 0; i < slb_->count(); ++i)
        if (slb_->item(i)->isSelected())
            selected.push_back(slb_->item(i));
    for (QListWidgetItem *item : selected) {
        if (item == target)
            continue;
        slb_->takeItem(slb_->row(item));
        const int at = target ? slb_->row(target) : slb_->count();
        slb_->insertItem(at, item);
    }
    for (int i = 0; i < slb_->count() && i < LayerCount; ++i)
        LayerDrawOrder[i] = {0, static_cast<uint8_t>(slb_->item(i)->data(Qt::UserRole).toInt())};
    SaveLayerOrders();
    if (OnReordered)
        OnReordered();
}
