// Add and edit on the goods page: the goods dialog opened over the current
// row, its fields written back into the grid on OK.

#include <QTableView>

#include "centre/editor/core/scale_link.h"
#include "centre/editor/goods_dialog_form.h"
#include "centre/editor/main_scale_data.h"

namespace editor {

void TMainScaleDataForm::ActionPLUGrid_AddExecute(int tag) {
    const bool edit = tag == 2;
    int row = gridPLU->currentIndex().isValid() ? gridPLU->currentIndex().row() + 1 : 0;
    if (edit && (Goods.RowCount() <= 1 || row < 1 || row >= Goods.RowCount())) return;
    // The list texts a row falls back to are the scale driver's defaults;
    // a driver that could not give them stops here.
    const GoodsDefaults defaults = link_->Defaults().Goods();
    TAddEditPLUForm dialog(this, seams_, defaults);
    const int decimals = Params->Values.Number("comboDecimalPosition", 2);
    dialog.SetDecimalPosition(decimals >= 0 && decimals <= 3 ? decimals : 2);
    dialog.SetIcePercentEnabled(link_->Defaults().icePercent);
    dialog.SetProductionDateEnabled(link_->Defaults().productionDate);
    dialog.SetEditMode(edit);
    if (edit) {
        // An integer cell that cannot be read stops the edit here, before the dialog shows.
        dialog.Logic.TakeRow(Goods, row);
        dialog.ShowEntry();
    }
    if (centre::RunModal(seams_, dialog) != QDialog::Accepted) return;
    if (!edit) {
        row = Goods.RowCount();
        Goods.InsertRow(row);
        gridPLU->setCurrentIndex(gridPLU->model()->index(row - 1, kColName));
    }
    dialog.Logic.WriteRow(Goods, row, defaults);
    StoreGoodsRow(row);
}

}  // namespace editor
