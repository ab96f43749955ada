// The editor's goods in the goods database (database mode): the window's one
// set of calls into the mirror operations, each showing its failure once.

#include "centre/editor/core/scale_link.h"
#include "centre/editor/goods_mirror.h"
#include "centre/editor/main_scale_data.h"
#include "centre/shell/strings.h"

#include <exception>

namespace editor {

namespace {

GoodsMirrorLists ListsOf(const TMainScaleDataForm& form) {
    GoodsMirrorLists lists;
    try {
        lists.defaults = form.ScaleLink().Defaults().Goods();
    } catch (const std::exception&) {
        // A driver without the default members: its documented defaults.
    }
    return lists;
}

}  // namespace

bool TMainScaleDataForm::GoodsDbResult(bool ok, int stringId, const QString& reason) {
    if (!ok)
        seams_.prompter->Show(this, centre::Str(centre::kStrErrorCaption),
                              centre::Str(stringId) + "(" + reason + ")", centre::BoxIcon::Error);
    return ok;
}

bool TMainScaleDataForm::LoadStoredGoods() {
    if (!goodsDb_) return true;
    QString error;
    return GoodsDbResult(LoadGoodsFromDatabase(*goodsDb_, scaleAddress_, Goods, ListsOf(*this), &error),
                         centre::kStrGoodsDbLoadError, error);
}

bool TMainScaleDataForm::StoreGoodsRow(int row) {
    return StoreGoodsRows(row, row);
}

bool TMainScaleDataForm::StoreGoodsRows(int first, int last) {
    if (!goodsDb_ || first > last) return true;
    const GoodsMirrorLists lists = ListsOf(*this);
    QString error;
    bool ok = true;
    for (int row = first; row <= last && ok; ++row)
        ok = SaveGoodsRowToDatabase(*goodsDb_, scaleAddress_, Goods, row, true, lists, &error);
    // The run is committed also after an error: the rows before it stay.
    if (!goodsDb_->CloseScaleTables() && ok) {
        ok = false;
        error = goodsDb_->LastError();
    }
    return GoodsDbResult(ok, centre::kStrGoodsDbSaveError, error);
}

bool TMainScaleDataForm::StoreAllGoods(std::vector<GoodsRow>& rows) {
    if (!goodsDb_) return true;
    QString error;
    return GoodsDbResult(ReplaceAllGoodsInDatabase(*goodsDb_, scaleAddress_, rows, ListsOf(*this), &error),
                         centre::kStrGoodsDbSaveError, error);
}

bool TMainScaleDataForm::StoreAllGoods() {
    if (!goodsDb_) return true;
    std::vector<GoodsRow> rows;
    rows.reserve(static_cast<size_t>(Goods.RowCount() - 1));
    for (int r = 1; r < Goods.RowCount(); ++r) rows.push_back(Goods.Row(r));
    if (StoreAllGoods(rows)) {
        for (int r = 1; r < Goods.RowCount(); ++r)
            Goods.SetCell(r, kColNN, rows[static_cast<size_t>(r - 1)].cells[kColNN]);
        return true;
    }
    // The database kept the goods it held: the grid shows them again, so
    // that what it shows is what a row edited next is stored over.
    TGoodsGrid stored;
    QString error;
    if (LoadGoodsFromDatabase(*goodsDb_, scaleAddress_, stored, ListsOf(*this), &error)) {
        std::vector<GoodsRow> kept;
        for (int r = 1; r < stored.RowCount(); ++r) kept.push_back(stored.Row(r));
        Goods.ReplaceRows(std::move(kept));
        HotKeys.RebuildButtons(Goods);
    }
    return false;
}

bool TMainScaleDataForm::DeleteStoredGoodsRows(const std::vector<int>& rows) {
    if (!goodsDb_) return true;
    QString error;
    bool ok = true;
    for (size_t i = 0; i < rows.size() && ok; ++i)
        ok = DeleteGoodsRowFromDatabase(*goodsDb_, scaleAddress_, Goods, rows[i], &error);
    return GoodsDbResult(ok, centre::kStrGoodsDbSaveError, error);
}

bool TMainScaleDataForm::ClearStoredGoods() {
    if (!goodsDb_) return true;
    QString error;
    return GoodsDbResult(ClearGoodsDatabase(*goodsDb_, scaleAddress_, &error), centre::kStrGoodsDbSaveError,
                         error);
}

}  // namespace editor
