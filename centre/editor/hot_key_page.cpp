// The hot key page of the scale data editor: gridHotKeys, the map to and
// from the scale, the goods picker and the hot keys file.

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "centre/editor/core/goods_table_model.h"
#include "centre/editor/core/hot_key_model.h"
#include "centre/editor/core/scale_transfers.h"
#include "centre/editor/main_scale_data.h"
#include "centre/editor/select_plu.h"
#include "centre/shell/strings.h"

namespace editor {

namespace {

// Each key position (two stacked cells) framed in black, the map closed at the bottom.
class BandDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Frames come from pairs of rows: an even row draws its top edge and the odd row below it
    // draws none. Rows 4 and 5 therefore share one frame, and row 6's top line closes it.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The base paint runs first so the frame lines lie over the cell's background and text.
        QStyledItemDelegate::paint(painter, option, index);
        // The pen change is saved and restored so it does not reach painting done after this cell.
        painter->save();
        painter->setPen(Qt::black);
        const QRect r = option.rect.adjusted(0, 0, -1, -1);
        if (index.row() % 2 == 0) painter->drawLine(r.topLeft(), r.topRight());
        if (index.row() == kHotKeyRows - 1) painter->drawLine(r.bottomLeft(), r.bottomRight());
        painter->drawLine(r.topLeft(), r.bottomLeft());
        painter->drawLine(r.topRight(), r.bottomRight());
        painter->restore();
    }
};

}  // namespace

// Builds the page top to bottom: the origin note, the grid over HotKeys and the two buttons. Edits
// reach HotKeys only through gridHotKeysCellValidate.
void TMainScaleDataForm::BuildHotKeysPage() {
    auto* page = new QVBoxLayout(tabHotKeys);
    auto* origin = new QLabel(tabHotKeys);
    origin->setObjectName("labHotKeysOrigin");
    origin->setWordWrap(true);
    // Hidden until ShowHotKeysOrigin finds unread keys. ShowHotKeysOrigin finds the label by this
    // object name.
    origin->hide();
    page->addWidget(origin);
    gridHotKeys = new QTableView(tabHotKeys);
    gridHotKeys->setObjectName("gridHotKeys");
    // A false return from the validator rejects the typed text, and the cell keeps its old value.
    HotKeysModel = new HotKeyTableModel(
        HotKeys,
        [this](int row, int column, const QString& text) {
            return gridHotKeysCellValidate(row, column, text);
        },
        this);
    gridHotKeys->setModel(HotKeysModel);
    // Every change of the map (a read, the file, a typed key) passes here.
    connect(HotKeysModel, &QAbstractItemModel::dataChanged, this, [this] { ShowHotKeysOrigin(); });
    gridHotKeys->setItemDelegate(new BandDelegate(gridHotKeys));
    gridHotKeys->setShowGrid(false);
    gridHotKeys->horizontalHeader()->hide();
    gridHotKeys->verticalHeader()->hide();
    // Wide enough for a six-digit goods number, whatever the font.
    gridHotKeys->horizontalHeader()->setDefaultSectionSize(
        std::max(45, gridHotKeys->fontMetrics().horizontalAdvance(QStringLiteral("999999")) + 12));
    gridHotKeys->verticalHeader()->setDefaultSectionSize(16);
    // Editing starts from the keyboard only, because a double click opens the goods picker
    // instead.
    gridHotKeys->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    connect(gridHotKeys, &QTableView::doubleClicked, this, [this](const QModelIndex& at) {
        Guard([&] { gridHotKeysDblClickCell(at.row(), at.column()); });
    });
    page->addWidget(gridHotKeys);
    auto* bar = new QHBoxLayout;
    bar->addStretch();
    // The buttons trigger their actions by name, so a disabled action makes its button do nothing.
    AddActionButtons(tabHotKeys, bar,
                     {{"butHotKeys_Upload", "Get hotkeys map", "Action_UploadHotKey"},
                      {"butHotKeys_Download", "Send hotkeys map", "Action_DownloadHotKey"}});
    page->addLayout(bar);
}

void TMainScaleDataForm::Action_UploadHotKeyExecute() {
    // The page is shown first, so the map read from the scale is in view when it arrives.
    pagesMain->setCurrentWidget(tabHotKeys);
    RunOnScale(centre::Str(centre::kStrGettingFromScale),
               GetHotKeysCommand(HotKeys, [this](const THotKeyMap& keys) {
                   // The keys are taken over against the goods in memory before the view
                   // refreshes.
                   TakeOverHotKeys(Goods, HotKeys, keys);
                   HotKeysModel->Refresh();
               }));
}

QString TMainScaleDataForm::UnreadHotKeys() const {
    return HotKeyNames(HotKeys.UnreadScaleKeys());
}

void TMainScaleDataForm::ShowHotKeysOrigin() {
    auto* label = findChild<QLabel*>("labHotKeysOrigin");
    if (!label) return;
    const QString unread = UnreadHotKeys();
    const QString note =
        unread.isEmpty()
            ? QString()
            : "Not read from the scale and not in the hot keys file: " + unread + ". They show \"" +
                  kHotKeyNotRead +
                  "\" and are neither saved nor sent: the scale keeps its own until you set them or "
                  "\"Get hotkeys map\" reads them.";
    // The text is set only when it differs, so repeated dataChanged signals do not reset the
    // label.
    if (label->text() != note) label->setText(note);
    label->setVisible(!note.isEmpty());
}

void TMainScaleDataForm::Action_DownloadHotKeyExecute() {
    // The list is taken before sending, so both reports name the keys that were unread at that
    // moment.
    const QString unread = UnreadHotKeys();
    // None given: the scale keeps its map as it is.
    if (!HotKeys.AnyScaleKeyKnown()) {
        // Nothing is sent, and the report names the unread keys.
        frame_.NothingSent(unread);
        return;
    }
    RunOnScale(centre::Str(centre::kStrSendingToScale), SendHotKeysCommand(HotKeys),
               [this, unread] { frame_.LeftUnread(unread); });
}

void TMainScaleDataForm::ActionKeys_SaveToFileExecute() {
    files_.SaveHotKeys(HotKeys);
}

void TMainScaleDataForm::ActionKeys_LoadFromFileExecute() {
    files_.LoadHotKeys(HotKeys);
    // The buttons are rebuilt from the loaded values and the current goods, so loading must come
    // first.
    HotKeys.RebuildButtons(Goods);
    HotKeysModel->Refresh();
}

bool TMainScaleDataForm::gridHotKeysCellValidate(int row, int column, const QString& text) {
    const int key = KeyOfCell(row, column);
    // Key 0 means the cell maps to no key. Such a cell, or a value the key does not accept, is
    // refused without touching HotKeys.
    if (key == 0 || !HotKeyValueAccepted(key, text)) return false;
    HotKeys.SetValue(key, text);
    HotKeysModel->Refresh();
    return true;
}

void TMainScaleDataForm::gridHotKeysDblClickCell(int row, int column) {
    const int key = KeyOfCell(row, column);
    // A key the scale does not keep is not offered.
    if (key == 0 || key > kScaleHotKeys) return;
    // Row 0 is the header row, so a count of 1 means there are no goods to pick from.
    if (Goods.RowCount() <= 1) {
        seams_.prompter->Show(this, centre::Str(centre::kStrErrorCaption),
                              centre::Str(centre::kStrNoGoodsInDatabase), centre::BoxIcon::Error);
        return;
    }
    // The picker gets the rows in memory; the column is rebuilt whatever it answers.
    struct Rebuild {
        TMainScaleDataForm& form;
        ~Rebuild() { form.RebuildAfterPick(); }
    } rebuild{*this};
    TSelectPLUForm picker(this, Goods);
    // Only a result of 1 stores the pick. The goods number is stored as text, just like a typed
    // value.
    if (centre::RunModal(seams_, picker) == 1) HotKeys.SetValue(key, QString::number(picker.PLU));
}

void TMainScaleDataForm::RebuildAfterPick() {
    // This runs from a destructor: a throw escaping during unwinding would end the program. For
    // that reason errors are dropped, and the refresh still runs.
    try {
        HotKeys.RebuildButtons(Goods);
    } catch (...) {
    }
    HotKeysModel->Refresh();
}

}  // namespace editor
